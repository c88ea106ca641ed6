/*
 * Keeps a list of audio maps and turns it into and out of saved state. The maps read by setState
 * go to setAudioMaps, which drops nulls and repeated IDs, swaps the new list in under the lock and
 * then attaches each map to these settings. Lookups scan the list in order and return the first
 * match.
 */
#include "audio/spatial/AudioMapSettingsController.h"

namespace {
const QString mapsKey = QStringLiteral("audioMaps");
}  // namespace

QSet<QString> AudioMapSettingsController::stateDecodingClasses()
{
    QSet<QString> classes = AudioMap::decodingClasses();
    classes.unite({QStringLiteral("NSDictionary"), QStringLiteral("NSString"), QStringLiteral("NSNumber"), QStringLiteral("NSArray")});
    return classes;
}

QVariantMap AudioMapSettingsController::state() const
{
    // Starting from the keys setState kept lets entries this class does not read go back out
    // unchanged.
    QVariantMap state = m_otherState;
    QVariantList maps;
    for (const AudioMapPtr& map : m_audioMaps) {
        maps.append(QVariant::fromValue(OrvCodingPtr(map)));
    }
    state.insert(mapsKey, maps);
    return state;
}

void AudioMapSettingsController::setState(const QVariantMap& state)
{
    m_otherState = state;
    m_otherState.remove(mapsKey);
    QList<AudioMapPtr> maps;
    for (const QVariant& item : state.value(mapsKey).toList()) {
        if (AudioMapPtr map = orvObjectCast<AudioMap>(item)) {
            maps.append(std::move(map));
        }
    }
    // A state without the maps key gives an empty list here, so it clears the maps instead of
    // leaving the old ones.
    setAudioMaps(maps);
}

void AudioMapSettingsController::setAudioMaps(const QList<AudioMapPtr>& maps)
{
    QList<AudioMapPtr> kept;
    QSet<QString> ids;
    for (const AudioMapPtr& map : maps) {
        // One map per unique ID: everything outside the settings finds a map by it.
        if (map && !ids.contains(map->uniqueID())) {
            ids.insert(map->uniqueID());
            kept.append(map);
        }
    }
    {
        // Only the swap is locked. The old list moves into kept and is released when the method
        // ends, outside the lock, so destroying maps cannot hold up a lookup.
        const std::lock_guard lock(m_listLock);
        m_audioMaps.swap(kept);
    }
    for (const AudioMapPtr& map : m_audioMaps) {
        map->setMapSettings(shared_from_this());
    }
}

AudioMapPtr AudioMapSettingsController::audioMapWithUniqueID(const QString& uniqueID) const
{
    const std::lock_guard lock(m_listLock);
    for (qsizetype i = 0; !uniqueID.isEmpty() && i < m_audioMaps.size(); ++i) {
        if (m_audioMaps.at(i)->uniqueID() == uniqueID) {
            return m_audioMaps.at(i);
        }
    }
    return nullptr;
}

AudioMapPtr AudioMapSettingsController::audioMapWithName(const QString& name) const
{
    // No lock is taken, so this must run on the thread that replaces the list.
    for (qsizetype i = 0; !name.isEmpty() && i < m_audioMaps.size(); ++i) {
        if (m_audioMaps.at(i)->name() == name) {
            return m_audioMaps.at(i);
        }
    }
    return nullptr;
}

qsizetype AudioMapSettingsController::indexOfAudioMap(const AudioMap& map) const
{
    for (qsizetype i = 0; i < m_audioMaps.size(); ++i) {
        if (m_audioMaps.at(i)->uniqueID() == map.uniqueID()) {
            return i;
        }
    }
    return -1;
}
