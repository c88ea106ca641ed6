// Remote control shared by the cues with an output patch and a channel matrix: patterns in
// an address of their common keys are expanded here into one actor per matching channel or
// object, so the gets, sets and actions of each cue see concrete parts only.

#include "audio/cue/AudioOutputCue.h"

#include "audio/cue/AudioCueOSCSupport.h"
#include "audio/cue/AudioCueOutputs.h"
#include "audio/engine/OrvAudioSource.h"
#include "audio/patch/AudioPatch.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethod.h"
#include "remote/TovraOSCMethodParams.h"

#include <functional>

using namespace AudioCueOSC;

// The candidates are the numbers from channelStart up to the cue's current input count, so the
// answer follows a change of file or live input. The stored input names go to the matcher as well,
// but what comes back is channel numbers, which the callers can put straight into an address.
QStringList AudioOutputCue::cueInputChannelsMatchingOSCPattern(const QString& pattern, std::uint64_t channelStart) const
{
    return AudioPatch::channelNumbersMatchingOSCPattern(pattern, AudioPatch::channelNumberStringsFrom(channelStart, inputChannels()),
                                                        m_inputNames);
}

QStringList AudioOutputCue::cueOutputChannelsMatchingOSCPattern(const QString& pattern, std::uint64_t channelStart) const
{
    const AudioCueOutputPatchPtr patch = audioOutputPatch();
    // The limit is the fixed maximum of 128, not the patch's own output count. Without a patch the
    // list is empty, so a request for a cue output expands to no actors at all.
    return patch ? patch->cueOutputChannelsMatchingOSCPattern(pattern, channelStart, maxCueOutputs) : QStringList();
}

QVariantList AudioOutputCue::inputChannelNamesForOSC() const
{
    QVariantList names;
    // The bound is inclusive because row 0 is the main row: two input channels give three names,
    // and a cue without inputs still gives one.
    for (std::uint32_t row = 0; row <= inputChannels(); ++row) {
        names.append(nameForInputChannel(row));
    }
    return names;
}

// Conforming goes from general to specific: the base cue first, then the concrete cue's own keys,
// then the shared keys. The key is read only after the base has run, since the base may have
// changed the address.
TovraOSCMethodParams AudioOutputCue::conformedOscParameters(TovraOSCMethodParams params)
{
    params = Cue::conformedOscParameters(std::move(params));
    const qsizetype k = params.keyIndex();
    const std::optional<QString> found = params.addressPartAtIndex(k);
    if (!found) {
        return params;
    }
    const QString key = *found;
    // The params go in by reference, so whatever the hook changes before answering none stays in
    // effect for the shared keys below.
    if (std::optional<TovraOSCMethodParams> own = conformedOwnOscParameters(params, key)) {
        return std::move(*own);
    }
    if (isMembershipKey(key)) {
        conformMembership(params);
    } else if (key == QStringLiteral("sliderLevel") || key == QStringLiteral("inputChannelName")) {
        // Arguments move only when the address names no channel. With sliderLevel/3 and one
        // argument, that argument is the value and must stay one.
        if (!params.addressPartAtIndex(k + 1)) {
            moveArgumentsToAddress(params, 1);
        }
    } else if (key == QStringLiteral("level") || key == QStringLiteral("gang") || key == QStringLiteral("objectLevel")
               || key == QStringLiteral("objectIDLevel")) {
        // A cell needs two parts, a row and an output or object, so two arguments move and a level
        // value after them stays an argument. One part already in the address is enough to leave
        // all arguments alone.
        if (!params.addressPartAtIndex(k + 1)) {
            moveArgumentsToAddress(params, 2);
        }
    } else if (key.startsWith(QStringLiteral("liveAverage"))) {
        // All arguments become address parts here, even when the address already has some, so none
        // is left over as a value.
        moveArgumentsToAddress(params, params.args().size());
    } else if (key == QStringLiteral("patch")) {
        // The old key sets the output patch by number.
        params.populateDeprecated(oscMethods().find(key).get());
        params.replaceAddressPartAtIndex(k, QStringLiteral("audioOutputPatchNumber"));
        // Conforming restarts from the top so that the new key gets the base and own-key handling
        // too. It ends because the second pass no longer finds the old key.
        return conformedOscParameters(std::move(params));
    } else if (key == QStringLiteral("patchList")) {
        params.populateDeprecated(oscMethods().find(key).get());
    }
    return params;
}

QList<TovraOSCActorPtr> AudioOutputCue::oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                                           const std::shared_ptr<TovraOSCHandler>& self)
{
    // Expansion applies only to namespace methods in the concrete cue's own table; everything else
    // keeps the base behaviour.
    if (method == nullptr || method->type() != TovraOSCMethodType::Namespace || !ownOscMethods().contains(method->key())) {
        return Cue::oscActorsForMethod(method, params, self);
    }
    const QString& key = method->key();
    const qsizetype k = params.keyIndex();
    const std::optional<QString> first = params.addressPartAtIndex(k + 1);
    const std::optional<QString> second = params.addressPartAtIndex(k + 2);
    QList<TovraOSCActorPtr> actors;
    // Each actor gets its own copy of the params, so rewriting the address for one match cannot
    // leak into the next.
    const auto actorWith = [&](const std::function<void(TovraOSCMethodParams&)>& change) {
        TovraOSCMethodParams copy = params;
        change(copy);
        actors.append(TovraOSCActor::actorWithMethod(method, copy, self));
    };
    const auto single = [&] { return Cue::oscActorsForMethod(method, params, self); };

    if (key == QStringLiteral("audioOutputPatch")) {
        return outputPatchActors(audioOutputPatch(), params);
    }
    if (key == QStringLiteral("audioMap")) {
        // The key index moves past audioMap, so the map reads the following part as its own key.
        params.setKeyIndex(k + 1);
        return TovraOSCActor::oscActorsFromTarget(audioMap(), params);
    }
    if (key == QStringLiteral("object") || key == QStringLiteral("objectID")) {
        // This pointer shares ownership with self but points at the delegate base of this cue, so
        // a proxy that holds it also keeps self's object alive.
        const AudioObjectOscProxyDelegatePtr owner(self, static_cast<AudioObjectOscProxyDelegate*>(this));
        // An empty list is a final answer meaning no actors; only none falls through to the
        // unexpanded request.
        if (std::optional<QList<TovraOSCActorPtr>> proxied = m_objects.proxyActors(key, params, owner)) {
            return *proxied;
        }
        return single();
    }
    if (isMembershipKey(key)) {
        // These forms concern the whole set, so there is nothing to expand. The word clear is
        // tested before any matching and therefore wins over an object of that name.
        if (!first || *first == QStringLiteral("clear")) {
            return single();
        }
        if (isKindPart(first)) {
            if (!second || *second == QStringLiteral("clear")) {
                return single();
            }
            QStringList matches;
            if (*first == QStringLiteral("channel")) {
                // Matching starts at 1, so output 0 cannot be muted or soloed through a pattern,
                // whereas the level keys below start at 0.
                matches = cueOutputChannelsMatchingOSCPattern(*second, 1);
            } else if (*first == QStringLiteral("objectID")) {
                // One exact ID: no pattern to expand.
                return single();
            } else {
                matches = cueAndMapObjectNamesMatchingOSCPattern(*second);
            }
            for (const QString& match : matches) {
                actorWith([&](TovraOSCMethodParams& copy) { copy.replaceAddressPartAtIndex(k + 2, match); });
            }
            return actors;
        }
        // Without a kind part the pattern is tried on outputs and then on objects, and both sets
        // of matches count: mute/3 reaches output 3 and also an object named 3.
        for (const QString& channel : cueOutputChannelsMatchingOSCPattern(*first, 1)) {
            actorWith([&](TovraOSCMethodParams& copy) {
                // Replace first, then insert: mute/3 becomes mute/channel/3. In the other order
                // the replacement would overwrite the inserted kind.
                copy.replaceAddressPartAtIndex(k + 1, channel);
                copy.insertAddressPart(QStringLiteral("channel"), k + 1);
            });
        }
        for (const QString& name : cueAndMapObjectNamesMatchingOSCPattern(*first)) {
            actorWith([&](TovraOSCMethodParams& copy) {
                copy.replaceAddressPartAtIndex(k + 1, name);
                copy.insertAddressPart(QStringLiteral("object"), k + 1);
            });
        }
        return actors;
    }
    // Levels exist for the main row and main output too, so both matchers start at 0.
    const Matcher outputs = [this](const QString& pattern) { return cueOutputChannelsMatchingOSCPattern(pattern, 0); };
    const Matcher inputs = [this](const QString& pattern) { return cueInputChannelsMatchingOSCPattern(pattern, 0); };
    const Matcher objects = [this](const QString& pattern) { return cueAndMapObjectNamesMatchingOSCPattern(pattern); };
    if (key == QStringLiteral("sliderLevel") || key == QStringLiteral("liveAverageLevel")) {
        return actorsPerOutput(method, params, self, outputs);
    }
    if (key == QStringLiteral("level") || key == QStringLiteral("gang")) {
        return actorsPerCell(method, params, self, inputs, outputs);
    }
    if (key == QStringLiteral("inputChannelName")) {
        return actorsPerMatch(method, params, self, inputs);
    }
    if (key == QStringLiteral("objectLevel")) {
        return actorsPerCell(method, params, self, inputs, objects);
    }
    if (key == QStringLiteral("objectIDLevel")) {
        // Only the row is a pattern here; the object ID after it is taken literally.
        return actorsPerMatch(method, params, self, inputs);
    }
    if (key == QStringLiteral("liveAverageObjectLevel")) {
        return actorsPerMatch(method, params, self, objects);
    }
    return single();
}

// --- Answers on the audio objects ---------------------------------------------------------

std::optional<AudioOutputCue::OscObjectCell> AudioOutputCue::oscObjectCellOf(const TovraOSCActor& actor) const
{
    const auto parts = rowAndTargetOf(actor, false);
    // The unsigned cast lets one comparison reject both rows past the limit and negative ones,
    // which turn into huge numbers.
    if (!parts || std::uint64_t(parts->first) >= oscRows) {
        return std::nullopt;
    }
    const QString& objectPart = parts->second;
    const bool byName = actor.method()->key() == QStringLiteral("objectLevel");
    const OrvAudioObjectPtr object = byName ? cueOrMapObjectWithName(objectPart) : cueOrMapObjectWithUniqueID(objectPart);
    if (!object) {
        logInvalidAddress(actor, (byName ? QStringLiteral("object name '%1' not found") : QStringLiteral("object ID '%1' not found")).arg(objectPart));
        return std::nullopt;
    }
    // The stored matrices are read directly because matrixForAudioObjectID would create a missing
    // one, and a remote request should not do that. An object without a matrix gives none, with no
    // log entry here.
    const auto matrix = orvObjectCast<AudioLevelMatrix>(m_objects.storedLevels().value(object->uniqueID()));
    if (!matrix) {
        return std::nullopt;
    }
    return OscObjectCell{std::uint64_t(parts->first), object->uniqueID(), matrix};
}

OrvAudioObjectPtr AudioOutputCue::oscMembershipObject(const TovraOSCActor& actor) const
{
    const std::optional<QString> kind = actor.nextAddressPartOffsetBy(1);
    const std::optional<QString> which = actor.nextAddressPartOffsetBy(2);
    // An unknown kind or a missing third part ends as null, just like a failed lookup, and all of
    // them are logged the same way.
    const OrvAudioObjectPtr object = !which                                ? nullptr
                                     : kind == QStringLiteral("object")   ? cueOrMapObjectWithName(*which)
                                     : kind == QStringLiteral("objectID") ? cueOrMapObjectWithUniqueID(*which)
                                                                           : nullptr;
    if (!object) {
        logInvalidAddress(actor, QStringLiteral("output '%1' not found").arg(which.value_or(QString())));
    }
    return object;
}

QVariantMap AudioOutputCue::oscObjectLevels(bool live) const
{
    QVariantMap levels;
    for (auto it = m_objects.storedLevels().cbegin(); it != m_objects.storedLevels().cend(); ++it) {
        // Entries that are not level matrices are skipped, so the answer can hold fewer keys than
        // the store.
        if (const auto matrix = orvObjectCast<AudioLevelMatrix>(it.value())) {
            levels.insert(it.key(), matrix->objectLevelsForOscWithRows(oscRows, live));
        }
    }
    return levels;
}

std::optional<double> AudioOutputCue::oscObjectMeterPower(const TovraOSCActor& actor, const QString& part) const
{
    const bool byName = actor.method()->key() == QStringLiteral("liveAverageObjectLevel");
    const OrvAudioObjectPtr object = byName ? cueOrMapObjectWithName(part) : cueOrMapObjectWithUniqueID(part);
    if (!object) {
        logInvalidAddress(actor, (byName ? QStringLiteral("object name '%1' not found") : QStringLiteral("object ID '%1' not found")).arg(part));
        return std::nullopt;
    }
    const std::uint32_t channel = routingMixerChannelForAudioObject(*object);
    OrvAudioSource* source = objectSource();
    // An object in neither list has a channel with all bits set, which fails this range check. A
    // cue without a source also answers none, and neither case is logged.
    if (channel >= oscColumns || source == nullptr) {
        return std::nullopt;
    }
    // The value is linear power, not decibels.
    return double(source->objectOutPostAverageLinearPowerAtChannel(channel));
}
