#pragma once

#include "audio/engine/OrvAudioBackend.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QTimer;
struct _jack_client;
struct _jack_port;

// Devices of a JACK server (jackd2, or PipeWire's JACK layer). One client for the whole
// process, named "Tovra", with one process callback that renders every started device
// in turn, so a start on frame F lands on F on every device. A device is the group of
// physical ports of one foreign client; its output channels are that client's physical
// input ports in order, its input channels that client's physical output ports. A
// device's inputs are captured through ports of our own connected from those, handed
// over in each cycle before anything renders.
//
// Never starts a server. A control thread opens the client, and after the server is
// lost or before one appears retries with back-off, then registers and reconnects our
// ports. Hot-plug and server changes are only flagged by the server's threads; a
// main-thread timer re-lists the ports and reports the changes.
class OrvJackAudioBackend : public OrvAudioBackend {
public:
    struct Options {
        QString clientName = QStringLiteral("Tovra");
        // The server to use; empty for the default one (JACK_DEFAULT_SERVER).
        QString serverName;
        int pollIntervalMs = 200;
        int retryMinMs = 250;
        int retryMaxMs = 2000;
    };

    OrvJackAudioBackend();
    explicit OrvJackAudioBackend(Options options);
    ~OrvJackAudioBackend() override;
    OrvJackAudioBackend(const OrvJackAudioBackend&) = delete;
    OrvJackAudioBackend& operator=(const OrvJackAudioBackend&) = delete;

    QList<OrvAudioDeviceInfo> devices() const override;
    bool startDevice(std::uint32_t deviceID, OrvAudioBackendClient* client, QString* error) override;
    void stopDevice(OrvAudioBackendClient* client) override;
    bool startCapture(std::uint32_t deviceID, OrvAudioCaptureClient* client, QString* error) override;
    void stopCapture(OrvAudioCaptureClient* client) override;
    bool setBufferSizeInFrames(std::uint32_t deviceID, std::uint32_t frames) override;
    bool isServerRunning() const override { return m_serverRunning.load(); }

    // Main thread: re-lists the server's ports now and reports changes (the timer does
    // this whenever the server flagged a change).
    void refresh();

    // The full names of our own output ports, and of our own capture (input) ports, for
    // diagnostics and tests.
    QStringList ownPortNames() const;
    QStringList ownCapturePortNames() const;
    // Process cycles rendered, and cycles that could not take the device list.
    std::uint64_t cycleCount() const { return m_cycles.load(); }

    // The unique ID of a device from its client name and first port alias.
    static QString uidFor(const QString& clientName, const QString& firstAlias);

private:
    struct Group;
    struct Started;
    struct Parked;
    struct RenderList;

    void controlLoop();
    bool openClient();
    void closeClient();
    std::vector<Group> listGroups() const;
    void registerPorts(Started& started);
    void unregisterPorts(const std::vector<_jack_port*>& ports);
    void connectPorts(const Started& started, const std::vector<Group>& groups);
    bool startStarted(std::uint32_t deviceID, OrvAudioBackendClient* client, OrvAudioCaptureClient* captureClient,
                      QString* error);
    void stopStarted(const void* client);
    QStringList portNames(bool capture) const;
    void publishRenderList();
    void retire(RenderList* list);
    void processCycle(std::uint32_t frames);
    void poll();

    friend struct OrvJackCallbacks;

    Options m_options;

    // The client and everything registered on it; main and control thread.
    mutable std::recursive_mutex m_clientMutex;
    std::atomic<_jack_client*> m_client{nullptr};
    std::vector<std::unique_ptr<Started>> m_started;
    // Ports of stopped devices, kept (and silenced) so a device that starts again has the
    // same ports with every connection made to them.
    std::vector<Parked> m_parked;
    std::uint32_t m_portSerial = 0;

    // Read by the process thread without locks; replaced by pointer swap.
    std::atomic<RenderList*> m_renderList{nullptr};
    std::atomic<std::uint64_t> m_cycleSequence{0};
    std::atomic<std::uint64_t> m_cycles{0};
    std::uint64_t m_frame64 = 0;
    std::uint32_t m_lastFrame32 = 0;
    bool m_haveFrame = false;
    double m_hostOffsetNs = 0;
    bool m_haveOffset = false;
    bool m_offsetIsClean = false;

    // Flags set by the server's threads, read by the main-thread timer.
    std::atomic<bool> m_portsChanged{true};
    std::atomic<bool> m_streamsChanged{false};
    std::atomic<std::uint32_t> m_knownBufferFrames{0};
    std::atomic<bool> m_latencyChanged{false};
    std::atomic<std::uint64_t> m_xruns{0};
    std::atomic<bool> m_serverRunning{false};
    std::atomic<bool> m_shutdown{false};
    std::atomic<int> m_serverEvents{0};  // bit 0 lost, bit 1 returned
    bool m_reportedNoServer = false;

    // The device list as last reported, main thread.
    QList<OrvAudioDeviceInfo> m_devices;
    mutable std::mutex m_devicesMutex;
    QHash<QString, std::uint32_t> m_idForUID;
    std::uint32_t m_nextID = 1;

    std::thread m_control;
    std::mutex m_controlMutex;
    std::condition_variable m_controlWake;
    bool m_stopControl = false;
    std::unique_ptr<QTimer> m_timer;
};
