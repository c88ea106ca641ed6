#include "AudioCuePlaybackSupport.h"

#include "remote/RemoteAccess.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethodParams.h"
#include "remote/TovraOSCWorkspace.h"

#include <cmath>

namespace {

using audiocuetest::PlaybackFixture;

class OpenWorkspace : public TovraOSCWorkspace {
public:
    QString uniqueID() const override { return QStringLiteral("W1"); }
    bool allowsRemoteOSCConnections() const override { return true; }
    std::optional<RemoteAccessMask> oscAccessMaskForPasscode(const QString&) const override { return RemoteAccess::fullMask; }
};

// Remote changes to a running cue, heard on the offline device.
class AudioCueOSCRender : public PlaybackFixture {
protected:
    bool ok(const std::shared_ptr<AudioCue>& cue, const QString& address, const QVariantList& args)
    {
        TovraOSCMethodParams params;
        params.setAddressParts(address.split(u'/'));
        params.setArgs(args);
        params.setWorkspace(&served);
        const QList<TovraOSCActorPtr> actors = TovraOSCActor::oscActorsFromTarget(cue, params);
        bool all = !actors.isEmpty();
        for (const TovraOSCActorPtr& actor : actors) {
            const std::optional<TovraOSCResult> result = actor->result();
            all = all && result && result->status() == TovraOSCReplyStatus::OK;
        }
        return all;
    }
    // The last sample of the stage's first output after a few cycles.
    float settled()
    {
        float last = 0.0F;
        for (int i = 0; i < 10; ++i) {
            last = render().back();
        }
        return last;
    }
    OpenWorkspace served;
};

TEST_F(AudioCueOSCRender, LevelsAndMutesSetOverRemoteControlAreHeard)
{
    ASSERT_TRUE(constantFile(QStringLiteral("tone.wav"), 4.0, 0.5F));
    auto cue = cueFor(QStringLiteral("tone.wav"));
    ASSERT_TRUE(loadAndWait(cue));
    render();
    goAt(cue);
    ASSERT_TRUE(cue->isRunning());
    EXPECT_FLOAT_EQ(settled(), 0.5F);

    // The main level of output 1, stored: half the voltage.
    ASSERT_TRUE(ok(cue, QStringLiteral("sliderLevel/1"), {-20.0 * std::log10(2.0)}));
    EXPECT_NEAR(settled(), 0.25F, 1e-4);
    // Relative, on the running level only.
    ASSERT_TRUE(ok(cue, QStringLiteral("sliderLevel/1/-/live"), {20.0 * std::log10(2.0)}));
    EXPECT_NEAR(settled(), 0.125F, 1e-4);
    ASSERT_TRUE(ok(cue, QStringLiteral("mute/channel/1"), {true}));
    EXPECT_NEAR(settled(), 0.0F, 1e-6);
    ASSERT_TRUE(ok(cue, QStringLiteral("mute/channel/clear"), {}));
    EXPECT_GT(settled(), 0.0F);
}

// The file frame a sample of the frames file stands for.
double fileFrameOf(float sample) { return double(sample) * 1048576.0 - 1.0; }

TEST_F(AudioCueOSCRender, ASliceChangeAndALiveRateSetWhilePlayingAreHeard)
{
    ASSERT_TRUE(framesFile(QStringLiteral("frames.wav"), 4.0));
    auto cue = cueFor(QStringLiteral("frames.wav"));
    // The first second loops until told otherwise.
    cue->setSlices({AudioSlice::create(1.0, 1, true)});
    ASSERT_TRUE(loadAndWait(cue));
    goAt(cue);
    const auto playFor = [this](double seconds) {
        std::vector<float> last;
        for (int i = 0; i < int(seconds * rate / cycle); ++i) {
            last = render();
        }
        return last;
    };
    EXPECT_LT(fileFrameOf(playFor(1.5).back()), rate);
    ASSERT_TRUE(cue->isRunning());

    // One pass of the first segment: playing goes on past the marker.
    ASSERT_TRUE(ok(cue, QStringLiteral("sliceMarker/0/playCount"), {1}));
    EXPECT_GT(fileFrameOf(playFor(1.2).back()), rate);
    ASSERT_TRUE(cue->isRunning());

    // Twice as fast on the running cue only, once the varispeed has settled.
    ASSERT_TRUE(ok(cue, QStringLiteral("rate/live"), {2.0}));
    const std::vector<float> fast = playFor(0.05);
    EXPECT_NEAR((fileFrameOf(fast.back()) - fileFrameOf(fast.front())) / double(fast.size() - 1), 2.0, 0.01);
    EXPECT_DOUBLE_EQ(cue->rate(), 1.0);
}

}  // namespace
