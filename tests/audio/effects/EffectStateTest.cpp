/*
 * Tests how an effect's settings leave it and come back: user preset files, factory presets,
 * settings text, keyed archives, copies, and archives with older identifiers. It also covers the
 * menus built from the installed effects. Most tests take a snapshot of all parameter values,
 * change or attack nothing else in between, and compare a second snapshot after the load. Loads
 * that fail must leave the values and the preset name as they were.
 */
#include "EffectFixture.h"

#include "support/LogCapture.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

using tovratest::EffectTest;

// Sets the format before initialize() and then pushes the parameters into the running instance.
// The checks are EXPECT because ASSERT needs a function that returns void. The mono amplifier must
// be asked for with one channel, as the default of two is not a format it takes.
std::shared_ptr<OrvEffect> liveEffect(const QString& uri, double rate = 48000, std::uint32_t channels = 2)
{
    auto effect = EffectTest::make(uri);
    effect->setStreamFormat(OrvAudioStreamDescription(rate, channels));
    EXPECT_TRUE(effect->initialize(nullptr));
    EXPECT_TRUE(effect->setParameters(nullptr));
    return effect;
}

// Keyed by parameter ID, so two snapshots compare equal whatever order the effect lists its
// parameters in.
QMap<std::uint32_t, float> parameters(const OrvEffect& effect)
{
    QMap<std::uint32_t, float> values;
    for (const std::uint32_t id : effect.parameterList()) {
        values.insert(id, effect.valueForParameter(id));
    }
    return values;
}

// A failed ASSERT ends this helper but not the test that called it. The file is flushed and closed
// when it goes out of scope, before the preset is read.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST_F(EffectTest, UserPresetRoundTripRestoresEveryParameter)
{
    auto detune = liveEffect(tovratest::detuneUri);
    const QList<std::uint32_t> ids = detune->parameterList();
    ASSERT_EQ(ids.size(), 4);
    // The four parameters get about 0.11, 0.31, 0.51 and 0.71. As they all differ, a preset that
    // swapped two of them would be noticed.
    float value = 0.11F;
    for (const std::uint32_t id : ids) {
        detune->setValue(value, id);
        value += 0.2F;
    }
    const QMap<std::uint32_t, float> saved = parameters(*detune);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Wide Chorus.ttl"));
    ASSERT_TRUE(detune->saveUserPreset(path));
    // Moves each parameter to a value that none of them was saved with, so the comparison below
    // can't pass unless the load sets all four.
    for (const std::uint32_t id : ids) {
        detune->setValue(0.95F, id);
    }
    OrvError error;
    ASSERT_TRUE(detune->setUserPreset(path, &error)) << error.description().toStdString();
    // The floats are compared exactly, so writing them as text and reading them back must not lose
    // any digits that matter.
    EXPECT_EQ(parameters(*detune), saved);
    // The preset's name is the file name without its folder and extension.
    EXPECT_EQ(detune->currentPresetName(), QStringLiteral("Wide Chorus"));

    // The same file on another effect of that plug-in.
    auto other = liveEffect(tovratest::detuneUri);
    ASSERT_TRUE(other->setUserPreset(path));
    EXPECT_EQ(parameters(*other), saved);
}

TEST_F(EffectTest, FactoryPresetsComeFromThePluginsBundle)
{
    auto detune = liveEffect(tovratest::detuneUri);
    const auto presets = detune->factoryPresets();
    auto symphonic = std::find_if(presets.begin(), presets.end(),
                                  [](const auto& p) { return p.name == QStringLiteral("Symphonic"); });
    // The preset is found by name and loaded by its number, so the test doesn't depend on the
    // order in which the bundle lists its presets.
    ASSERT_NE(symphonic, presets.end());
    ASSERT_TRUE(detune->setFactoryPreset(symphonic->number, symphonic->name));
    EXPECT_EQ(detune->currentPresetName(), QStringLiteral("Symphonic"));
    // A number that no preset has is refused.
    EXPECT_FALSE(detune->setFactoryPreset(10000, QStringLiteral("none")));
}

TEST_F(EffectTest, StateOrPresetThatDoesNotParseIsRefusedAndChangesNothing)
{
    auto detune = liveEffect(tovratest::detuneUri);
    const std::uint32_t mix = OrvEffect::parameterIDForSymbol(QStringLiteral("mix"));
    detune->setValue(0.3F, mix);
    // A name of its own lets the test see that a refused preset file doesn't rename the current
    // preset either.
    detune->setCurrentPresetName(QStringLiteral("Mine"));
    const QMap<std::uint32_t, float> before = parameters(*detune);

    auto amp = liveEffect(tovratest::ampUri, 48000, 1);
    // Brings the "settings" entry up to date before it is read from the state below. That gives a
    // text that is valid, but for another plug-in.
    amp->saveState();
    const QString ampState = amp->state().value(QStringLiteral("settings")).toString();
    ASSERT_FALSE(ampState.isEmpty());

    const QString texts[] = {
        QStringLiteral("this is not turtle {{{"),
        QString(),
        QStringLiteral("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n<urn:a> lv2:x "),
        ampState,  // another plug-in's state
        // Each of these once crashed the state reader of the plug-in library.
        QStringLiteral("@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n<urn:s> a pset:Preset\u00ff; <urn:p> 1 ."),
        QStringLiteral("<urn:s> <urn:p> <urn:o> ."),  // well-formed, but no state in it
        QStringLiteral("@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                       "<urn:s> a pset:Preset ; lv2:appliesTo <%1> ; lv2:port [ pset:value 0.5 ] .")
            .arg(tovratest::detuneUri),  // a port value without a symbol
        QStringLiteral("@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                       "<urn:s> a pset:Preset ; lv1:port [ lv1:symbol \"mix\" ] ."),  // an undeclared prefix
        QStringLiteral("@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n@prefix r: <ht/w:x/y#> .\n"
                       "<urn:s> a pset:Preset ; r:label \"x\" ."),  // a relative name
    };
    // Each text is tried on the same effect and checked against the same snapshot, so a refusal
    // that changed even one value would show up at once and also in the rounds after it.
    for (const QString& text : texts) {
        OrvError error;
        EXPECT_FALSE(detune->setSettings(text, &error)) << text.toStdString();
        // Every refusal must fill in the error, and not just return false.
        EXPECT_NE(error.code(), 0);
        EXPECT_EQ(parameters(*detune), before);
    }

    QTemporaryDir folder;
    const QString files[][2] = {
        {QStringLiteral("garbage.ttl"), QStringLiteral("\x01\x02 not a preset")},
        {QStringLiteral("amp.ttl"), ampState},
    };
    // One file is not a preset at all, the other is a sound preset of the wrong plug-in. Both end
    // in the same pair of errors.
    for (const auto& [name, content] : files) {
        const QString path = folder.filePath(name);
        writeFile(path, content.toUtf8());
        OrvError error;
        EXPECT_FALSE(detune->setUserPreset(path, &error));
        // The outer error says what failed and the underlying one says why, so both texts are
        // checked separately.
        EXPECT_EQ(error.message(), QStringLiteral("The preset could not be loaded"));
        ASSERT_NE(error.underlying(), nullptr);
        EXPECT_EQ(error.underlying()->message(), QStringLiteral("Either the preset was not meant for this Audio Unit "
                                                                "or the preset file is corrupted."));
        EXPECT_EQ(parameters(*detune), before);
        EXPECT_EQ(detune->currentPresetName(), QStringLiteral("Mine"));
    }
    EXPECT_FALSE(detune->setUserPreset(folder.filePath(QStringLiteral("absent.ttl"))));
}

TEST_F(EffectTest, ReplacingAPresetWhoseWriteFailsKeepsTheOldFile)
{
    auto detune = liveEffect(tovratest::detuneUri);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Keep.ttl"));
    ASSERT_TRUE(detune->saveUserPreset(path));
    QFile original(path);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // The bytes are kept in memory, since the file itself is what the failed save might damage.
    const QByteArray before = original.readAll();
    original.close();

    // Makes the new preset differ from the stored one, so an overwritten file could not pass for
    // the old one.
    detune->setValue(0.77F, OrvEffect::parameterIDForSymbol(QStringLiteral("mix")));
    // No file may grow past a few bytes (this binds root too): the write fails midway.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the save can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // Just the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without special rights.
    tiny.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    OrvError error;
    const bool saved_ok = detune->saveUserPreset(path, &error);
    // Limit and handler are put back before the checks, as the limit holds for every file this
    // process writes, including any test report.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(saved_ok);
    EXPECT_NE(error.code(), 0);
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
    // Only Keep.ttl may be left, which also rules out a temporary file next to it.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 1);  // no half-written file left
}

TEST_F(EffectTest, ArchiveCopyAndEquality)
{
    auto amp = liveEffect(tovratest::ampUri, 48000, 1);
    // Gain, bypass and frame identifier are all moved off their usual values, so that a field lost
    // in the archive shows up after decoding.
    amp->setValue(-9, OrvEffect::parameterIDForSymbol(QStringLiteral("gain")));
    amp->setEnabled(false);
    amp->setFrameIdentifier(QStringLiteral("Fade-1"));

    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(amp)));
    OrvError error;
    auto coder = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    ASSERT_TRUE(coder.has_value());
    // The decoder gets the classes it may create, and the cast gives null if the root turns out to
    // be something else.
    auto back = orvObjectCast<OrvEffect>(coder->decodeRootObjectOfClasses(orvArchiveClasses<OrvEffect>()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->identifier(), amp->identifier());
    EXPECT_EQ(back->frameIdentifier(), QStringLiteral("Fade-1"));
    EXPECT_FALSE(back->enabled());
    EXPECT_TRUE(back->isEqual(*amp));
    // Decoding restores the stored settings but doesn't yet count them as applied to a plug-in
    // instance.
    EXPECT_FALSE(back->audioUnitSettingsInitialized());

    // A stored state without "enabled" comes back disabled.
    QVariantMap withoutEnabled = amp->state();
    withoutEnabled.remove(QStringLiteral("enabled"));
    back->setProperties(withoutEnabled);
    const QByteArray again = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(back)));
    auto coder2 = OrvKeyedUnarchiver::forReadingFromData(again, &error);
    ASSERT_TRUE(coder2.has_value());
    auto disabled = orvObjectCast<OrvEffect>(coder2->decodeRootObjectOfClasses(orvArchiveClasses<OrvEffect>()));
    ASSERT_NE(disabled, nullptr);
    EXPECT_FALSE(disabled->enabled());

    auto copy = amp->copyWithNewIdentifier();
    // isEqual() looks past the identifier, whereas the hash differs between the two. Equal effects
    // may therefore have different hashes.
    EXPECT_NE(copy->identifier(), amp->identifier());
    EXPECT_TRUE(copy->isEqual(*amp));
    EXPECT_NE(copy->hash(), amp->hash());

    // Owners that keep their own copy take over the live settings by identifier.
    auto mirror = amp->copy();
    amp->setValue(-1, OrvEffect::parameterIDForSymbol(QStringLiteral("gain")));
    mirror->setStreamFormat(OrvAudioStreamDescription(48000, 1));
    mirror->setFromEffect(amp);
    EXPECT_EQ(mirror->valueForParameter(OrvEffect::parameterIDForSymbol(QStringLiteral("gain"))), -1.0F);
    tovratest::LogCapture log;
    // This effect has the same settings history but another identifier, so the call is answered
    // with a warning in the log.
    mirror->setFromEffect(copy);
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: setFromEffect: mismatched effects.")));
}

TEST_F(EffectTest, MenusListInstalledEffectsByManufacturer)
{
    const auto all = OrvEffect::allEffectsOnThisMachineByManufacturer();
    ASSERT_FALSE(all.isEmpty());
    bool hasAmp = false;
    for (const auto& list : all) {
        for (const auto& effect : list) {
            hasAmp = hasAmp || effect->componentDescription()->uri() == tovratest::ampUri;
            // Listing the machine's effects must stay cheap, so none of them may have created a
            // plug-in instance.
            EXPECT_FALSE(effect->hasInstance());
        }
    }
    EXPECT_TRUE(hasAmp);

    // The number 7 is an arbitrary tag, which must come back on the items of the submenus.
    const OrvEffect::Menu menu = OrvEffect::menuOfAllEffectsByManufacturer(7, all);
    EXPECT_EQ(menu.title, QStringLiteral("Effects"));
    ASSERT_GE(menu.items.size(), 2);
    EXPECT_EQ(menu.items.first().title, QStringLiteral("Add audio effect..."));
    // Item 0 is the menu's heading and not a manufacturer, so the first pair compared is items 1
    // and 2. The order ignores case.
    for (qsizetype i = 2; i < menu.items.size(); ++i) {
        EXPECT_LE(menu.items[i - 1].title.compare(menu.items[i].title, Qt::CaseInsensitive), 0);
    }
    const OrvEffect::MenuItem& item = menu.items[1].submenu.first();
    EXPECT_TRUE(item.hasAction);
    EXPECT_EQ(item.tag, 7);
    EXPECT_NE(item.effect, nullptr);

    // A client lists only what the primary has as well.
    OrvEffect::EffectsByManufacturer primary;
    const QString maker = all.firstKey();
    // The primary has one effect that is installed here and one that isn't. Only the first may
    // survive, so the result has one manufacturer with one effect, however many that manufacturer
    // has on this machine.
    primary.insert(maker, {all.first().first()});
    primary.insert(QStringLiteral("Nobody Here"), {tovratest::EffectTest::make(tovratest::missingUri)});
    const auto both = OrvEffect::allEffectsOnThisMachineAndOnPrimaryByManufacturer(primary);
    EXPECT_EQ(both.keys(), QStringList{maker});
    EXPECT_EQ(both.value(maker).size(), 1);
    // Without a list from the primary nothing can be offered, which differs from offering
    // everything installed here.
    EXPECT_TRUE(OrvEffect::allEffectsOnThisMachineAndOnPrimaryByManufacturer(std::nullopt).isEmpty());
    // With no effects the menu still has its heading, hence one item.
    EXPECT_EQ(OrvEffect::menuOfAllEffectsByManufacturer(0, {}).items.size(), 1);
}

}  // namespace

namespace {

// An effect as the previous major version archived it: "uniqueID" and the unique ID of
// the effect it was copied from, no "identifier".
class LegacyEffect : public OrvCoding {
public:
    static QString archiveClassName() { return QStringLiteral("TestLegacyEffect"); }
    QString classNameForCoder() const override { return orvArchiveClassName<LegacyEffect>(); }
    // Names OrvEffect as the parent class in the archive. The decoder doesn't know the test's
    // class name, so it falls back along this chain and builds an OrvEffect from the data.
    QStringList archivedClassChain() const override { return {QStringLiteral("OrvEffect"), QStringLiteral("NSObject")}; }
    // Writes the old keys by hand. The component is stored as the URI's UTF-8 bytes, and the state
    // has no "settings" entry.
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        coder.encodeObject(QStringLiteral("OLD-1"), QStringLiteral("uniqueID"));
        coder.encodeObject(QStringLiteral("SOURCE-7"), QStringLiteral("uniqueIDofCopySource"));
        coder.encodeObject(QVariantMap{{QStringLiteral("component"), tovratest::ampUri.toUtf8()},
                                       {QStringLiteral("enabled"), true}},
                           QStringLiteral("state"));
    }
    // Reading back as this class isn't wanted, since the test asks the decoder for an OrvEffect.
    static std::shared_ptr<LegacyEffect> initWithCoder(OrvKeyedUnarchiver&) { return nullptr; }
};

TEST_F(EffectTest, PreviousVersionIdentifiers)
{
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(std::make_shared<LegacyEffect>())));
    OrvError error;
    auto coder = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    ASSERT_TRUE(coder.has_value());
    auto effect = orvObjectCast<OrvEffect>(coder->decodeRootObjectOfClasses(orvArchiveClasses<OrvEffect>()));
    ASSERT_NE(effect, nullptr);
    // Without an "identifier" the old "uniqueID" takes its place, and the ID of the copy source is
    // kept apart until someone asks for it.
    EXPECT_EQ(effect->identifier(), QStringLiteral("OLD-1"));
    EXPECT_EQ(effect->v4LegacyUniqueIDofCopySource(), QStringLiteral("SOURCE-7"));
    EXPECT_TRUE(effect->enabled());
    EXPECT_FALSE(effect->componentIsMissing());
    // Moves the source's ID into the identifier and clears it, so the call works once and a second
    // one changes nothing.
    effect->useV4LegacyFadeCueIdentifier();
    EXPECT_EQ(effect->identifier(), QStringLiteral("SOURCE-7"));
    EXPECT_TRUE(effect->v4LegacyUniqueIDofCopySource().isEmpty());
    effect->useV4LegacyFadeCueIdentifier();  // nothing left to take
    EXPECT_EQ(effect->identifier(), QStringLiteral("SOURCE-7"));
    // An empty replacement is ignored, so an effect can't lose its identifier this way.
    effect->useReplacementIdentifier(QString());
    EXPECT_EQ(effect->identifier(), QStringLiteral("SOURCE-7"));
}

}  // namespace
