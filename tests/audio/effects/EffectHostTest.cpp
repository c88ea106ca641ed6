/*
 * Tests a single effect as its host sees it: lookup by URI, placeholders for plug-ins that can't
 * be loaded, parameters, stream formats, latency, bypass, observers and rendering. Tests that need
 * sound put the effect on a bus, save its state and let a BusHost pull blocks, then compare the
 * output with the known input signal. The others work on the effect alone, and set a stream format
 * before they initialize it.
 */
#include "EffectFixture.h"

#include "support/LogCapture.h"
#include "audio/effects/OrvAudioComponentDescription.h"
#include "core/OrvNotificationCenter.h"

#include <gtest/gtest.h>

namespace {

using tovratest::EffectTest;

TEST_F(EffectTest, ComponentDescriptionsNameAndCompareByUri)
{
    auto world = OrvLv2World::shared();
    const OrvAudioComponentDescription missing(QStringLiteral("http://example.org/plugins/not-installed"));
    EXPECT_EQ(missing.component(*world), nullptr);
    EXPECT_EQ(missing.name(*world), QStringLiteral("example.org: not-installed"));

    // The state must carry enough to rebuild an equal description with the same hash, even when
    // the plug-in isn't installed.
    const auto restored = OrvAudioComponentDescription::descriptionWithState(missing.state());
    EXPECT_EQ(restored, missing);
    EXPECT_EQ(restored.hash(), missing.hash());
    OrvAudioComponentDescription unchanged = missing;
    // Empty state bytes are ignored, so the description keeps the URI it had.
    unchanged.setState(QByteArray());
    EXPECT_EQ(unchanged, missing);

    const auto effects =
        OrvAudioComponentDescription::componentDescriptionsOfType(OrvAudioComponentDescription::typeEffect, *world);
    EXPECT_TRUE(effects.contains(OrvAudioComponentDescription(tovratest::ampUri)));
    // A type that no component has gives an empty list. The amplifier must turn up under effects
    // and not under instruments.
    EXPECT_TRUE(OrvAudioComponentDescription::componentDescriptionsOfType(OrvFourCharCode("none"), *world).isEmpty());
    const auto instruments =
        OrvAudioComponentDescription::componentDescriptionsOfType(OrvAudioComponentDescription::typeInstrument, *world);
    EXPECT_FALSE(instruments.contains(OrvAudioComponentDescription(tovratest::ampUri)));
}

TEST_F(EffectTest, MissingAndUnloadablePluginsAreMissingWithTheirError)
{
    // One URI is not installed and the other belongs to a plug-in that can't be loaded; both must
    // end in the same kind of placeholder and the same error code.
    for (const QString& uri : {tovratest::missingUri, tovratest::brokenUri}) {
        tovratest::LogCapture log;
        OrvError error;
        auto effect = make(uri, &error);
        // A failed make() still returns an object, so callers test componentIsMissing() and not
        // the pointer. Such a placeholder has no description, no parameters and no instance, and
        // refuses to initialize.
        ASSERT_NE(effect, nullptr) << uri.toStdString();
        EXPECT_TRUE(effect->componentIsMissing());
        EXPECT_FALSE(effect->componentDescription().has_value());
        EXPECT_EQ(error.domain(), QStringLiteral("OrvEffectErrorDomain"));
        EXPECT_EQ(error.code(), -2005);
        EXPECT_FALSE(effect->initialize(nullptr));
        EXPECT_FALSE(effect->hasInstance());
        EXPECT_TRUE(effect->parameterList().isEmpty());
        // The failure must reach the log at error level as well as the caller's error object.
        EXPECT_FALSE(log.messages(TLogLevel::Error).filter(QStringLiteral("Error: -2005")).isEmpty());
    }
    struct Case {
        const char* uri;
        const char* manufacturer;
        const char* name;
    };
    const Case names[] = {
        {"http://example.org/plugins/not-installed", "example.org", "not-installed"},  // made from the URI
        {"http://tovra.org/test-plugins/two-colons", "Studio", " Verb"},  // split at ":" and the rest dropped
        {"http://tovra.org/test-plugins/no-colon", "Unknown", "Plainname"},
    };
    // The split at the colon doesn't trim, which is why the expected name " Verb" keeps its
    // leading space. Without a colon the whole text is the name and the manufacturer reads
    // "Unknown".
    for (const Case& c : names) {
        auto effect = make(QString::fromLatin1(c.uri));
        EXPECT_EQ(effect->manufacturer(), QString::fromLatin1(c.manufacturer)) << c.uri;
        EXPECT_EQ(effect->name(), QString::fromLatin1(c.name)) << c.uri;
        EXPECT_EQ(effect->displayName(), QString::fromLatin1(c.name)) << c.uri;
    }
}

TEST_F(EffectTest, InstalledPluginNamesPortsAndParameters)
{
    auto amp = make(tovratest::ampUri);
    ASSERT_FALSE(amp->componentIsMissing());
    EXPECT_EQ(amp->name(), QStringLiteral("Simple Amplifier"));
    EXPECT_FALSE(amp->manufacturer().isEmpty());
    EXPECT_FALSE(amp->hasInstance());  // made cheaply: no instance until needed

    // Parameter IDs are derived from the port's symbol, so a test can name a port without knowing
    // its index.
    const std::uint32_t gain = OrvEffect::parameterIDForSymbol(QStringLiteral("gain"));
    EXPECT_EQ(amp->parameterList(), QList<std::uint32_t>{gain});
    EXPECT_EQ(amp->titleOfParameter(gain), QStringLiteral("Gain"));
    // An ID without a port of its own gets a numbered title, counted from one: ID 0 becomes
    // "Parameter #1".
    EXPECT_EQ(amp->titleOfParameter(0), QStringLiteral("Parameter #1"));
    // The value can be read and set while there is no instance yet.
    EXPECT_EQ(amp->valueForParameter(gain), 0.0F);
    amp->setValue(-6.0F, gain);
    EXPECT_EQ(amp->valueForParameter(gain), -6.0F);

    // Asking for two output channels still answers one, as the amplifier is mono in and mono out.
    EXPECT_EQ(amp->supportedInputChannels(1), 1u);
    EXPECT_EQ(amp->supportedOutputChannels(2), 1u);  // the one configuration it has
    OrvError error;
    // Refused for its two channels. The next refusals differ from the accepted format by one thing
    // each: interleaved samples, or bus 1 in place of bus 0.
    EXPECT_FALSE(amp->setInputStreamFormat(OrvAudioStreamDescription(48000, 2), &error));
    EXPECT_EQ(error.code(), OrvChainedEffect::formatNotSupported);
    EXPECT_FALSE(amp->setInputStreamFormat(OrvAudioStreamDescription(48000, 1, true), &error));  // interleaved
    EXPECT_TRUE(amp->setInputStreamFormat(OrvAudioStreamDescription(48000, 1), nullptr));
    EXPECT_FALSE(amp->setInputStreamFormatForBus(OrvAudioStreamDescription(48000, 1), 1, &error));
    EXPECT_EQ(error.code(), OrvEffect::statusInvalidElement);
}

TEST_F(EffectTest, GainPluginAtMinusSixDecibelsScalesAnOfflineRender)
{
    auto amp = make(tovratest::ampUri);
    OrvEffectBus bus(1);
    bus.addEffect(amp);
    amp->setValue(-6.0F, OrvEffect::parameterIDForSymbol(QStringLiteral("gain")));
    amp->saveState();  // the host restores the stored state before it starts

    tovratest::BusHost host(bus, 48000, 256);
    ASSERT_TRUE(host.connected);
    ASSERT_TRUE(host.usesEffects());
    // Four blocks of 256 give 1024 frames. The sine first peaks near frame 157 (0.01 * 157 =
    // 1.57), so the peak measured below is a real maximum.
    for (int block = 0; block < 4; ++block) {
        host.renderBlock();
        ASSERT_EQ(host.status, 0);
    }
    const float expected = std::pow(10.0F, -6.0F / 20.0F);  // 0.501: -6 dB is half the amplitude
    float peak = 0;
    for (std::size_t f = 0; f < host.output[0].size(); ++f) {
        const float input = tovratest::BusHost::signal(f, 0);
        // Comparing every frame also shows that no block is dropped, repeated or shifted against
        // the input.
        ASSERT_NEAR(host.output[0][f], input * expected, 1e-4) << f;
        peak = std::max(peak, std::abs(host.output[0][f]));
    }
    // Dividing by the input's amplitude of 0.8 leaves the gain itself, 0.501, which lies within
    // 0.01 of a half.
    EXPECT_NEAR(peak / 0.8F, 0.5F, 0.01F);
}

TEST_F(EffectTest, LatencyOfAPluginThatReportsIt)
{
    auto delay = make(tovratest::delayUri);
    ASSERT_FALSE(delay->componentIsMissing());
    // The format has to be known before initialize(), and its rate is what turns the plug-in's
    // latency from frames into seconds.
    delay->setStreamFormat(OrvAudioStreamDescription(48000, 1));
    ASSERT_TRUE(delay->initialize(nullptr));
    // The plug-in starts with a delay of 64 frames, about 1.33 ms at 48 kHz.
    EXPECT_DOUBLE_EQ(delay->latency(), 64.0 / 48000.0);
    delay->setValue(480, OrvEffect::parameterIDForSymbol(QStringLiteral("delay")));

    OrvEffectBus bus(1);
    bus.addEffect(delay);
    delay->saveState();
    tovratest::BusHost host(bus, 48000, 128);
    // The latency is read again after a block has run with the new delay: 480 / 48000 = 0.01 s.
    host.renderBlock();
    EXPECT_DOUBLE_EQ(delay->latency(), 0.01);
    // A bypassed effect delays nothing, so it reports zero whatever the plug-in says.
    delay->setEnabled(false);
    EXPECT_EQ(delay->latency(), 0.0);

    auto amp = make(tovratest::ampUri);
    amp->setStreamFormat(OrvAudioStreamDescription(48000, 1));
    ASSERT_TRUE(amp->initialize(nullptr));
    EXPECT_EQ(amp->latency(), 0.0);  // declares none
}

TEST_F(EffectTest, BypassPostsOnceAndPassesTheSignalDry)
{
    auto amp = make(tovratest::ampUri);
    int posted = 0;
    // Registered for this one effect as the sender, so changes to other effects aren't counted.
    const OrvNotificationObserver observer = OrvNotificationCenter::defaultCenter().addObserver(
        QStringLiteral("OrvEffectBypassChanged"), amp.get(), [&](const OrvNotification&) { ++posted; });

    amp->setEnabled(false);
    // Setting the value it already has is no change and must not post again.
    amp->setEnabled(false);
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(amp->enabled());
    EXPECT_EQ(amp->state().value(QStringLiteral("enabled")), QVariant(false));
    EXPECT_EQ(amp->tailTime(), 0.0);

    // A gain of -20 dB would be plain to hear, so dry output below proves the bypass and not a
    // neutral setting.
    amp->setValue(-20.0F, OrvEffect::parameterIDForSymbol(QStringLiteral("gain")));
    amp->saveState();
    OrvEffectBus bus(1);
    bus.addEffect(amp);
    tovratest::BusHost host(bus, 48000, 64);
    host.renderBlock();
    for (std::size_t f = 0; f < 64; ++f) {
        EXPECT_FLOAT_EQ(host.output[0][f], tovratest::BusHost::signal(f, 0)) << f;
    }

    // Enabling fades in over one block; after it the plug-in works on the signal.
    amp->setEnabled(true);
    EXPECT_EQ(posted, 2);
    // This block, frames 64 to 127, holds the fade and isn't checked. The next one, 128 to 191,
    // must carry the full gain of 10^(-20/20) = 0.1.
    host.renderBlock();
    host.renderBlock();
    const float gain = std::pow(10.0F, -1.0F);
    for (std::size_t f = 128; f < 192; ++f) {
        EXPECT_NEAR(host.output[0][f], tovratest::BusHost::signal(f, 0) * gain, 1e-5) << f;
    }
}

// Keeps the IDs in order of arrival, so a test can check which changes were reported as well as
// how many.
class CountingObserver : public OrvEffectObserver {
public:
    void propertyDidChangeForEffect(std::uint32_t id, OrvEffect&) override { properties.append(id); }
    void parameterDidChangeForEffect(std::uint32_t id, OrvEffect&) override { parameters.append(id); }
    QList<std::uint32_t> properties;
    QList<std::uint32_t> parameters;
};

TEST_F(EffectTest, ObserversHearBypassAndParametersWhileNotificationsAreOn)
{
    auto amp = make(tovratest::ampUri);
    amp->setStreamFormat(OrvAudioStreamDescription(48000, 1));
    CountingObserver observer;
    // Removing an observer that was never added counts as success.
    EXPECT_TRUE(amp->removeObserver(&observer, OrvEffect::propertyBypassEffect));  // none yet
    ASSERT_TRUE(amp->addObserver(&observer, OrvEffect::propertyBypassEffect));
    ASSERT_TRUE(amp->addParameterObserver(&observer));
    const std::uint32_t gain = OrvEffect::parameterIDForSymbol(QStringLiteral("gain"));
    amp->setValue(-3, gain);
    amp->setEnabled(false);
    EXPECT_EQ(observer.parameters, QList<std::uint32_t>{gain});
    EXPECT_EQ(observer.properties, QList<std::uint32_t>{OrvEffect::propertyBypassEffect});

    // The two changes below still take place but must not be reported, so both lists stay at one
    // entry.
    amp->setEnableNotifications(false);
    amp->setValue(-4, gain);
    amp->setEnabled(true);
    EXPECT_EQ(observer.parameters.size(), 1);
    EXPECT_EQ(observer.properties.size(), 1);

    tovratest::LogCapture log;
    auto missing = make(tovratest::missingUri);
    // A placeholder has nothing to observe: the call fails and leaves a line in the log.
    EXPECT_FALSE(missing->addParameterObserver(&observer));
    EXPECT_FALSE(log.messages().filter(QStringLiteral("could not add parameter observer")).isEmpty());
}

TEST_F(EffectTest, RenderMapAndTermination)
{
    auto amp = make(tovratest::ampUri);
    auto other = make(tovratest::ampUri);
    EXPECT_EQ(amp->renderMapCount(), 1u);
    // With a render map of one entry, bus 1 can't be connected.
    EXPECT_FALSE(amp->connectBus(1, *other, 0, nullptr));

    float samples[16] = {};
    AudioBuffer buffer{1, 16, samples};
    AudioBufferList list{&buffer, 1};
    std::uint32_t flags = 0;
    OrvAudioTimeStamp stamp;
    // A marker value that shows whether render() wrote to the buffer.
    samples[0] = 0.25F;
    // After this call render() must return its error without touching the caller's samples.
    amp->applicationWillTerminate();
    EXPECT_EQ(amp->render(&flags, &stamp, 0, 16, &list), -10863);
    EXPECT_EQ(samples[0], 0.25F);  // untouched
}

}  // namespace
