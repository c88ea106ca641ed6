// Feeds arbitrary bytes to an audio cue as OSC requests, the way the remote control server
// dispatches them: the bytes are parsed as a datagram and as a line of the TSC text form,
// and every message addressed to a cue ("/cue/N/...") is answered by an audio cue through
// an output patch. Whatever a message asks, the cue answers and stays sound.
#include "FuzzLog.h"
#include "app/Workspace.h"
#include "audio/cue/AudioCue.h"
#include "audio/cue/AudioCueOutputs.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "osc/OrvOSCMessage.h"
#include "osc/OrvOSCParser.h"
#include "remote/RemoteAccess.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethodParams.h"
#include "remote/TovraOSCWorkspace.h"

#include <QDir>

#include <cstddef>
#include <cstdint>

namespace {

// A bundle can carry many messages and a pattern can match every crosspoint of the cue;
// past these bounds an input only repeats work the fuzzer has already done.
constexpr int maxMessagesPerInput = 4;
constexpr qsizetype maxActorsPerMessage = 16;

class QuietHost : public WorkspaceHost {
public:
    QString autosaveDirectory() const override { return QDir::tempPath(); }
};

class OpenWorkspace : public TovraOSCWorkspace {
public:
    QString uniqueID() const override { return QStringLiteral("W1"); }
    bool allowsRemoteOSCConnections() const override { return true; }
    std::optional<RemoteAccessMask> oscAccessMaskForPasscode(const QString&) const override { return RemoteAccess::fullMask; }
};

// One workspace with one output patch and one audio cue on it, made once per process. The
// patch is narrow: a pattern expands into one actor per output, and a few named outputs
// reach the same code as a hundred.
struct Stage {
    QuietHost host;
    OpenWorkspace served;
    Workspace* workspace = nullptr;
    std::shared_ptr<AudioCue> cue;

    Stage()
    {
        quietFuzzLog();
        workspace = new Workspace(&host);
        AudioCueOutputSettingsLookup::installOverSettings([](const CueWorkspace& cueWorkspace) {
            const auto* owner = dynamic_cast<const Workspace*>(&cueWorkspace);
            return owner != nullptr ? owner->sharedAudioCueSettings() : nullptr;
        });
        const AudioOutputPatchPtr patch = workspace->audioCueSettings().createAudioOutputPatchWithSystemDevice();
        patch->setCueOutputChannels(8);
        patch->setCueOutputNames({{QStringLiteral("1"), QStringLiteral("Left")}, {QStringLiteral("2"), QStringLiteral("Right")}});
        cue = Cue::create<AudioCue>();
        cue->setWorkspace(workspace);
        cue->setAudioOutputPatchID(patch->uniqueID());
        cue->setDefaultLevels();
        defaultLevels = cue->levels()->copy();
        cue->setAudioObjectCollection(objects);
    }

    // Each input starts from the same slices and levels. Restoring them costs more than
    // most inputs do, so only an input that reached the cue is cleaned up after.
    void reset()
    {
        if (answered == 0 && !fresh) {
            return;
        }
        cue->setSlices({AudioSlice::create(2.0, 2, false), AudioSlice::create(4.0, 1, true)});
        cue->setLevels(defaultLevels);
        cue->setAudioObjectCollection(objects);
        answered = 0;
        fresh = false;
    }

    void answer(const OrvOSCMessagePtr& message)
    {
        const QStringList parts = message->addressParts();
        if (parts.size() < 3 || parts.at(0) != QStringLiteral("cue") || answered >= maxMessagesPerInput) {
            return;
        }
        ++answered;
        TovraOSCMethodParams params;
        params.setAddressParts(parts.mid(2));
        params.setArgs(message->arguments());
        params.setWorkspace(&served);
        const QList<TovraOSCActorPtr> actors = TovraOSCActor::oscActorsFromTarget(cue, params);
        for (qsizetype i = 0; i < actors.size() && i < maxActorsPerMessage; ++i) {
            (void)actors.at(i)->result();
        }
    }

    std::shared_ptr<AudioLevelMatrix> defaultLevels;
    // Two objects of the cue's own, for the object proxies and the object mutes.
    const AudioObjectCollectionPtr objects = std::make_shared<AudioObjectCollection>(QList<OrvAudioObjectPtr>{
        std::make_shared<OrvAudioObject>(QStringLiteral("O1"), QStringLiteral("Violin"), QPointF(1.0, 1.0), 1.0),
        std::make_shared<OrvAudioObject>(QStringLiteral("O2"), QStringLiteral("Viola"), QPointF(2.0, 2.0), 0.0)});
    int answered = 0;
    bool fresh = true;
};

Stage& stage()
{
    static Stage* made = new Stage;
    return *made;
}

struct Sink : OrvOSCPacketDestination {
    void takeMessage(const OrvOSCMessagePtr& message) override { stage().answer(message); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Stage& s = stage();
    const FuzzLogInput logInput;
    s.reset();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Sink sink;
    OrvOSCParser::processOscData(bytes, &sink, nullptr, nullptr, false);
    if (const OrvOSCMessagePtr message = OrvOSCMessage::messageWithString(QString::fromUtf8(bytes), QLocale::c())) {
        s.answer(message);
    }
    return 0;
}
