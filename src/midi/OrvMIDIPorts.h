#pragma once

#include "midi/OrvMIDIMessage.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class RtMidiIn;
class RtMidiOut;

// MIDI ports on the JACK MIDI server through RtMidi. Each port is a JACK client of its
// own, named by the caller, on the server JACK_DEFAULT_SERVER names. Opening never
// starts a server: without one the open fails with the library's reason.

// An output port. Messages go out as soon as they are handed over (in the server's next
// cycle); callers keep their own timing.
class OrvMIDIOutputPort : public OrvMIDIDestination {
public:
    ~OrvMIDIOutputPort() override;

    // A port others connect to.
    static std::shared_ptr<OrvMIDIOutputPort> openVirtual(const QString& clientName, const QString& portName,
                                                          QString* error);
    // A port connected to the destination of that full name ("client:port").
    static std::shared_ptr<OrvMIDIOutputPort> openToDestination(const QString& clientName, const QString& destination,
                                                                QString* error);
    // The destinations there are now (full port names).
    static QStringList destinationNames(const QString& clientName);

    void send(const OrvMIDIMessage& message) override;
    QStringView description() const override { return m_description; }

private:
    OrvMIDIOutputPort() = default;
    std::unique_ptr<RtMidiOut> m_out;
    QString m_description;
};

// An input port. The handler is called on the library's thread with each message and
// the host time it arrived at; it must be quick and never block for long.
class OrvMIDIInputPort {
public:
    using Handler = std::function<void(const std::uint8_t* bytes, std::size_t count, std::uint64_t hostTime)>;

    ~OrvMIDIInputPort();

    static std::shared_ptr<OrvMIDIInputPort> openVirtual(const QString& clientName, const QString& portName,
                                                         Handler handler, QString* error);
    // A port connected to the source of that full name.
    static std::shared_ptr<OrvMIDIInputPort> openFromSource(const QString& clientName, const QString& source,
                                                            Handler handler, QString* error);
    // The sources there are now (full port names).
    static QStringList sourceNames(const QString& clientName);

private:
    OrvMIDIInputPort() = default;
    static void received(double deltaTime, std::vector<unsigned char>* message, void* port);

    std::unique_ptr<RtMidiIn> m_in;
    Handler m_handler;
};
