/*
 * Gives the audio cue tests a small workspace, in-memory output settings and helpers that take
 * cues through the keyed archiver. The fixture keeps its media in a temporary folder and installs
 * a lookup that hands its settings to its own workspace alone, so a cue reaches the fixture's
 * patches by way of the workspace it is set to. archivedAndRead sends a finished cue through a
 * round trip, whereas readRaw writes chosen keys under the cue's class name and decodes the
 * result. The functions at the end build objects and a map with fixed IDs and positions that tests
 * can quote.
 */
#pragma once

#include "CueTestSupport.h"
#include "TestMedia.h"

#include "audio/cue/AudioCue.h"
#include "audio/spatial/AudioMap.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace audiocuetest {

// A workspace whose file lies in a folder of the test's own.
class AudioTestWorkspace : public cuetest::TestWorkspace {
public:
    QString basePath() const override { return base; }
    // Empty until the fixture's SetUp fills in the temporary folder.
    QString base;
};

// An output patch as the cue sees it.
class FakePatch : public AudioCueOutputPatch {
public:
    FakePatch(QString id, std::uint32_t outputCount) : m_id(std::move(id)), outputs(outputCount) {}
    QString uniqueID() const override { return m_id; }
    // Null here, so the patch can be found and described but offers nothing to play through;
    // DevicePatch overrides this.
    std::shared_ptr<AudioOutputDevice> device() const override { return nullptr; }
    std::uint32_t cueOutputChannels() const override { return outputs; }
    QVariantMap infoForPlaceholderMenuItem() const override
    {
        // Two of these entries are read back by outputPatchesMatchingLastSeenPatchInfo: uniqueID
        // and useSystemDevice. The latter is true for every FakePatch, so they all count as alike
        // once the ID fails to match.
        return {{QStringLiteral("uniqueID"), m_id}, {QStringLiteral("name"), QStringLiteral("Patch ") + m_id},
                {QStringLiteral("nameForMenuItem"), QStringLiteral("Patch ") + m_id}, {QStringLiteral("useSystemDevice"), true},
                {QStringLiteral("deviceDescription"), QString()}, {QStringLiteral("cueOutputChannels"), outputs}};
    }
    QList<TovraWarningPtr> warnings() const override { return patchWarnings; }

    QString m_id;
    std::uint32_t outputs;
    QList<TovraWarningPtr> patchWarnings;
};

class FakeSettings : public AudioCueOutputSettings {
public:
    // The first patch with the ID wins, so a duplicate added later is unreachable by ID; an
    // unknown ID gives null.
    AudioCueOutputPatchPtr outputPatchWithUniqueID(const QString& uniqueID) const override
    {
        for (const auto& patch : patches) {
            if (patch->uniqueID() == uniqueID) {
                return patch;
            }
        }
        return nullptr;
    }
    AudioCueOutputPatchPtr outputPatchAtIndex(std::size_t index) const override
    {
        // The bound is tested before the index is narrowed to qsizetype, so an index past the end
        // gives null instead of reaching at().
        return index < std::size_t(patches.size()) ? patches.at(qsizetype(index)) : nullptr;
    }
    // An ID match is returned alone, even if other patches share its device setting. Failing that,
    // the patches with the same useSystemDevice value come back in list order: with patches P and
    // Q, an unknown ID and true yields both.
    QList<AudioCueOutputPatchPtr> outputPatchesMatchingLastSeenPatchInfo(const QVariantMap& info) const override
    {
        QList<AudioCueOutputPatchPtr> found;
        for (const auto& patch : patches) {
            if (patch->uniqueID() == info.value(QStringLiteral("uniqueID")).toString()) {
                return {patch};
            }
        }
        for (const auto& patch : patches) {
            if (patch->infoForPlaceholderMenuItem().value(QStringLiteral("useSystemDevice")) == info.value(QStringLiteral("useSystemDevice"))) {
                found.append(patch);
            }
        }
        return found;
    }
    AudioCueOutputPatchPtr outputPatchWithLegacyType(const QString&, std::int64_t number) const override
    {
        // Legacy numbers count from 1, so 1 is the patch at index 0. Zero and negative numbers
        // stop here, before the conversion to an unsigned index would turn them into huge ones.
        // The type string plays no part.
        return number >= 1 ? outputPatchAtIndex(std::size_t(number - 1)) : nullptr;
    }
    int auditionBehaviorForAudio() const override { return behaviour; }
    AudioCueOutputPatchPtr auditionOutputPatch() const override { return auditionPatch; }

    QList<std::shared_ptr<FakePatch>> patches;
    int behaviour = 0;
    // Kept apart from patches: a lookup by ID or index doesn't find it unless the test appends it
    // there too.
    std::shared_ptr<FakePatch> auditionPatch;
};

// Installs the output settings of each test workspace for the test's length.
class AudioCueFixture : public ::testing::Test {
protected:
    // Derived fixtures call this before their own setup, since settings is null until it has run.
    // The fatal assertion keeps the test body from running without a usable folder.
    void SetUp() override
    {
        registerAudioCueClasses();
        ASSERT_TRUE(media.isValid());
        workspace.base = media.path();
        settings = std::make_shared<FakeSettings>();
        // The workspace is matched by address, so a cue in another workspace gets no settings. The
        // lambda holds the fixture's this pointer.
        AudioCueOutputSettingsLookup::set([this](const CueWorkspace& w) -> AudioCueOutputSettingsPtr {
            return &w == &workspace ? settings : nullptr;
        });
    }
    // The lookup outlives a single test, so it must be cleared here; otherwise it would go on
    // calling a lambda whose fixture has been destroyed.
    void TearDown() override { AudioCueOutputSettingsLookup::set(nullptr); }

    QString path(const QString& name) const { return media.filePath(name); }
    // The first channel carries the ramp and the others its negative, so swapped channels show in
    // the samples. The frame count is cut to a whole number: 0.5 seconds at 48000 makes 24000
    // frames. The result is the writer's success and is left to the caller to check.
    bool wav(const QString& name, double seconds, int channels = 2, int rate = 48000)
    {
        return tovratest::writeFloatWav(path(name), rate, channels, std::int64_t(seconds * rate),
                                        [](std::int64_t f, int c) { return tovratest::rampValue(f) * (c == 0 ? 1.0F : -1.0F); });
    }
    std::shared_ptr<FakePatch> addPatch(const QString& id, std::uint32_t outputs)
    {
        auto patch = std::make_shared<FakePatch>(id, outputs);
        // The settings and the caller share the patch, so warnings set on it afterwards are seen
        // through the settings as well.
        settings->patches.append(patch);
        return patch;
    }
    // A cue in the workspace, playing the file when one is named.
    std::shared_ptr<AudioCue> cueInWorkspace(const QString& file = QString())
    {
        auto cue = Cue::create<AudioCue>();
        // The cue gets the address of a fixture member, so it mustn't be used once the fixture is
        // gone.
        cue->setWorkspace(&workspace);
        if (!file.isEmpty()) {
            cue->setFileTarget(OrvAlias::aliasWithPath(path(file)));
        }
        return cue;
    }

    // Declared first and so destroyed last: the folder is removed after the workspace and settings
    // that refer to it.
    QTemporaryDir media;
    AudioTestWorkspace workspace;
    std::shared_ptr<FakeSettings> settings;
};

// The cue read back from its own archive.
inline std::shared_ptr<AudioCue> archivedAndRead(const AudioCue& cue)
{
    bool ok = false;
    // shared_from_this requires the cue to be owned by a shared_ptr already; one on the stack
    // would throw. The const is cast away because the archiver's pointer type is not const.
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(std::const_pointer_cast<AudioCue>(
                                                               std::static_pointer_cast<const AudioCue>(cue.shared_from_this())))),
                                                           &ok);
    EXPECT_TRUE(ok);
    OrvError error;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    // Null tells the caller that the data couldn't be opened, so check the result before using it.
    if (!unarchiver) {
        return nullptr;
    }
    QSet<QString> classes = Cue::decodingClasses();
    // The decoder is given a list of permitted classes, and the base list is extended with the
    // audio cue's own name for the root object.
    classes.insert(AudioCue::archiveClassName());
    const QVariant root = unarchiver->decodeRootObjectOfClasses(classes);
    EXPECT_FALSE(unarchiver->hasError()) << (unarchiver->error() ? unarchiver->error()->description().toStdString() : std::string());
    return orvObjectCast<AudioCue>(root);
}

// An archive written key by key as an audio cue, for archives of earlier builds.
class RawAudioCue : public OrvCoding {
public:
    // Posing as the audio cue's class makes the decoder build a real AudioCue from whatever keys
    // were written.
    QString classNameForCoder() const override { return AudioCue::archiveClassName(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        // Left out entirely when unset, so an archive without a build number can be made as well
        // as one with a chosen number.
        if (buildNumber) {
            coder.encodeInt64(*buildNumber, QStringLiteral("buildNumber"));
        }
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            coder.encodeObject(it.value(), it.key());
        }
    }
    std::optional<std::int64_t> buildNumber;
    QVariantMap values;
};

// Unlike archivedAndRead, it records no test failure of its own: a null result is the sole sign of
// trouble, and the caller has to look at it.
inline std::shared_ptr<AudioCue> readRaw(std::optional<std::int64_t> build, const QVariantMap& values)
{
    registerAudioCueClasses();
    auto raw = std::make_shared<RawAudioCue>();
    raw->buildNumber = build;
    raw->values = values;
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(raw)));
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, nullptr);
    if (!unarchiver) {
        return nullptr;
    }
    QSet<QString> classes = Cue::decodingClasses();
    classes.insert(AudioCue::archiveClassName());
    return orvObjectCast<AudioCue>(unarchiver->decodeRootObjectOfClasses(classes));
}

// Three placed objects with fixed IDs, the last one coloured, as the remote tests address
// them: A (OBJ-A) at (100, 200) spreading 10, B (OBJ-B) at (300, 400), C (OBJ-C) in red.
inline AudioObjectCollectionPtr remoteTestObjects()
{
    // Built on its own because the colour goes in through a setter. Each call makes fresh objects,
    // so a test can change them without affecting another.
    auto c = std::make_shared<OrvAudioObject>(QStringLiteral("OBJ-C"), QStringLiteral("C"), QPointF(0.0, 0.0), 5.0);
    c->setColor(QStringLiteral("Red"));
    return std::make_shared<AudioObjectCollection>(
        QList<OrvAudioObjectPtr>{std::make_shared<OrvAudioObject>(QStringLiteral("OBJ-A"), QStringLiteral("A"), QPointF(100.0, 200.0), 10.0),
                                 std::make_shared<OrvAudioObject>(QStringLiteral("OBJ-B"), QStringLiteral("B"), QPointF(300.0, 400.0), 0.0), c});
}

// Object A of remoteTestObjects() as a remote client reads it whole.
inline QVariantMap remoteTestObjectAWhole()
{
    // These values repeat object A above and must change with it. A was given no colour, which a
    // client reads as "none".
    return {{QStringLiteral("uniqueID"), QStringLiteral("OBJ-A")},
            {QStringLiteral("name"), QStringLiteral("A")},
            {QStringLiteral("position"), QVariantMap{{QStringLiteral("x"), 100.0}, {QStringLiteral("y"), 200.0}}},
            {QStringLiteral("spread"), 10.0},
            {QStringLiteral("colorName"), QStringLiteral("none")}};
}

// The map "Stage" (MAP-1) with two objects of its own: Drum (MAP-D) at (500, 600) spreading
// 3 and Chime (MAP-E) at (50, 60).
inline AudioMapPtr remoteTestMap()
{
    auto map = std::make_shared<AudioMap>();
    map->setUniqueID(QStringLiteral("MAP-1"));
    map->setName(QStringLiteral("Stage"));
    // The MAP- IDs differ from the OBJ- IDs of remoteTestObjects(), so a test that uses both can
    // tell whose object an ID reached.
    map->setAudioObjects(std::make_shared<AudioObjectCollection>(QList<OrvAudioObjectPtr>{
                             std::make_shared<OrvAudioObject>(QStringLiteral("MAP-D"), QStringLiteral("Drum"), QPointF(500.0, 600.0), 3.0),
                             std::make_shared<OrvAudioObject>(QStringLiteral("MAP-E"), QStringLiteral("Chime"), QPointF(50.0, 60.0), 0.0)}),
                         QString());
    return map;
}

}  // namespace audiocuetest
