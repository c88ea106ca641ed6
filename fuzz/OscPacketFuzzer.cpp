// Feeds arbitrary bytes to the OSC packet parser as a datagram or frame from a plain and
// from an encrypting connection, and as a line of the TSC text form: whatever the bytes,
// parsing must end with messages or a logged refusal. Every message addressed to a cue
// ("/cue/N/...") is then answered by an audio cue through an output patch, as the remote
// control server would dispatch it: whatever it asks, the cue answers and stays sound.
#include "app/Workspace.h"
#include "audio/cue/AudioCue.h"
#include "audio/cue/AudioCueOutputs.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "log/TLog.h"
#include "osc/OrvOSCMessage.h"
#include "osc/OrvOSCParser.h"
#include "osc/OrvOSCSocket.h"
#include "remote/RemoteAccess.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethodParams.h"
#include "remote/TovraOSCWorkspace.h"

#include <QDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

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

// A workspace with one output patch and one audio cue on it, whose slices and levels
// every input starts from afresh (a new cue per input would make the fuzzer crawl).
void answerAsAudioCue(const OrvOSCMessagePtr& message)
{
    static QuietHost host;
    static OpenWorkspace served;
    static Workspace* workspace = [] {
        auto* made = new Workspace(&host);
        AudioCueOutputSettingsLookup::installOverSettings([](const CueWorkspace& cueWorkspace) {
            const auto* owner = dynamic_cast<const Workspace*>(&cueWorkspace);
            return owner != nullptr ? owner->sharedAudioCueSettings() : nullptr;
        });
        made->audioCueSettings().createAudioOutputPatchWithSystemDevice();
        return made;
    }();
    static const std::shared_ptr<AudioCue> cue = [] {
        auto made = Cue::create<AudioCue>();
        made->setWorkspace(workspace);
        if (const AudioOutputPatchPtr patch = workspace->audioCueSettings().outputPatchAtIndex(0)) {
            made->setAudioOutputPatchID(patch->uniqueID());
        }
        return made;
    }();
    const QStringList parts = message->addressParts();
    if (parts.size() < 3 || parts.at(0) != QStringLiteral("cue")) {
        return;
    }
    cue->setSlices({AudioSlice::create(2.0, 2, false), AudioSlice::create(4.0, 1, true)});
    cue->setDefaultLevels();
    TovraOSCMethodParams params;
    params.setAddressParts(parts.mid(2));
    params.setArgs(message->arguments());
    params.setWorkspace(&served);
    for (const TovraOSCActorPtr& actor : TovraOSCActor::oscActorsFromTarget(cue, params)) {
        (void)actor->result();
    }
}

struct Sink : OrvOSCPacketDestination, OrvOSCControlHandler {
    void takeMessage(const OrvOSCMessagePtr& message) override { check(message); }
    void handleOrvOSCControlMessage(const OrvOSCMessagePtr& message) override { check(message); }

    // What was parsed encodes to bytes that parse again to the same tags.
    static void check(const OrvOSCMessagePtr& message)
    {
        const OrvOSCMessagePtr again = OrvOSCParser::parseOscMessageData(message->packetData());
        if (again == nullptr || again->typeTagString() != message->typeTagString() || again->addressPattern() != message->addressPattern()) {
            std::abort();
        }
        (void)message->asTSC();
        (void)message->addressParts();
        answerAsAudioCue(message);
    }
};

// Opens boxes of the form 'K' followed by the clear bytes.
struct Decrypter : OrvOSCPacketDecrypter {
    std::optional<QByteArray> decryptDataWithEncryptedData(const QByteArray& encrypted) override
    {
        if (encrypted.isEmpty() || encrypted.at(0) != 'K') {
            return std::nullopt;
        }
        return encrypted.mid(1);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        TLog::setStderrEnabled(false);
        return true;
    }();
    (void)quiet;
    static const std::shared_ptr<OrvOSCSocket> plain = std::make_shared<OrvOSCSocket>();
    static const std::shared_ptr<OrvOSCSocket> encrypting = [] {
        auto socket = std::make_shared<OrvOSCSocket>();
        socket->setEncrypter(std::make_shared<Decrypter>());
        socket->setIsEncrypting(true);
        return socket;
    }();

    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Sink sink;
    OrvOSCParser::processOscData(bytes, &sink, plain, &sink, false);
    OrvOSCParser::processOscData(bytes, &sink, encrypting, &sink, false);
    OrvOSCParser::processOscData(bytes, &sink, nullptr, nullptr, true);

    const QString text = QString::fromUtf8(bytes);
    if (const OrvOSCMessagePtr message = OrvOSCMessage::messageWithString(text, QLocale::c())) {
        (void)OrvOSCMessage::messageWithString(message->asTSC(QLocale(QLocale::German)), QLocale(QLocale::German));
        Sink::check(message);
    }
    return 0;
}
