/*
 * Offers the physical ports of a JACK server as audio devices and renders or captures through
 * ports of its own. A control thread opens the client, notices the server's death and retries.
 * JACK's callbacks mostly just set atomic flags, which a timer turns into a fresh device list and
 * events. The process thread works from an immutable-by-convention render list that is replaced by
 * pointer swap, while m_clientMutex guards the client and the started and parked devices. Started
 * devices outlast the server: their ports are registered and connected again when a server
 * returns.
 */
#include "audio/engine/OrvJackAudioBackend.h"

#include "audio/engine/OrvRenderThread.h"

#include "core/OrvHostClock.h"
#include "log/TLog.h"

#include <jack/jack.h>

#include <QRegularExpression>
#include <QTimer>

#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

// One device as the server shows it: its info and the ports our channels connect to.
struct OrvJackAudioBackend::Group {
    // listGroups leaves the deviceID unset; refresh assigns it from the uid.
    OrvAudioDeviceInfo info;
    QString clientName;
    QStringList playbackPorts;  // physical input ports: our output channels, in order
    QStringList capturePorts;   // physical output ports: our input channels, in order
};

// A device that renders: its client and our ports for its channels.
struct OrvJackAudioBackend::Started {
    // The ID names the device in StreamsChanged events, while the uid finds its group again in
    // each new listing.
    std::uint32_t deviceID = 0;
    QString uid;
    OrvAudioBackendClient* client = nullptr;
    // Set instead of the client for a device whose inputs are captured.
    OrvAudioCaptureClient* captureClient = nullptr;
    // At most 128. The ports vector has this many entries, with null where no server is connected
    // or the server refused the port.
    std::uint32_t channels = 0;
    QString portPrefix;
    std::vector<jack_port_t*> ports;

    // One of the two client pointers is set, and its address is the key by which stopStarted finds
    // the entry.
    const void* owner() const
    {
        return captureClient != nullptr ? static_cast<const void*>(captureClient) : static_cast<const void*>(client);
    }
};

// The ports a stopped device leaves: while the client lives, nothing else is registered in
// their place, and a start of that device takes them back.
struct OrvJackAudioBackend::Parked {
    // The uid and the direction together identify a parked entry, since one device can be rendered
    // to and captured from at the same time.
    QString uid;
    bool capture = false;
    QString portPrefix;
    std::vector<jack_port_t*> ports;
};

// What the process thread renders, published by pointer swap and never changed after.
struct OrvJackAudioBackend::RenderList {
    struct Entry {
        OrvAudioBackendClient* client = nullptr;
        OrvAudioCaptureClient* captureClient = nullptr;
        std::vector<jack_port_t*> ports;
        // Wraps the port buffers each cycle.
        std::vector<AudioBuffer> records;
        // Points into the storage of records, so the two have to stay together.
        AudioBufferList buffers;
    };
    std::vector<Entry> entries;
    // Parked output ports: a port nobody writes would repeat its last cycle for ever.
    std::vector<jack_port_t*> silent;
};

// The server's callbacks. Only the process callback renders; the others set flags.
struct OrvJackCallbacks {
    // JACK drops a client whose process callback returns a non-zero value, so failures inside a
    // cycle are not passed on here.
    static int process(jack_nframes_t frames, void* self)
    {
        static_cast<OrvJackAudioBackend*>(self)->processCycle(frames);
        return 0;
    }
    // The floating-point control register belongs to a thread, so it has to be set on the thread
    // JACK renders with, not on the one that opens the client.
    static void threadInit(void*)
    {
        // Flush denormals to zero: decaying tails must not slow the render thread down.
        _mm_setcsr(_mm_getcsr() | 0x8040);
    }
    static void shutdown(jack_status_t, const char*, void* self)
    {
        auto* backend = static_cast<OrvJackAudioBackend*>(self);
        {
            // Under the control thread's lock, so the news cannot fall between its check
            // and its wait (it never holds that lock while it calls the library).
            const std::lock_guard lock(backend->m_controlMutex);
            // Only the flag is set here; the control thread does the closing, since a client must
            // not be closed from within its own callback.
            backend->m_shutdown.store(true);
        }
        backend->m_controlWake.notify_all();
    }
    static void portRegistration(jack_port_id_t, int, void* self)
    {
        // The new listing is left to the next poll, which keeps calls into the library out of the
        // notification callback. A burst of ports appearing together costs one refresh.
        static_cast<OrvJackAudioBackend*>(self)->m_portsChanged.store(true);
    }
    static void clientRegistration(const char*, int, void* self)
    {
        static_cast<OrvJackAudioBackend*>(self)->m_portsChanged.store(true);
    }
    // The server also calls this as a client comes up, with the size it already has: only
    // a size that differs from the one known changes the streams.
    static int bufferSize(jack_nframes_t frames, void* self)
    {
        auto* backend = static_cast<OrvJackAudioBackend*>(self);
        if (backend->m_knownBufferFrames.exchange(frames) != frames) {
            backend->m_streamsChanged.store(true);
        }
        return 0;
    }
    static void latency(jack_latency_callback_mode_t, void* self)
    {
        static_cast<OrvJackAudioBackend*>(self)->m_latencyChanged.store(true);
    }
    static int xrun(void* self)
    {
        static_cast<OrvJackAudioBackend*>(self)->m_xruns.fetch_add(1);
        return 0;
    }
    // JACK's default handlers print to the terminal, which every failed reconnect would otherwise
    // do.
    static void silent(const char*) {}
};

namespace {

// These are bits of one mask, combined with fetch_or, so a loss and a return between two polls are
// both kept.
constexpr int serverLostEvent = 1;
constexpr int serverReturnedEvent = 2;

// A colon separates client and port in a JACK name, so it may not appear inside the port part.
// "USB: Audio (2)" becomes "USB_ Audio _2_". The cut to 64 characters leaves room for the serial
// number and channel suffix that are added later.
QString sanitizedPortName(QString name)
{
    static const QRegularExpression unwanted(QStringLiteral("[^A-Za-z0-9_ .-]"));
    name.replace(unwanted, QStringLiteral("_"));
    return name.left(64);
}

}  // namespace

// Builds an ID that does not depend on the client name where an alias allows it. The jackd alias
// below gives "jack:hw:USB", because the greedy group runs up to the last colon. A path ending in
// ":playback_1" loses that ending. Without a usable alias the client name has to serve.
QString OrvJackAudioBackend::uidFor(const QString& clientName, const QString& firstAlias)
{
    // jackd: "alsa_pcm:hw:USB:in1" names the card between the driver and the port.
    static const QRegularExpression jackdAlias(QStringLiteral("^[A-Za-z0-9]+_pcm:(.+):[^:]+$"));
    // PipeWire: its object path followed by ":<prefix>_<n>".
    static const QRegularExpression trailingPort(QStringLiteral(":[^:_]+_[^:]+$"));
    if (!firstAlias.isEmpty()) {
        const auto match = jackdAlias.match(firstAlias);
        if (match.hasMatch()) {
            return QStringLiteral("jack:") + match.captured(1);
        }
        QString path = firstAlias;
        path.remove(trailingPort);
        if (!path.isEmpty()) {
            return QStringLiteral("jack:") + path;
        }
    }
    return QStringLiteral("jack:") + clientName;
}

OrvJackAudioBackend::OrvJackAudioBackend() : OrvJackAudioBackend(Options{}) {}

OrvJackAudioBackend::OrvJackAudioBackend(Options options) : m_options(std::move(options))
{
    // Under PipeWire's JACK layer the port aliases (which the stable device IDs come
    // from) are filled only on request.
    if (!qEnvironmentVariableIsSet("PIPEWIRE_PROPS")) {
        qputenv("PIPEWIRE_PROPS", "{ jack.fill-aliases = true }");
    }
    // These handlers are global to the process, not tied to a client, and are set before the
    // control thread makes its first attempt to connect.
    jack_set_error_function(&OrvJackCallbacks::silent);
    jack_set_info_function(&OrvJackCallbacks::silent);
    // The timer fires in the event loop of the constructing thread, so poll and the events it
    // sends run there.
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(m_options.pollIntervalMs);
    m_timer->callOnTimeout([this] { poll(); });
    m_timer->start();
    // Started last, since the thread may open a client and use the members right away.
    m_control = std::thread([this] { controlLoop(); });
}

OrvJackAudioBackend::~OrvJackAudioBackend()
{
    // Goes first so that no poll starts while the rest is being taken down.
    m_timer.reset();
    {
        // Set under the lock, so the control thread cannot miss it between testing its condition
        // and going to sleep.
        const std::lock_guard lock(m_controlMutex);
        m_stopControl = true;
    }
    m_controlWake.notify_all();
    m_control.join();
    // After the join no other thread can open a client again, so this is the final close.
    closeClient();
    // closeClient returns early when there is no client, yet a device started without a server has
    // still published a list. This frees that one.
    delete m_renderList.exchange(nullptr);
}

// ---------------------------------------------------------------- the client

void OrvJackAudioBackend::controlLoop()
{
    // The wait doubles after each failed attempt up to the maximum and falls back to the minimum
    // after a success or a loss. With limits of 100 and 350 ms the waits are 100, 200, 350, 350.
    int waitMs = m_options.retryMinMs;
    std::unique_lock lock(m_controlMutex);
    while (!m_stopControl) {
        // Tested before the connection, because after the server's death m_client still holds the
        // dead client until closeClient takes it out.
        if (m_shutdown.exchange(false)) {
            lock.unlock();
            closeClient();
            {
                // The loss is reported once; the failing reconnects that follow say nothing.
                const std::lock_guard clientLock(m_clientMutex);
                // It also makes the next successful openClient send the returned event.
                m_reportedNoServer = true;
            }
            m_serverRunning.store(false);
            m_serverEvents.fetch_or(serverLostEvent);
            m_portsChanged.store(true);
            lock.lock();
            waitMs = m_options.retryMinMs;
            continue;
        }
        bool connected = false;
        {
            const std::lock_guard clientLock(m_clientMutex);
            connected = m_client != nullptr;
        }
        if (!connected) {
            lock.unlock();
            const bool opened = openClient();
            lock.lock();
            if (opened) {
                waitMs = m_options.retryMinMs;
                // Goes round again instead of sleeping at once, since the new server may have shut
                // down while the lock was released.
                continue;
            }
            // Ends early on a stop or a shutdown, so the destructor does not have to sit out a
            // long retry interval.
            m_controlWake.wait_for(lock, std::chrono::milliseconds(waitMs),
                                   [this] { return m_stopControl || m_shutdown.load(); });
            waitMs = std::min(waitMs * 2, m_options.retryMaxMs);
            continue;
        }
        m_controlWake.wait(lock, [this] { return m_stopControl || m_shutdown.load(); });
    }
}

bool OrvJackAudioBackend::openClient()
{
    jack_status_t status{};
    const QByteArray clientName = m_options.clientName.toUtf8();
    const QByteArray serverName = m_options.serverName.toUtf8();
    // Opened without the client lock: a server that does not answer keeps only this
    // thread waiting, never the main thread's device listing behind it.
    jack_client_t* client = nullptr;
    // JackNoStartServer keeps the library from launching a server of its own. The server name is
    // an extra argument that the library reads only when JackServerName is among the options.
    if (serverName.isEmpty()) {
        client = jack_client_open(clientName.constData(), JackNoStartServer, &status);
    } else {
        client = jack_client_open(clientName.constData(), jack_options_t(JackNoStartServer | JackServerName), &status,
                                  serverName.constData());
    }
    const std::lock_guard lock(m_clientMutex);
    if (client == nullptr) {
        if (!m_reportedNoServer) {
            m_reportedNoServer = true;
            TLog::error(QStringLiteral("No JACK audio server is running%1: Tovra runs without audio devices and picks "
                                       "them up when a server starts.")
                            .arg(serverName.isEmpty() ? QString() : QStringLiteral(" (\"%1\")").arg(m_options.serverName)));
        }
        return false;
    }
    // JACK wants its callbacks installed before the client is activated.
    jack_set_process_callback(client, &OrvJackCallbacks::process, this);
    jack_set_thread_init_callback(client, &OrvJackCallbacks::threadInit, this);
    jack_on_info_shutdown(client, &OrvJackCallbacks::shutdown, this);
    jack_set_port_registration_callback(client, &OrvJackCallbacks::portRegistration, this);
    jack_set_client_registration_callback(client, &OrvJackCallbacks::clientRegistration, this);
    jack_set_buffer_size_callback(client, &OrvJackCallbacks::bufferSize, this);
    jack_set_latency_callback(client, &OrvJackCallbacks::latency, this);
    jack_set_xrun_callback(client, &OrvJackCallbacks::xrun, this);
    // Stored before activation, so the bufferSize call that reports this same size is not taken
    // for a change.
    m_knownBufferFrames.store(jack_get_buffer_size(client));
    // Has to be set before registerPorts, listGroups and connectPorts, which do nothing without a
    // client.
    m_client = client;
    // Frame count and clock offset belong to one server, so they start afresh. Plain fields are
    // enough, as the process callback does not run before jack_activate.
    m_haveFrame = false;
    m_haveOffset = false;
    for (const auto& started : m_started) {
        registerPorts(*started);
    }
    // Published before activation so that the first cycle already finds the devices and their
    // ports.
    publishRenderList();
    if (jack_activate(client) != 0) {
        TLog::error(QStringLiteral("Error: the JACK server refused to activate the Tovra client"));
        closeClient();
        return false;
    }
    // Connections come after activation, because JACK refuses to connect the ports of an inactive
    // client.
    const std::vector<Group> groups = listGroups();
    for (const auto& started : m_started) {
        connectPorts(*started, groups);
    }
    const bool wasReported = m_reportedNoServer;
    m_reportedNoServer = false;
    m_serverRunning.store(true);
    m_portsChanged.store(true);
    // A first connection that succeeds at once with no device started is no return, so it sends no
    // event.
    if (wasReported || !m_started.empty()) {
        m_serverEvents.fetch_or(serverReturnedEvent);
    }
    return true;
}

void OrvJackAudioBackend::closeClient()
{
    // The library is called without the client lock: once its server has died it can take
    // long to let go of a client, and the main thread's device listing must not wait for it.
    jack_client_t* client = nullptr;
    {
        const std::lock_guard lock(m_clientMutex);
        // Taking the pointer out under the lock means that methods which lock from here on see no
        // client.
        client = m_client.exchange(nullptr);
    }
    if (client == nullptr) {
        return;
    }
    // Deactivating stops the callbacks; the ports die with the client.
    jack_deactivate(client);
    {
        const std::lock_guard lock(m_clientMutex);
        for (const auto& started : m_started) {
            // The port handles die with the client. The nulls keep the channel count and make
            // registerPorts create every port anew for the next server.
            started->ports.assign(started->channels, nullptr);
        }
        // Parked ports are gone as well, so a later start of such a device gets a new prefix.
        m_parked.clear();
        retire(m_renderList.exchange(nullptr));
    }
    jack_client_close(client);
}

// ---------------------------------------------------------------- listing

std::vector<OrvJackAudioBackend::Group> OrvJackAudioBackend::listGroups() const
{
    // openClient and startStarted call this with the lock already held, so m_clientMutex has to be
    // recursive.
    const std::lock_guard lock(m_clientMutex);
    std::vector<Group> groups;
    if (m_client == nullptr) {
        return groups;
    }
    const char** names = jack_get_ports(m_client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical);
    if (names == nullptr) {
        return groups;
    }
    const int nameSize = jack_port_name_size();
    // JACK requires alias buffers of at least jack_port_name_size() bytes.
    std::vector<char> first(static_cast<std::size_t>(nameSize));
    std::vector<char> second(static_cast<std::size_t>(nameSize));
    const double rate = jack_get_sample_rate(m_client);
    const std::uint32_t bufferFrames = jack_get_buffer_size(m_client);
    for (const char** name = names; *name != nullptr; ++name) {
        jack_port_t* port = jack_port_by_name(m_client, *name);
        if (port == nullptr) {
            continue;
        }
        const QString fullName = QString::fromUtf8(*name);
        // "system:playback_1" belongs to client "system"; the physical ports of one client
        // together form one device.
        const QString clientName = fullName.section(QLatin1Char(':'), 0, 0);
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& known) { return known.clientName == clientName; });
        if (group == groups.end()) {
            Group fresh;
            fresh.clientName = clientName;
            char* aliases[2] = {first.data(), second.data()};
            const int count = jack_port_get_aliases(port, aliases);
            // The alias of the first port listed decides the uid for the whole group; later ports
            // only add channels.
            fresh.info.uid = uidFor(clientName, count > 0 ? QString::fromUtf8(first.data()) : QString());
            fresh.info.name = clientName;
            fresh.info.manufacturer = QStringLiteral("JACK");
            fresh.info.modelUID = fresh.info.uid;
            fresh.info.nominalSampleRate = rate;
            // JACK has one buffer size for the whole server, so each device reports the current
            // size as its minimum and its maximum too.
            fresh.info.bufferSizeInFrames = bufferFrames;
            fresh.info.minBufferSizeInFrames = bufferFrames;
            fresh.info.maxBufferSizeInFrames = bufferFrames;
            groups.push_back(fresh);
            group = groups.end() - 1;
        }
        const int flags = jack_port_flags(port);
        jack_latency_range_t range{};
        // JACK names directions from the port's own side: a physical port that is an input accepts
        // audio and is therefore playback.
        if ((flags & JackPortIsInput) != 0) {
            group->playbackPorts.append(fullName);
            ++group->info.outputChannels;
            jack_port_get_latency_range(port, JackPlaybackLatency, &range);
            // The largest latency among the ports stands for the device: ports with 256 and 512
            // frames give 512.
            group->info.outputSafetyOffset = std::max(group->info.outputSafetyOffset, range.max);
        } else {
            group->capturePorts.append(fullName);
            ++group->info.inputChannels;
            jack_port_get_latency_range(port, JackCaptureLatency, &range);
            group->info.inputSafetyOffset = std::max(group->info.inputSafetyOffset, range.max);
        }
    }
    // The array of names belongs to the caller and has to be released with JACK's own function.
    jack_free(names);
    return groups;
}

QList<OrvAudioDeviceInfo> OrvJackAudioBackend::devices() const
{
    // A mutex of its own keeps readers of the list independent of the client lock and of calls
    // into the library.
    const std::lock_guard lock(m_devicesMutex);
    return m_devices;
}

void OrvJackAudioBackend::poll()
{
    // Each flag is cleared as it is read and before the refresh, so a callback that arrives during
    // the work below is picked up by the next poll.
    const int events = m_serverEvents.exchange(0);
    bool streams = m_streamsChanged.exchange(false);
    const bool latency = m_latencyChanged.exchange(false);
    // m_portsChanged stands first because the later operands are skipped once one is true; its
    // exchange has to run on each poll to clear it.
    if (m_portsChanged.exchange(false) || latency || streams || events != 0) {
        const std::uint32_t before = m_devices.isEmpty() ? 0 : m_devices.first().bufferSizeInFrames;
        refresh();
        const std::uint32_t after = m_devices.isEmpty() ? 0 : m_devices.first().bufferSizeInFrames;
        // Catches a new size that came with a new client, for which openClient stores the size
        // without setting the flag. An empty list counts as 0 and is not taken as a change, while
        // 256 before and 512 after is.
        streams = streams || (before != 0 && after != 0 && before != after);
    }
    // With both bits set, the loss is told before the return.
    if ((events & serverLostEvent) != 0) {
        notify(OrvAudioHardwareEvent::ServerLost);
    }
    if ((events & serverReturnedEvent) != 0) {
        notify(OrvAudioHardwareEvent::ServerReturned);
    }
    if (streams) {
        // The IDs are gathered under the lock and notified after it is released, so a handler does
        // not run while it is held. A device that both plays and captures is listed once.
        std::vector<std::uint32_t> ids;
        {
            const std::lock_guard lock(m_clientMutex);
            for (const auto& started : m_started) {
                if (std::find(ids.begin(), ids.end(), started->deviceID) == ids.end()) {
                    ids.push_back(started->deviceID);
                }
            }
        }
        for (const std::uint32_t id : ids) {
            notify(OrvAudioHardwareEvent::StreamsChanged, id);
        }
    }
}

void OrvJackAudioBackend::refresh()
{
    const std::vector<Group> groups = listGroups();
    QList<OrvAudioDeviceInfo> fresh;
    for (const Group& group : groups) {
        OrvAudioDeviceInfo info = group.info;
        // An ID stays with its uid for the life of this backend, so a device that is unplugged and
        // comes back has the same number.
        auto id = m_idForUID.constFind(info.uid);
        if (id == m_idForUID.constEnd()) {
            id = m_idForUID.insert(info.uid, m_nextID++);
        }
        info.deviceID = id.value();
        fresh.append(info);
    }
    bool changed = false;
    {
        const std::lock_guard lock(m_devicesMutex);
        changed = fresh.size() != m_devices.size();
        // Compares position by position, so a mere change of order counts as well. Safety offsets
        // are not compared: new ones are stored below but send no event.
        for (qsizetype i = 0; !changed && i < fresh.size(); ++i) {
            const OrvAudioDeviceInfo& a = fresh[i];
            const OrvAudioDeviceInfo& b = m_devices[i];
            changed = a.uid != b.uid || a.name != b.name || a.outputChannels != b.outputChannels
                      || a.inputChannels != b.inputChannels || a.nominalSampleRate != b.nominalSampleRate
                      || a.bufferSizeInFrames != b.bufferSizeInFrames;
        }
        m_devices = fresh;
    }
    // A device that came back gets our ports connected again.
    {
        const std::lock_guard lock(m_clientMutex);
        for (const auto& started : m_started) {
            // Cheap to repeat on every refresh, since links that already exist are skipped.
            connectPorts(*started, groups);
        }
    }
    // Sent after the blocks above have released their locks and the new list is in place, so a
    // handler that asks for the devices gets the new ones.
    if (changed) {
        notify(OrvAudioHardwareEvent::DeviceListChanged);
    }
}

// ---------------------------------------------------------------- devices

void OrvJackAudioBackend::registerPorts(Started& started)
{
    // Keeps ports taken back from a parked entry and adds null places for channels that have none
    // yet.
    started.ports.resize(started.channels, nullptr);
    // Without a server the places stay null, and openClient calls this again once it has a client.
    if (m_client == nullptr) {
        return;
    }
    const bool capture = started.captureClient != nullptr;
    for (std::uint32_t k = 0; k < started.channels; ++k) {
        if (started.ports[k] != nullptr) {
            continue;  // taken back from the device's last start
        }
        // For the prefix "USB 3" the first channel becomes "USB 3 out1", or "USB 3 in1" when
        // capturing.
        const QByteArray name =
            QStringLiteral("%1 %2%3").arg(started.portPrefix, capture ? QStringLiteral("in") : QStringLiteral("out")).arg(k + 1).toUtf8();
        // Seen from our side a captured device is read through an input port and a played one is
        // written through an output port.
        started.ports[k] = jack_port_register(m_client, name.constData(), JACK_DEFAULT_AUDIO_TYPE,
                                              capture ? JackPortIsInput : JackPortIsOutput, 0);
        // The place stays null and the other channels carry on; rendering then passes a buffer
        // without data for this channel.
        if (started.ports[k] == nullptr) {
            TLog::error(QStringLiteral("Error: the JACK server refused the port %1").arg(QString::fromUtf8(name)));
        }
    }
}

void OrvJackAudioBackend::connectPorts(const Started& started, const std::vector<Group>& groups)
{
    if (m_client == nullptr) {
        return;
    }
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [&](const Group& known) { return known.info.uid == started.uid; });
    if (group == groups.end()) {
        return;  // the device is away; our ports stay and reconnect when it returns
    }
    const bool capture = started.captureClient != nullptr;
    const QStringList& physical = capture ? group->capturePorts : group->playbackPorts;
    // Pairs channels by position as far as both sides reach: 2 of our ports against 8 physical
    // ones make 2 links.
    for (std::uint32_t k = 0; k < started.channels && k < std::uint32_t(physical.size()); ++k) {
        if (started.ports[k] == nullptr) {
            continue;
        }
        const QByteArray target = physical[qsizetype(k)].toUtf8();
        if (jack_port_connected_to(started.ports[k], target.constData()) != 0) {
            continue;
        }
        // jack_connect takes the source first and the destination second, so the order turns round
        // with the direction.
        if (capture) {
            jack_connect(m_client, target.constData(), jack_port_name(started.ports[k]));
        } else {
            jack_connect(m_client, jack_port_name(started.ports[k]), target.constData());
        }
    }
}

bool OrvJackAudioBackend::startDevice(std::uint32_t deviceID, OrvAudioBackendClient* client, QString* error)
{
    return startStarted(deviceID, client, nullptr, error);
}

bool OrvJackAudioBackend::startCapture(std::uint32_t deviceID, OrvAudioCaptureClient* client, QString* error)
{
    return startStarted(deviceID, nullptr, client, error);
}

// Common path for both directions; the caller passes one client and null for the other. It also
// works while no server is connected, as long as the device is still listed: the entry is kept
// with null ports until openClient registers them.
bool OrvJackAudioBackend::startStarted(std::uint32_t deviceID, OrvAudioBackendClient* client,
                                       OrvAudioCaptureClient* captureClient, QString* error)
{
    const auto known = deviceInfo(deviceID);
    const bool capture = captureClient != nullptr;
    if (!known || (capture && known->inputChannels == 0)) {
        if (error != nullptr) {
            *error = known ? QStringLiteral("the device has no inputs") : QStringLiteral("the JACK server has no such device");
        }
        return false;
    }
    // A client has at most one entry, so a second start replaces the first. This parks its ports,
    // which the search below can take back at once when the device is the same.
    stopStarted(capture ? static_cast<const void*>(captureClient) : static_cast<const void*>(client));
    const std::lock_guard lock(m_clientMutex);
    auto started = std::make_unique<Started>();
    started->deviceID = deviceID;
    started->uid = known->uid;
    started->client = client;
    started->captureClient = captureClient;
    started->channels = std::min<std::uint32_t>(capture ? known->inputChannels : known->outputChannels, 128);
    std::vector<jack_port_t*> surplus;
    const auto parked = std::find_if(m_parked.begin(), m_parked.end(), [&](const Parked& entry) {
        return entry.uid == started->uid && entry.capture == capture;
    });
    if (parked != m_parked.end()) {
        started->portPrefix = parked->portPrefix;
        started->ports = std::move(parked->ports);
        if (started->ports.size() > started->channels) {
            // If 8 ports were parked and the device now has 2 channels, the last 6 are surplus.
            surplus.assign(started->ports.begin() + started->channels, started->ports.end());
            started->ports.resize(started->channels);
        }
        m_parked.erase(parked);
    } else {
        // The serial number keeps port names apart when two devices share a name or one device is
        // started by two clients.
        started->portPrefix = QStringLiteral("%1 %2").arg(sanitizedPortName(known->name)).arg(++m_portSerial);
    }
    registerPorts(*started);
    connectPorts(*started, listGroups());
    m_started.push_back(std::move(started));
    // Takes the surplus ports off the silent list and puts the new entry in; the old list is
    // retired before this returns.
    publishRenderList();
    // Only once no cycle can still be silencing them.
    unregisterPorts(surplus);
    return true;
}

void OrvJackAudioBackend::stopDevice(OrvAudioBackendClient* client) { stopStarted(client); }

void OrvJackAudioBackend::stopCapture(OrvAudioCaptureClient* client) { stopStarted(client); }

void OrvJackAudioBackend::stopStarted(const void* client)
{
    const std::lock_guard lock(m_clientMutex);
    const auto found = std::find_if(m_started.begin(), m_started.end(),
                                    [client](const auto& started) { return started->owner() == client; });
    // Stopping a client that is not running is allowed and does nothing, which startStarted relies
    // on.
    if (found == m_started.end()) {
        return;
    }
    std::unique_ptr<Started> gone = std::move(*found);
    m_started.erase(found);
    // Without a server there are no live ports to keep.
    if (m_client != nullptr) {
        Parked parked{gone->uid, gone->captureClient != nullptr, gone->portPrefix, std::move(gone->ports)};
        // Refused ports leave nulls behind. They must not reach the silent list, whose ports the
        // process thread uses without a check.
        std::erase(parked.ports, nullptr);
        if (!parked.ports.empty()) {
            m_parked.push_back(std::move(parked));
        }
    }
    // No cycle calls the client once the new list is out.
    publishRenderList();
}

void OrvJackAudioBackend::unregisterPorts(const std::vector<jack_port_t*>& ports)
{
    if (m_client == nullptr) {
        return;
    }
    for (jack_port_t* port : ports) {
        if (port != nullptr) {
            jack_port_unregister(m_client, port);
        }
    }
}

bool OrvJackAudioBackend::setBufferSizeInFrames(std::uint32_t /*deviceID*/, std::uint32_t frames)
{
    const std::lock_guard lock(m_clientMutex);
    // The size belongs to the server, so the device ID plays no part. A size that really changes
    // comes back through the bufferSize callback and ends as StreamsChanged events from the next
    // poll.
    return m_client != nullptr && frames > 0 && jack_set_buffer_size(m_client, frames) == 0;
}

QStringList OrvJackAudioBackend::ownPortNames() const { return portNames(false); }

QStringList OrvJackAudioBackend::ownCapturePortNames() const { return portNames(true); }

QStringList OrvJackAudioBackend::portNames(bool capture) const
{
    const std::lock_guard lock(m_clientMutex);
    QStringList names;
    for (const auto& started : m_started) {
        // Parked ports are not included, since only started devices are walked.
        if ((started->captureClient != nullptr) != capture) {
            continue;
        }
        for (jack_port_t* port : started->ports) {
            if (port != nullptr) {
                names.append(QString::fromUtf8(jack_port_name(port)));
            }
        }
    }
    return names;
}

// ---------------------------------------------------------------- rendering

void OrvJackAudioBackend::publishRenderList()
{
    // Builds a complete new list for each change. The caller holds m_clientMutex, which keeps the
    // started and parked devices still while they are copied.
    auto* list = new RenderList;
    for (const auto& started : m_started) {
        RenderList::Entry entry;
        entry.client = started->client;
        entry.captureClient = started->captureClient;
        entry.ports = started->ports;
        // Allocated here so that the process thread only fills in the records and does not
        // allocate.
        entry.records.resize(entry.ports.size());
        list->entries.push_back(std::move(entry));
        RenderList::Entry& placed = list->entries.back();
        // Set once the entry is in its place. The pointer refers to the heap storage of records,
        // which a moved vector keeps.
        placed.buffers.buffers = placed.records.data();
        placed.buffers.bufferCount = placed.records.size();
    }
    for (const Parked& parked : m_parked) {
        // Parked input ports need no silence, because nothing is sent from them.
        if (!parked.capture) {
            list->silent.insert(list->silent.end(), parked.ports.begin(), parked.ports.end());
        }
    }
    // The swap comes before the wait inside retire: a cycle that begins afterwards can only load
    // the new list.
    retire(m_renderList.exchange(list));
}

// Frees a list the process thread may still be reading, once the cycle that could
// have picked it up has ended.
void OrvJackAudioBackend::retire(RenderList* list)
{
    if (list == nullptr) {
        return;
    }
    // The number is odd while a cycle runs. An even value means none is inside, so the old list
    // can go at once. At 7 the loop waits for any other value, since even a following cycle would
    // already use the new list.
    const std::uint64_t sequence = m_cycleSequence.load();
    if ((sequence & 1U) != 0) {
        // The wait is bounded so that a hanging cycle cannot block the caller for good; after 200
        // ms the list is left allocated.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (m_cycleSequence.load() == sequence) {
            if (std::chrono::steady_clock::now() > giveUp) {
                return;  // a stuck cycle: keep the list rather than free it under the thread
            }
            std::this_thread::yield();
        }
    }
    delete list;
}

void OrvJackAudioBackend::processCycle(std::uint32_t frames)
{
    const OrvRenderThread::Scope renderThread;
    // Has to come before the list is loaded: retire reads this number after its swap to learn
    // whether a cycle may hold the old list.
    m_cycleSequence.fetch_add(1);
    m_cycles.fetch_add(1, std::memory_order_relaxed);
    jack_client_t* client = m_client;

    jack_nframes_t currentFrames = 0;
    jack_time_t currentUsecs = 0;
    jack_time_t nextUsecs = 0;
    float periodUsecs = 0;
    // Falls back to the last frame time when the cycle times are unavailable or do not advance,
    // which would give a zero or negative frame duration. The period is then computed: 256 frames
    // at 48 kHz make 5333 microseconds.
    if (jack_get_cycle_times(client, &currentFrames, &currentUsecs, &nextUsecs, &periodUsecs) != 0
        || nextUsecs <= currentUsecs) {
        currentFrames = jack_last_frame_time(client);
        currentUsecs = jack_frames_to_time(client, currentFrames);
        nextUsecs = currentUsecs + static_cast<jack_time_t>(double(frames) * 1e6 / jack_get_sample_rate(client));
    }
    // The server counts frames in 32 bits (about 25 hours at 48 kHz): extend them.
    if (!m_haveFrame) {
        m_frame64 = currentFrames;
        m_haveFrame = true;
    } else {
        // The unsigned difference stays right across the wrap: from 4294967040 to 256 it is 512
        // frames.
        m_frame64 += static_cast<std::uint32_t>(currentFrames - m_lastFrame32);
    }
    m_lastFrame32 = currentFrames;

    // The server's clock and the host clock are different domains: keep a filtered offset.
    const std::uint64_t hostBefore = OrvHostClock::now();
    // Read between two host clock readings whose midpoint is taken as the same moment. JACK counts
    // microseconds, hence the factor 1000 to nanoseconds.
    const jack_time_t jackNow = jack_get_time();
    const std::uint64_t hostAfter = OrvHostClock::now();
    const double measured = (double(hostBefore) + double(hostAfter)) / 2 - double(jackNow) * 1000.0;
    // A reading the scheduler interrupted is off by up to half its window, which can be
    // milliseconds on a busy machine without real-time priority: such a reading only
    // stands in until a clean one comes, and never moves a clean offset.
    constexpr std::uint64_t cleanWindowNs = 20'000;
    const bool clean = hostAfter - hostBefore <= cleanWindowNs;
    // The first reading is taken whatever its quality, and the first clean one replaces it
    // outright instead of being blended in.
    if (!m_haveOffset || (!m_offsetIsClean && clean)) {
        m_hostOffsetNs = measured;
        m_haveOffset = true;
        m_offsetIsClean = clean;
    } else if (clean) {
        // Each clean reading moves the offset by a sixteenth of the difference, so one that is
        // 1600 ns off shifts it by 100 ns and the time stamps do not jump.
        m_hostOffsetNs += (measured - m_hostOffsetNs) / 16;
    }

    OrvAudioTimeStamp timeStamp;
    timeStamp.sampleTime = double(m_frame64);
    timeStamp.hostTime = static_cast<std::uint64_t>(std::llround(double(currentUsecs) * 1000.0 + m_hostOffsetNs));
    // Derived from the measured cycle length, not the nominal rate: 5333 microseconds over 256
    // frames give about 20832 ns per frame.
    timeStamp.hostNanosPerFrame = double(nextUsecs - currentUsecs) * 1000.0 / frames;

    RenderList* list = m_renderList.load();
    if (list != nullptr) {
        // Captures first, so that what plays a live input can have this cycle's frames.
        for (const bool capture : {true, false}) {
            for (RenderList::Entry& entry : list->entries) {
                if ((entry.captureClient != nullptr) != capture) {
                    continue;
                }
                for (std::size_t k = 0; k < entry.ports.size(); ++k) {
                    AudioBuffer& buffer = entry.records[k];
                    buffer.channelCount = 1;
                    // Asked for anew in every cycle, because JACK does not promise that a port's
                    // buffer stays at the same address.
                    buffer.data = entry.ports[k] != nullptr
                                      ? static_cast<float*>(jack_port_get_buffer(entry.ports[k], frames))
                                      : nullptr;
                    // A refused port shows up as a null buffer with a capacity of 0, so clients
                    // have to respect the capacity.
                    buffer.frameCapacity = buffer.data != nullptr ? frames : 0;
                }
                std::uint32_t flags = 0;
                if (capture) {
                    entry.captureClient->captured(&flags, &timeStamp, frames, &entry.buffers);
                    continue;
                }
                entry.client->renderNotify(&flags, &timeStamp, frames);
                // Cleared again so that flags set during the notification do not reach the render
                // call.
                flags = 0;
                entry.client->render(&flags, &timeStamp, frames, &entry.buffers);
            }
        }
        for (jack_port_t* port : list->silent) {
            std::memset(jack_port_get_buffer(port, frames), 0, sizeof(float) * frames);
        }
    }
    // Makes the number even again, which tells retire that the list is no longer in use; nothing
    // after this line may touch it.
    m_cycleSequence.fetch_add(1);
}
