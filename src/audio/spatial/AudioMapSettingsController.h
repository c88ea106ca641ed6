#pragma once

#include "audio/spatial/AudioMap.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>

// The Audio Maps settings of one workspace as far as this build has them: the list of maps
// (each attached to these settings), kept in the workspace file under "Audio Maps" as
// {"audioMaps": [AudioMap, ...]}, and the coordinator of the map objects' live states. The
// list is replaced as a whole, never edited in place. Main thread, except the lookup by
// unique ID, which fade threads make too.
class AudioMapSettingsController : public AudioMapSettings, public std::enable_shared_from_this<AudioMapSettingsController> {
public:
    static QString keyForState() { return QStringLiteral("Audio Maps"); }
    static QSet<QString> stateDecodingClasses();

    QVariantMap state() const;
    // Maps of another kind in the state are dropped; other keys are kept as they were read.
    void setState(const QVariantMap& state);

    QList<AudioMapPtr> audioMaps() const override { return m_audioMaps; }
    // Attaches every map and resets its objects' live states.
    void setAudioMaps(const QList<AudioMapPtr>& maps);
    // None for an empty or unknown ID or name. Any thread.
    AudioMapPtr audioMapWithUniqueID(const QString& uniqueID) const override;
    AudioMapPtr audioMapWithName(const QString& name) const;
    AudioMapPtr audioMapAtIndex(qsizetype index) const { return index >= 0 && index < m_audioMaps.size() ? m_audioMaps.at(index) : nullptr; }
    // -1 when no map has the map's unique ID.
    qsizetype indexOfAudioMap(const AudioMap& map) const;
    std::shared_ptr<AudioObjectActiveStateCoordinator> objectActiveStateCoordinator() const override { return m_coordinator; }

private:
    // Taken by the main thread only to replace the list, and by other threads to read it.
    mutable std::mutex m_listLock;
    QList<AudioMapPtr> m_audioMaps;
    QVariantMap m_otherState;
    std::shared_ptr<AudioObjectActiveStateCoordinator> m_coordinator = std::make_shared<AudioObjectActiveStateCoordinator>();
};
using AudioMapSettingsControllerPtr = std::shared_ptr<AudioMapSettingsController>;
