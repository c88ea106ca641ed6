// The program's entry. Without a user interface build, the main job is the headless show
// runner; with no options the program reports its version and the machine's identity.
#include "TovraBuildInfo.h"
#include "app/Tovra.h"
#include "app/TovraExample.h"
#include "app/TovraHeadless.h"
#include "app/Workspace.h"
#include "audio/cue/AudioCue.h"
#include "audio/mic/MicCue.h"
#include "audio/spatial/AudioMapSettingsController.h"
#include "audio/cue/AudioCueOutputs.h"
#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvJackAudioBackend.h"
#include "audio/file/AudioDeviceInputSource.h"
#include "fade/cue/FadeCue.h"
#include "midi/OrvMTCReader.h"
#include "timecode/OrvAudioLTCReader.h"
#include "timecode/OrvLTCInputs.h"
#include "timecode/OrvTimecodeSyncSources.h"
#include "timecode/TimecodeCue.h"
#include "timecode/TimecodeCueAudioPatches.h"
#include "timeline/Timeline.h"
#include "core/OrvEnvironment.h"
#include "core/OrvMainThread.h"
#include "cues/CueTemplates.h"
#include "cues/GroupCueTimecodeSources.h"
#include "cues/ScriptCue.h"
#include "log/TLog.h"
#include "remote/TovraAvahiPublishing.h"
#include "script/ScriptApplication.h"
#include "script/ScriptHost.h"
#include "script/ScriptHostLauncher.h"
#include "script/TovraScriptEngine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSettings>

#include <map>
#include <memory>
#include <mutex>

#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>
#include <thread>

namespace {
// Scripts reach the runner's open workspaces.
class RunnerScriptApplication : public ScriptApplication {
public:
    // Keeps a reference only, so the application must outlive this object. In main() the runner
    // that owns it is declared first.
    explicit RunnerScriptApplication(Tovra& application) : m_application(application) {}
    QList<Workspace*> workspaces() const override
    {
        // The list is built anew on each call and holds plain pointers. The document controller
        // keeps ownership, so a caller should not hold on to them past the closing of a document.
        QList<Workspace*> open;
        for (const auto& document : m_application.documentController().documents()) {
            open.append(document.get());
        }
        return open;
    }
    Workspace* frontWorkspace() const override
    {
        return m_application.currentWorkspace() ? m_application.currentWorkspace() : ScriptApplication::frontWorkspace();
    }

private:
    Tovra& m_application;
};

// The worker looks up the ID and posts the printing to the main thread, where quit() ends the
// event loop started below. The status of that loop becomes the exit status.
int printIdentity()
{
    // The machine ID may take a while to find shortly after boot; the main thread keeps
    // running its event loop meanwhile and hears of the result through the hand-off.
    std::thread identify([] {
        const QString machineID = OrvEnvironment::machineID();
        OrvMainThread::post([machineID] {
            std::printf("Tovra %s\nMachine ID: %s\n", TOVRA_VERSION_STRING, machineID.toUtf8().constData());
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    });
    const int status = QCoreApplication::exec();
    // The thread must be joined before it goes out of scope, since destroying a joinable
    // std::thread terminates the program.
    identify.join();
    return status;
}

// LTC readers listen on the live input of their device: one input per device, shared by
// the readers that listen on it while any of them does.
class DeviceLTCInputs : public OrvLTCInputs {
public:
    std::shared_ptr<AudioInputSource> inputForDevice(std::uint32_t deviceID) override
    {
        // Held over both the lookup and the creation, so that two readers asking at once for the
        // same device cannot each create an input.
        const std::lock_guard lock(m_mutex);
        // A device asked for the first time gets an empty entry here, which fails to lock like an
        // expired one. The reference lets the new input go into that same entry.
        std::weak_ptr<AudioDeviceInputSource>& known = m_inputs[deviceID];
        if (std::shared_ptr<AudioDeviceInputSource> input = known.lock()) {
            return input;
        }
        std::shared_ptr<AudioDeviceInputSource> input = AudioDeviceInputSource::create(OrvAudioDevice::deviceWithID(deviceID));
        // Stored weakly, so the readers alone keep the input alive. Two readers of device 7 share
        // one input; once both let go it is freed, and the next request creates another.
        known = input;
        return input;
    }

private:
    std::mutex m_mutex;
    std::map<std::uint32_t, std::weak_ptr<AudioDeviceInputSource>> m_inputs;
};

}  // namespace

// Chooses one of four modes in order: script host, example writer, identity report, show runner.
// The first that applies returns, so --script-host wins even beside --headless. Only the show
// runner reaches the process-wide setup further down. The exit status is 2 for unusable arguments
// or input and 1 when the example cannot be written.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // These names must be set before the QSettings below is constructed, because its default
    // constructor uses them to find the settings.
    QCoreApplication::setOrganizationName(QStringLiteral("Tovra"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOVRA_VERSION_STRING));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Tovra show control.\n\nWith --headless, runs a show without windows: opens the workspace files given and waits for GO\n"
        "over remote control (with --go it presses GO once on each one's current cue list), logs cue triggers\n"
        "and errors to standard error and quits on SIGINT or SIGTERM. A file that cannot be opened is reported\n"
        "and the others still run. Without options, prints the version and the machine ID."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption headless(QStringLiteral("headless"), QStringLiteral("Run without windows (the show runner)."));
    const QCommandLineOption exitWhenFinished(QStringLiteral("exit-when-finished"),
                                              QStringLiteral("With --headless: quit once every cue has finished, not only on a signal."));
    const QCommandLineOption goOnOpen(QStringLiteral("go"),
                                      QStringLiteral("With --headless: press GO once on each workspace's current cue list when it opens."));
    const QCommandLineOption openOlderWorkspaces(
        QStringLiteral("open-older-workspaces"),
        QStringLiteral("With --headless: open workspaces saved by an older version, which asks to upgrade them (their next save\n"
                       "keeps the old file as a backup); without it they are closed, saying why."));
    const QCommandLineOption makeExample(QStringLiteral("make-example"), QStringLiteral("Write the example workspace to <path> and exit."),
                                         QStringLiteral("path"));
    // The default is text that goes through the same parsing as a given value, so an absent option
    // needs no case of its own when the ports are checked.
    const QCommandLineOption oscPort(QStringLiteral("osc-port"),
                                     QStringLiteral("With --headless: the remote-control OSC port, UDP and TCP (default 53000; 0 picks a free one)."),
                                     QStringLiteral("port"), QStringLiteral("53000"));
    const QCommandLineOption oscReplyPort(QStringLiteral("osc-reply-port"),
                                          QStringLiteral("With --headless: the UDP port OSC replies go to (default 53001)."),
                                          QStringLiteral("port"), QStringLiteral("53001"));
    const QCommandLineOption plainTextPort(QStringLiteral("plain-text-port"),
                                           QStringLiteral("With --headless: the plain-text UDP port (default 53535; 0 picks a free one)."),
                                           QStringLiteral("port"), QStringLiteral("53535"));
    // The separate process of a script cue; the secret and the script come on standard input.
    const QCommandLineOption scriptHost(QStringLiteral("script-host"),
                                        QStringLiteral("Run the script on standard input for a script cue of a running Tovra."));
    const QCommandLineOption scriptPort(QStringLiteral("port"), QStringLiteral("With --script-host: Tovra's remote-control port on 127.0.0.1."),
                                        QStringLiteral("port"));
    const QCommandLineOption scriptWorkspace(QStringLiteral("workspace"), QStringLiteral("With --script-host: the workspace's unique ID."),
                                             QStringLiteral("id"));
    const QCommandLineOption scriptCue(QStringLiteral("cue"), QStringLiteral("With --script-host: the script cue's unique ID."), QStringLiteral("id"));
    const QCommandLineOption scriptTimeLimit(QStringLiteral("time-limit"), QStringLiteral("With --script-host: the script's time limit in milliseconds."),
                                             QStringLiteral("ms"), QStringLiteral("60000"));
    parser.addOption(headless);
    for (const QCommandLineOption* option : {&scriptHost, &scriptPort, &scriptWorkspace, &scriptCue, &scriptTimeLimit}) {
        parser.addOption(*option);
    }
    parser.addOption(oscPort);
    parser.addOption(oscReplyPort);
    parser.addOption(plainTextPort);
    parser.addOption(exitWhenFinished);
    parser.addOption(goOnOpen);
    parser.addOption(openOlderWorkspaces);
    parser.addOption(makeExample);
    parser.addPositionalArgument(QStringLiteral("workspaces"), QStringLiteral("Workspace files to open (with --headless)."),
                                 QStringLiteral("[workspace files...]"));
    // Handles --help, --version and unknown options by itself and exits the process for them, so
    // the code below sees only a valid command line.
    parser.process(app);

    if (parser.isSet(scriptHost)) {
        bool portOK = false;
        bool limitOK = false;
        ScriptHostOptions options;
        const uint port = parser.value(scriptPort).toUInt(&portOK);
        const qlonglong limit = parser.value(scriptTimeLimit).toLongLong(&limitOK);
        // The range is checked before narrowing, because 70000 would otherwise wrap to port 4464.
        // A missing, unreadable or too large port becomes 0.
        options.port = portOK && port <= 65535 ? static_cast<quint16>(port) : 0;
        options.workspaceID = parser.value(scriptWorkspace);
        options.cueID = parser.value(scriptCue);
        // Zero, negative and unreadable limits fall back to 60000 ms: "2500" gives 2500, "0" gives
        // 60000.
        options.timeLimit = std::chrono::milliseconds(limitOK && limit > 0 ? limit : 60000);
        QFile input;
        // Standard input is opened here and handed over unread, since it carries what the script
        // host needs. The host's result is the exit status.
        if (!input.open(stdin, QIODevice::ReadOnly)) {
            return 2;
        }
        return runScriptHost(options, input, stderr);
    }
    if (parser.isSet(makeExample)) {
        QString error;
        if (!writeExampleWorkspace(parser.value(makeExample), &error)) {
            std::fprintf(stderr, "tovra: could not write the example workspace: %s\n", error.toUtf8().constData());
            return 1;
        }
        return 0;
    }
    if (!parser.isSet(headless)) {
        // Workspace files or show options without --headless are refused instead of ignored, so
        // that a forgotten option does not look like a show that ran.
        if (!parser.positionalArguments().isEmpty() || parser.isSet(exitWhenFinished) || parser.isSet(goOnOpen) ||
            parser.isSet(openOlderWorkspaces)) {
            std::fprintf(stderr, "tovra: this build has no windows; use --headless to run workspaces\n");
            return 2;
        }
        return printIdentity();
    }

    // The show runner logs to standard error, or to the journal when it runs under it.
    TLog::useOutput(TLog::chooseOutput(true));
    // A collaboration client cannot remake cues of a class nobody registered.
    registerBuiltInCueClasses();
    // The registrations come before the runner is made, so the classes are known by the time a
    // workspace file is opened.
    registerAudioCueClasses();
    registerMicCueClasses();
    registerFadeCueClasses();
    registerTimecodeCueClasses();
    // The configuration keeps a pointer to this object. Being declared before the runner, it is
    // destroyed after it.
    QSettings settings;
    Tovra::initializeClass(settings, QStringLiteral(TOVRA_VERSION_STRING));
    Tovra::Config config;
    config.settings = &settings;
    config.version = QStringLiteral(TOVRA_VERSION_STRING);
    TovraServerSettings remote;
    // Pairs each option with the field it fills, so the three ports share one check. Values such
    // as "-1", "abc" and "65536" end the program with a message naming the option, while 0 is
    // accepted.
    for (const auto& [option, port] : {std::pair{&oscPort, &remote.oscPort}, std::pair{&oscReplyPort, &remote.udpReplyPort},
                                       std::pair{&plainTextPort, &remote.plainTextPort}}) {
        bool ok = false;
        const uint value = parser.value(*option).toUInt(&ok);
        if (!ok || value > 65535) {
            std::fprintf(stderr, "tovra: --%s needs a port number from 0 to 65535\n", option->names().first().toUtf8().constData());
            return 2;
        }
        *port = static_cast<quint16>(value);
    }
    // The listeners advertise themselves over Bonjour; TOVRA_NO_BONJOUR keeps a run (the
    // tests' runs among them) off the network's service lists.
    std::unique_ptr<TovraAvahiPublishing> publishing;
    // Only the presence of the variable counts, so setting it to an empty value also turns
    // publishing off.
    if (!qEnvironmentVariableIsSet("TOVRA_NO_BONJOUR")) {
        publishing = std::make_unique<TovraAvahiPublishing>();
        // A plain pointer: the object stays owned by main() and, declared before the runner,
        // outlives it.
        remote.bonjourPublishing = publishing.get();
    }
    // Assigned once the ports and the publishing are filled in, since the configuration takes what
    // the settings hold at this point.
    config.remoteControl = remote;
    TovraHeadlessRunner::Options options;
    options.workspaceFiles = parser.positionalArguments();
    options.exitWhenFinished = parser.isSet(exitWhenFinished);
    // Audio devices are those of the JACK server; with none running the show runs silent
    // and picks the devices up when a server starts.
    OrvAudioDevice::setBackend(std::make_shared<OrvJackAudioBackend>());
    // These process-wide hooks are put in place before the runner exists, so that no workspace is
    // opened without them. The ones set to null at the end must not be used after that.
    AudioDeviceInputSource::installAsPatchInputs();
    OrvLTCInputs::setCurrent(std::make_shared<DeviceLTCInputs>());
    // The factories run when a reader is wanted, and each call makes a new one.
    Timeline::setLTCReaderFactory([] { return OrvAudioLTCReader::create(); });
    Timeline::setMTCReaderFactory([] { return std::make_shared<OrvMTCReader>(); });
    // The cue code knows only CueWorkspace, so the lookup casts to the document class to reach its
    // settings. Another kind of workspace gives null, which the users of the lookup have to
    // expect. The two lookups after it work the same way.
    AudioCueOutputSettingsLookup::installOverSettings([](const CueWorkspace& workspace) {
        const auto* owner = dynamic_cast<const Workspace*>(&workspace);
        return owner != nullptr ? owner->sharedAudioCueSettings() : nullptr;
    });
    MicCueInputSettingsLookup::set([](const CueWorkspace& workspace) {
        const auto* owner = dynamic_cast<const Workspace*>(&workspace);
        return owner != nullptr ? owner->sharedMicCueSettings() : nullptr;
    });
    AudioMapSettingsLookup::set([](const CueWorkspace& workspace) -> AudioMapSettingsPtr {
        const auto* owner = dynamic_cast<const Workspace*>(&workspace);
        return owner != nullptr ? owner->sharedAudioMapSettings() : nullptr;
    });
    GroupCueTimecodeSources::setCurrent(std::make_shared<OrvTimecodeSyncSources>());
    // A timecode cue plays through the patches of its own workspace.
    TimecodeCue::setPatchesLookup([](CueWorkspace& workspace) -> std::shared_ptr<TimecodeCuePatches> {
        // Each lookup makes a new patches object over the settings of the workspace that was
        // passed in, so nothing is shared between workspaces through this hook.
        auto* document = dynamic_cast<Workspace*>(&workspace);
        return document ? std::make_shared<TimecodeCueAudioPatches>(document->audioCueSettings()) : nullptr;
    });
    options.goOnOpen = parser.isSet(goOnOpen);
    options.openOlderWorkspaces = parser.isSet(openOlderWorkspaces);
    // Both structures are moved from here, so every option has to be filled in above this line and
    // neither may be read below it.
    TovraHeadlessRunner runner(std::move(config), std::move(options));
    RunnerScriptApplication scripts(runner.application());
    ScriptHostLauncher separateProcesses;
    // Shared between main() and ScriptCue, so both references have to be dropped at the end. It
    // holds a plain pointer to the script application declared above.
    auto engine = std::make_shared<TovraScriptEngine>(&scripts);
    engine->setLauncher(separateProcesses.launcher());
    ScriptCue::setRunner(engine);
    // Blocks for the length of the show. The status is kept while the hooks are taken down and is
    // returned last.
    const int status = runner.exec();
    // The engine refers to the application, which goes with the runner, and to the
    // launcher, which goes first.
    ScriptCue::setRunner(nullptr);
    // The runner still exists here and is destroyed when main() returns, so its teardown finds
    // these lookups already cleared.
    AudioCueOutputSettingsLookup::set(nullptr);
    MicCueInputSettingsLookup::set(nullptr);
    AudioMapSettingsLookup::set(nullptr);
    // ScriptCue has given up its reference above. This drops the one held by main() while the
    // script application and the launcher are still alive.
    engine.reset();
    TimecodeCue::setPatchesLookup(nullptr);
    GroupCueTimecodeSources::setCurrent(nullptr);
    OrvAudioDevice::setBackend(nullptr);
    // Comes after the takedown, so that messages logged during it are written out too.
    TLog::flush();
    return status;
}
