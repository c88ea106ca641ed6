// Changes a collaborator is making live, applied at once. The recorded state is left
// alone: the value the collaborator settles on arrives through the state collection.
#include "fade/cue/FadeCue.h"

#include "audio/cue/AudioCue.h"
#include "audio/cue/AudioEffectsActiveState.h"
#include "audio/effects/OrvEffect.h"
#include "video/render/OrvVideoEffect.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A whole, non-negative number below the limit; none for anything else.
std::optional<std::uint64_t> wholeBelow(const QVariant& value, std::uint64_t limit)
{
    const std::optional<double> number = CueValue::toDouble(value);
    // NaN slips past both range tests but differs from its own floor, so it is refused here too.
    // With a limit of 25, 24 passes while 24.5, 25 and -1 do not, and the cast below gets only
    // values it can hold.
    if (!number || *number < 0.0 || *number >= double(limit) || *number != std::floor(*number)) {
        return std::nullopt;
    }
    return std::uint64_t(*number);
}

// The same from a number or from its decimal text, as identifiers are sent either way.
std::optional<std::uint64_t> unsignedBelow(const QVariant& value, std::uint64_t limit)
{
    // Text is parsed as an integer directly, because a trip through double would lose digits of
    // identifiers above 2^53.
    if (value.metaType().id() != QMetaType::QString) {
        return wholeBelow(value, limit);
    }
    bool ok = false;
    const qulonglong parsed = value.toString().toULongLong(&ok);
    return ok && parsed < limit ? std::optional<std::uint64_t>(parsed) : std::nullopt;
}

// Whether the key is present and its value a dictionary; the dictionary in `out`.
bool dictionary(const QVariantMap& state, const QString& key, QVariantMap& out)
{
    // A missing key yields an invalid variant, which fails the type test just as a value of
    // another type does. In both cases `out` keeps what it held.
    const QVariant value = state.value(key);
    if (value.metaType().id() != QMetaType::QVariantMap) {
        return false;
    }
    out = value.toMap();
    return true;
}

}  // namespace

// Dispatches one live edit per call. The first matching key claims the call even when its value
// turns out unusable, so an unreadable "opacity" beside a good "rotation" changes nothing.
void FadeCue::updateWithTransitionalState(const QVariantMap& state)
{
    // The keys in the order in which they decide: the first present is the edit.
    const auto has = [&state](const char* key) { return state.contains(QString::fromLatin1(key)); };
    const auto number = [&state](const char* key) { return CueValue::toDouble(state.value(QString::fromLatin1(key))); };
    // Runs the edit with the keys' recording suspended.
    const auto unrecorded = [this](const QStringList& keys, const std::function<void()>& edit) {
        // The list has to name each key the edit writes, the enabling flag as well as the value,
        // since only the listed ones are suspended.
        for (const QString& key : keys) {
            stopStoringChangesForKey(key);
        }
        edit();
        for (const QString& key : keys) {
            resumeStoringChangesForKey(key);
        }
    };
    if (has("fadeLevel")) {
        liveEditFadeLevel(state);
    } else if (has("objectLevel")) {
        liveEditObjectLevel(state);
    } else if (has("opacity")) {
        if (const std::optional<double> opacity = number("opacity")) {
            unrecorded({QStringLiteral("doOpacity"), QStringLiteral("opacity")}, [&] {
                setDoOpacity(true);
                setOpacity(*opacity);
            });
        }
    } else if (has("translationX") || has("translationY") || has("scaleX") || has("scaleY")) {
        // One coordinate is taken per call, translation before scale and X before Y. A state with
        // only "scaleY" at 2 gives key "scaleY" and x false, so the second call below passes no X
        // and a Y of 2.
        const bool translation = has("translationX") || has("translationY");
        const char* key = translation ? (has("translationX") ? "translationX" : "translationY") : (has("scaleX") ? "scaleX" : "scaleY");
        const bool x = QByteArray(key).endsWith('X');
        if (const std::optional<double> value = number(key)) {
            unrecorded({translation ? QStringLiteral("doTranslation") : QStringLiteral("doScale"), QString::fromLatin1(key)}, [&] {
                setGeometryPair(translation, true, {}, {});
                setGeometryPair(translation, {}, x ? value : std::nullopt, x ? std::nullopt : value);
            });
        }
    } else if (has("deltaX") || has("deltaY") || has("deltaZ")) {
        // A missing delta is no turn; one of another kind refuses the whole edit.
        std::array<float, 3> deltas{};
        const std::array<const char*, 3> keys{"deltaX", "deltaY", "deltaZ"};
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (!has(keys.at(i))) {
                continue;
            }
            // The deltas are all read before the cue is touched, so a refusal cannot leave half a
            // turn behind.
            const std::optional<double> delta = number(keys.at(i));
            if (!delta) {
                return;
            }
            deltas.at(i) = float(*delta);
        }
        unrecorded({QStringLiteral("doRotation"), QStringLiteral("quaternion")}, [&] {
            setDoRotation(true);
            changeRotationWithDelta(deltas[0], deltas[1], deltas[2]);
        });
    } else if (has("rotation")) {
        if (const std::optional<double> rotation = number("rotation")) {
            unrecorded({QStringLiteral("doRotation"), QStringLiteral("quaternion"), QStringLiteral("rotation")}, [&] {
                setDoRotation(true);
                setRotation(*rotation);
            });
        }
    } else if (has("effectID")) {
        // The helper may give up early on bad input; as it runs inside this wrapper, both keys are
        // resumed on that path too.
        unrecorded({QStringLiteral("doVideoEffectInputsForState"), QStringLiteral("videoEffectInputsForState")},
                   [&] { liveEditVideoEffect(state); });
    } else if (has("audioEffect")) {
        liveEditAudioEffect(state.value(QStringLiteral("audioEffect")));
    } else if (has("audioObjectCollection")) {
        // Several objects can be edited in one call, and an unusable item is skipped without
        // stopping the rest.
        for (const QVariant& item : state.value(QStringLiteral("audioObjectCollection")).toList()) {
            if (item.metaType().id() != QMetaType::QVariantMap) {
                continue;
            }
            const QVariantMap object = item.toMap();
            const std::optional<QString> uniqueID = CueValue::toString(object.value(QStringLiteral("uniqueID")));
            const std::optional<double> spread = CueValue::toDouble(object.value(QStringLiteral("spread")));
            if (uniqueID && spread) {
                setLiveSpread(*spread, *uniqueID);
            }
        }
    }
}

void FadeCue::liveEditFadeLevel(const QVariantMap& state)
{
    QVariantMap edit;
    if (!dictionary(state, QStringLiteral("fadeLevel"), edit) || !m_fade) {
        return;
    }
    // rows() and columns() are used as counts, so the last valid index is one below them.
    const std::optional<std::uint64_t> row = wholeBelow(edit.value(QStringLiteral("row")), m_fade->rows());
    const std::optional<std::uint64_t> column = wholeBelow(edit.value(QStringLiteral("column")), m_fade->columns());
    const std::optional<double> level = CueValue::toDouble(edit.value(QStringLiteral("level")));
    if (!row || !column || !level) {
        return;
    }
    // The entry is a copy of the stored cell, so its other fields go back unchanged and just the
    // end value is replaced. The live flag is not turned on here, in contrast to a changed level
    // set over OSC, and the level is taken as sent, without a decibel conversion.
    FadeValueEntry cell = m_fade->fadeValueEntryAtRow(*row, *column);
    cell.setEndValue(*level);
    setFadeValueEntry(cell);
    // Posted after the store, so a widget that reads the cue in response finds the new level.
    OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraUpdateFadeCueLevelWidgets"), static_cast<const Cue*>(this), state);
}

void FadeCue::liveEditObjectLevel(const QVariantMap& state)
{
    QVariantMap edit;
    if (!dictionary(state, QStringLiteral("objectLevel"), edit)) {
        return;
    }
    const std::optional<std::uint64_t> row = wholeBelow(edit.value(QStringLiteral("row")), matrixSize);
    const std::optional<QString> uniqueID = CueValue::toString(edit.value(QStringLiteral("objectID")));
    const std::optional<double> level = CueValue::toDouble(edit.value(QStringLiteral("level")));
    // Asking for the matrix of an object that is not there would make one.
    const bool known = uniqueID && objectsTarget() != nullptr &&
                       (*uniqueID == objectInputsKey() || currentlyValidObjectIDs().contains(*uniqueID));
    if (!row || !level || !known) {
        return;
    }
    // An object's levels form a single column, so the row sent picks the entry and the column is
    // fixed at 0.
    AudioLevelEntry entry = matrixForAudioObjectID(*uniqueID)->initialLevelEntryAtRow(*row, 0);
    entry.setLevel(float(*level));
    setObjectLevelEntry(entry, *uniqueID);
    OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraUpdateCueObjectWidgets"), static_cast<const Cue*>(this), state);
}

void FadeCue::liveEditVideoEffect(const QVariantMap& state)
{
    VideoEffectFadingProtocol* target = videoEffectsTarget();
    const QVariant id = state.value(QStringLiteral("effectID"));
    // Instances are named by number, and in the stored inputs by that number as text.
    const std::optional<std::uint64_t> instance = unsignedBelow(id, std::numeric_limits<std::uint64_t>::max());
    const std::optional<QString> key = CueValue::toString(state.value(QStringLiteral("effectKey")));
    const std::optional<double> value = CueValue::toDouble(state.value(QStringLiteral("effectValue")));
    if (target == nullptr || !instance || !key || !value) {
        return;
    }
    // An instance the target does not have comes back as an empty pointer and ends the edit. The
    // local shared pointer keeps the effect alive while the setter uses it.
    if (const std::shared_ptr<OrvVideoEffect> effect = target->videoEffects().value(*instance)) {
        setValueForParameter(*value, *key, *effect);
    }
}

// Stores a fade value for one parameter of an effect on the target: finds the effect by
// identifier, turns it into its position in the chain, then writes the value under that position
// and the parameter key.
void FadeCue::liveEditAudioEffect(const QVariant& edit)
{
    if (edit.metaType().id() != QMetaType::QVariantMap) {
        return;
    }
    const QVariantMap fields = edit.toMap();
    const std::optional<QString> identifier = CueValue::toString(fields.value(QStringLiteral("effectID")));
    // The limit is 2^32, one past the largest 32-bit key, so that key is still accepted. Adding 1
    // after widening to 64 bits keeps the sum from wrapping to 0.
    const std::optional<std::uint64_t> parameter =
        unsignedBelow(fields.value(QStringLiteral("parameterKey")), std::uint64_t(std::numeric_limits<std::uint32_t>::max()) + 1);
    const std::optional<double> value = CueValue::toDouble(fields.value(QStringLiteral("parameterValue")));
    const auto* audio = inCueTargetMode() ? dynamic_cast<const AudioCue*>(currentCueTarget().get()) : nullptr;
    const std::shared_ptr<AudioEffectsActiveState> state = audio != nullptr ? audio->audioEffectState() : nullptr;
    if (!identifier || !parameter || !value || !state) {
        return;
    }
    // The target's live chain is where the cue's cells point; its effects are only read
    // here, never set: the edit is of what this cue fades to, not of the target's sound.
    const QList<std::shared_ptr<OrvEffect>> chain = state->liveEffects();
    // Empty slots are skipped in the search but still count in the position: in a chain of A, an
    // empty slot and C, C is at 2.
    const auto found = std::find_if(chain.cbegin(), chain.cend(),
                                    [&](const std::shared_ptr<OrvEffect>& effect) { return effect && effect->identifier() == *identifier; });
    if (found == chain.cend() || !(*found)->isInitialized() || !(*found)->parameterList().contains(std::uint32_t(*parameter))) {
        return;
    }
    const auto position = std::uint32_t(std::distance(chain.cbegin(), found));
    // Whether the effect is faded is the cue's own effect's flag where the cue has one.
    const QList<std::shared_ptr<OrvEffect>> own = audioEffects();
    // The cue's own chain can be shorter than the target's or hold another effect at this
    // position, hence the tests for bounds, an empty slot and the same identifier. If one fails,
    // the target's effect supplies the flag.
    const bool live = position < std::uint32_t(own.size()) && own.at(qsizetype(position)) &&
                              own.at(qsizetype(position))->identifier() == *identifier
                          ? own.at(qsizetype(position))->enabled()
                          : (*found)->enabled();
    storeEffectParameter(position, std::uint32_t(*parameter), *value, live);
}

// Spread is handed to the target and leaves this cue's own values unchanged. Infinity and NaN are
// dropped, as is everything while live preview is off.
void FadeCue::setLiveSpread(double spread, const QString& uniqueID)
{
    if (!livePreviewEnabled() || !std::isfinite(spread)) {
        return;
    }
    if (AudioCue* target = objectsTarget()) {
        target->setLiveSpread(spread, uniqueID);
    }
}
