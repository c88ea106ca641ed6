/*
 * Runs effect buses through a test host and through the keyed archiver, and checks which effects
 * take part, what samples come out and what survives storage. A bus has two lists: the effects it
 * was given, and those in use once a host has connected it. An effect that is missing or refuses
 * the format stays in the first list but is left out of the second, and the signal goes round it.
 * The archive tests share one pair of helpers, and some also host the decoded bus, so that its
 * sound is checked as well as its fields.
 */
#include "EffectFixture.h"

#include "support/LogCapture.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using tovratest::EffectTest;

// Null covers both data that cannot be opened as an archive and a root object that is not a bus;
// the error's text is dropped. The class list names the effect besides the bus because the chain
// is decoded along with it.
std::shared_ptr<OrvEffectBus> decodeBus(const QByteArray& data)
{
    OrvError error;
    auto coder = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    if (!coder) {
        return nullptr;
    }
    return orvObjectCast<OrvEffectBus>(coder->decodeRootObjectOfClasses(orvArchiveClasses<OrvEffectBus, OrvEffect>()));
}

// The bus becomes the archive's root object, which is what decodeBus asks for.
QByteArray encodeBus(const std::shared_ptr<OrvEffectBus>& bus)
{
    return OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(bus)));
}

TEST_F(EffectTest, MiddleEffectThatRefusesTheFormatIsPassedBy)
{
    auto first = make(tovratest::ampUri);
    auto middle = make(tovratest::detuneUri);  // stereo: refuses a mono stream
    auto third = make(tovratest::delayUri);
    first->setValue(-6, OrvEffect::parameterIDForSymbol(QStringLiteral("gain")));
    third->setValue(10, OrvEffect::parameterIDForSymbol(QStringLiteral("delay")));
    for (const auto& effect : {first, middle, third}) {
        effect->saveState();
    }
    OrvEffectBus bus(1);
    bus.setEffects({first, middle, third});

    // Capture starts before the host is built, because the refusal is logged while the host
    // connects the bus.
    tovratest::LogCapture log;
    tovratest::BusHost host(bus, 48000, 128);
    ASSERT_TRUE(host.connected);
    EXPECT_EQ(bus.usedEffects(), (QList<OrvChainedEffectPtr>{first, third}));
    // A refusal does not edit the chain: all three effects stay listed, and only the list in use
    // is shorter.
    EXPECT_EQ(bus.effects().size(), 3);
    // The end is counted from the output backwards: the third effect draws on the first, and the
    // first takes the incoming stream.
    EXPECT_EQ(bus.effectAtEndOfRenderChain(), first);
    EXPECT_FALSE(log.messages().filter(QStringLiteral("does not support input format")).isEmpty());

    // The third is fed by the first: the signal comes out at -6 dB, 10 frames late.
    host.renderBlock();
    host.renderBlock();
    const float gain = std::pow(10.0F, -6.0F / 20.0F);
    // Starting at 10 skips the delayed samples and keeps f - 10 from wrapping, since the index is
    // unsigned. Sample 10 is compared with signal 0 times about 0.501.
    for (std::size_t f = 10; f < host.output[0].size(); ++f) {
        ASSERT_NEAR(host.output[0][f], tovratest::BusHost::signal(f - 10, 0) * gain, 1e-4) << f;
    }
}

TEST_F(EffectTest, BusFormatsAndChainEdits)
{
    OrvEffectBus bus;
    EXPECT_EQ(bus.channels(), 1u);
    EXPECT_TRUE(bus.name().isNull());
    EXPECT_FALSE(bus.hasFormat());
    {
        tovratest::LogCapture log;
        // Without a format there is nothing to connect, so the call logs the lack and leaves no
        // effect in use.
        bus.setFormats();
        EXPECT_TRUE(bus.usedEffects().isEmpty());
        EXPECT_FALSE(log.messages().filter(QStringLiteral("missing format")).isEmpty());
    }
    {
        tovratest::LogCapture log;
        // A format whose channel count differs from the bus's is refused outright, so the bus
        // still has none afterwards.
        bus.setFormat(OrvAudioStreamDescription(48000, 2));
        EXPECT_FALSE(bus.hasFormat());
        EXPECT_TRUE(log.contains(QStringLiteral("Error: OrvEffectBus format did not match channels; got 2, should be 1")));
    }

    auto a = make(tovratest::ampUri);
    a->saveState();
    auto twin = a->copyWithNewIdentifier();  // equal state, new identity
    bus.addEffect(a);
    // Effects are matched by state and not by identity, so the twin counts as a duplicate and is
    // not added.
    bus.addEffect(twin);
    EXPECT_EQ(bus.effects().size(), 1);
    bus.setEffects({a, make(tovratest::delayUri), a->copy()});
    // The twin itself is not in the list, yet its equals are removed: neither a nor its copy
    // stays, and the delay is the one effect left.
    bus.removeEffect(twin);
    EXPECT_EQ(bus.effects().size(), 1);

    OrvRenderInfo info;
    // The target starts out set, so finding null afterwards proves that the empty bus cleared it.
    info.target = &bus;
    OrvEffectBus empty;
    empty.registerInitialRenderInfo(&info);
    EXPECT_EQ(info.target, nullptr);

    OrvEffectBus named(1);
    named.setName(QStringLiteral("Out 1"));
    OrvEffectBus unnamed(1);
    // Channels and chain are the same on both, so the name alone makes these two unequal.
    EXPECT_FALSE(named.isEqual(unnamed));
    EXPECT_TRUE(OrvEffectBus(1).isEqual(unnamed));
}

TEST_F(EffectTest, MissingPluginKeepsItsStateThroughSaveAndReopenAndTheBusPlaysDry)
{
    // Both plug-ins must behave alike, the one that is not there and the one that is broken: each
    // counts as missing. The settings hold accented letters and quotes, which would show a loss in
    // encoding or escaping.
    for (const QString& uri : {tovratest::missingUri, tovratest::brokenUri}) {
        // A workspace made where the plug-in was installed.
        const QString settings = QStringLiteral("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                                "<urn:x> lv2:appliesTo <%1> ; \u00e9t\u00e9 \"odd\" .\n")
                                     .arg(uri);
        // The component is stored as UTF-8 bytes while the other texts are strings; the last check
        // of the loop reads it back as bytes.
        QVariantMap stored{
            {QStringLiteral("class"), QStringLiteral("OrvEffect")},
            {QStringLiteral("component"), uri.toUtf8()},
            {QStringLiteral("manufacturer"), QStringLiteral("Somebody")},
            {QStringLiteral("name"), QStringLiteral("Reverb")},
            {QStringLiteral("displayName"), QStringLiteral("Hall")},
            {QStringLiteral("enabled"), true},
            {QStringLiteral("settings"), settings},
        };
        auto original = std::make_shared<OrvEffectBus>(1);
        original->setName(QStringLiteral("Cue output 1"));
        original->setEffects({OrvEffect::effectWithProperties(stored)});

        const QByteArray first = encodeBus(original);
        auto reopened = decodeBus(first);
        ASSERT_NE(reopened, nullptr);
        ASSERT_EQ(reopened->effects().size(), 1);
        EXPECT_TRUE(reopened->hasMissingEffects());
        auto effect = std::dynamic_pointer_cast<OrvEffect>(reopened->effects().first());
        ASSERT_NE(effect, nullptr);
        EXPECT_TRUE(effect->componentIsMissing());
        EXPECT_EQ(effect->displayName(), QStringLiteral("Hall"));

        // Hosting it changes nothing: it is left out and the stream passes dry.
        tovratest::BusHost host(*reopened, 48000, 32);
        // Connecting succeeds even though the only effect cannot be used, so a missing plug-in
        // does not silence its output.
        EXPECT_TRUE(host.connected);
        EXPECT_TRUE(reopened->usedEffects().isEmpty());
        EXPECT_FALSE(host.usesEffects());
        host.renderBlock();
        EXPECT_FLOAT_EQ(host.output[0][5], tovratest::BusHost::signal(5, 0));

        // Encoded only after hosting and rendering, so a change that either made to the stored
        // state would show as a difference from the first archive.
        const QByteArray second = encodeBus(reopened);
        EXPECT_EQ(second, first) << uri.toStdString();
        auto again = decodeBus(second);
        ASSERT_NE(again, nullptr);
        const QVariantMap state = std::dynamic_pointer_cast<OrvEffect>(again->effects().first())->state();
        // After two round trips the whole property map must equal the one the effect was made
        // from, display name and settings included.
        EXPECT_EQ(state, stored);
        EXPECT_EQ(state.value(QStringLiteral("settings")).toString().toUtf8(), settings.toUtf8());
        EXPECT_EQ(state.value(QStringLiteral("component")).toByteArray(), uri.toUtf8());
    }
}

TEST_F(EffectTest, BusArchiveKeepsNameChannelsAndChain)
{
    auto amp = make(tovratest::ampUri);
    amp->setValue(-12, OrvEffect::parameterIDForSymbol(QStringLiteral("gain")));
    // The effect is given a format and initialized by itself, without a host; the bus around it
    // never gets a format.
    amp->setStreamFormat(OrvAudioStreamDescription(48000, 1));
    amp->initialize(nullptr);
    amp->setParameters(nullptr);
    amp->setFrameIdentifier(QStringLiteral("Audio-ABC"));
    auto bus = std::make_shared<OrvEffectBus>(1);
    bus->setName(QStringLiteral("Out"));
    bus->setEffects({amp});

    auto decoded = decodeBus(encodeBus(bus));
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(decoded->isEqual(*bus));
    EXPECT_FALSE(decoded->hasFormat());
    EXPECT_TRUE(decoded->usedEffects().isEmpty());
    auto back = std::dynamic_pointer_cast<OrvEffect>(decoded->effects().first());
    EXPECT_EQ(back->identifier(), amp->identifier());
    EXPECT_EQ(back->frameIdentifier(), QStringLiteral("Audio-ABC"));
    // The decoded effect goes through the same steps as the one above, format, initialize, then
    // setParameters, before its gain is read as -12.
    back->setStreamFormat(OrvAudioStreamDescription(48000, 1));
    back->initialize(nullptr);
    ASSERT_TRUE(back->setParameters(nullptr));
    EXPECT_EQ(back->valueForParameter(OrvEffect::parameterIDForSymbol(QStringLiteral("gain"))), -12.0F);

    auto copy = bus->copy();
    EXPECT_TRUE(copy->isEqual(*bus));
    // The copy is deep: it equals the bus but holds effect objects of its own.
    EXPECT_NE(copy->effects().first(), bus->effects().first());
}

}  // namespace

namespace {

TEST_F(EffectTest, ABusArchivedElsewhereOpensWithItsPluginState)
{
    // The fuzzing seed: a keyed archive written by another program, holding a bus with
    // the gain plug-in at -6 dB.
    QFile file(QStringLiteral(TOVRA_SOURCE_DIR "/fuzz/corpus/effectstate/amp-bus.archive"));
    // The path is built from the source directory, so the test needs the source tree in place when
    // it runs.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    auto bus = decodeBus(file.readAll());
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->name(), QStringLiteral("Out 1"));
    ASSERT_EQ(bus->effects().size(), 1);
    auto amp = std::dynamic_pointer_cast<OrvEffect>(bus->effects().first());
    ASSERT_NE(amp, nullptr);
    EXPECT_FALSE(amp->componentIsMissing());
    tovratest::BusHost host(*bus, 48000, 64);
    host.renderBlock();
    // Read after a block has been rendered, so this is the gain of the hosted plug-in. The factor
    // expected below is 10 to the power -6/20, about 0.501.
    EXPECT_EQ(amp->valueForParameter(OrvEffect::parameterIDForSymbol(QStringLiteral("gain"))), -6.0F);
    EXPECT_NEAR(host.output[0][7], tovratest::BusHost::signal(7, 0) * std::pow(10.0F, -0.3F), 1e-4);
}

}  // namespace
