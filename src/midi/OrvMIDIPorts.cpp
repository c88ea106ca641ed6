/*
 * Opens JACK MIDI ports through RtMidi and turns an RtMidiError thrown while opening into a null
 * result plus an error text. The open functions make the port object first, then its RtMidi
 * client, then the connection, so an early return or a throw releases what exists so far through
 * the smart pointers. Input travels the other way: the library calls a static function on its own
 * thread, which stamps the bytes with the host clock and passes them to the stored handler.
 */
#include "midi/OrvMIDIPorts.h"

#include "core/OrvHostClock.h"

#include <RtMidi.h>

namespace {

// A caller that does not want the reason passes null for `error`.
void reportError(QString* error, const QString& text)
{
    if (error != nullptr) {
        *error = text;
    }
}

// RtMidi reports through exceptions and, for warnings, through its error callback: the
// callback keeps warnings off standard error, the exceptions carry the failures.
void quietErrors(RtMidi& midi)
{
    midi.setErrorCallback([](RtMidiError::Type, const std::string&, void*) {}, nullptr);
}

// Compares full names exactly; of several ports with the same name the first wins. The index
// counts within the port list of the moment, so the callers look it up right before they open.
template <typename Port>
int indexOfPort(Port& port, const QString& name)
{
    const unsigned count = port.getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        if (QString::fromStdString(port.getPortName(i)) == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The names of the ports a client of this kind could connect to; none when the server
// cannot be reached.
template <typename Port>
QStringList portNames(const QString& clientName)
{
    QStringList names;
    try {
        // A client made just for this query and gone again when the function returns. A throw
        // leaves whatever names were gathered before it.
        Port port(RtMidi::UNIX_JACK, clientName.toStdString());
        quietErrors(port);
        for (unsigned i = 0; i < port.getPortCount(); ++i) {
            names.append(QString::fromStdString(port.getPortName(i)));
        }
    } catch (const RtMidiError&) {
    }
    return names;
}

}  // namespace

OrvMIDIOutputPort::~OrvMIDIOutputPort() = default;

std::shared_ptr<OrvMIDIOutputPort> OrvMIDIOutputPort::openVirtual(const QString& clientName, const QString& portName,
                                                                  QString* error)
{
    try {
        // Plain new instead of std::make_shared, which cannot reach the private constructor.
        std::shared_ptr<OrvMIDIOutputPort> port(new OrvMIDIOutputPort());
        port->m_out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, clientName.toStdString());
        quietErrors(*port->m_out);
        port->m_out->openVirtualPort(portName.toStdString());
        port->m_description = clientName + QLatin1Char(':') + portName;
        return port;
    } catch (const RtMidiError& failure) {
        reportError(error, QString::fromStdString(failure.getMessage()));
        return nullptr;
    }
}

std::shared_ptr<OrvMIDIOutputPort> OrvMIDIOutputPort::openToDestination(const QString& clientName,
                                                                        const QString& destination, QString* error)
{
    try {
        std::shared_ptr<OrvMIDIOutputPort> port(new OrvMIDIOutputPort());
        port->m_out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, clientName.toStdString());
        quietErrors(*port->m_out);
        const int index = indexOfPort(*port->m_out, destination);
        // Returning here destroys the half-built port, and its JACK client with it.
        if (index < 0) {
            reportError(error, QStringLiteral("No MIDI destination named %1").arg(destination));
            return nullptr;
        }
        port->m_out->openPort(static_cast<unsigned>(index), "out");
        port->m_description = destination;
        return port;
    } catch (const RtMidiError& failure) {
        reportError(error, QString::fromStdString(failure.getMessage()));
        return nullptr;
    }
}

QStringList OrvMIDIOutputPort::destinationNames(const QString& clientName)
{
    return portNames<RtMidiOut>(clientName);
}

void OrvMIDIOutputPort::send(const OrvMIDIMessage& message)
{
    if (message.bytes.empty()) {
        return;
    }
    try {
        m_out->sendMessage(message.bytes.data(), message.bytes.size());
    } catch (const RtMidiError&) {
        // A full queue drops the message; the next one tells the position again.
    }
}

// The callback holds a raw pointer to this object and calls m_handler. Members are destroyed in
// reverse order, m_handler before m_in, so the callback has to be cancelled and the port closed
// here. m_in is null when creating the client threw.
OrvMIDIInputPort::~OrvMIDIInputPort()
{
    if (m_in != nullptr) {
        m_in->cancelCallback();
        m_in->closePort();
    }
}

void OrvMIDIInputPort::received(double, std::vector<unsigned char>* message, void* port)
{
    // Read before anything else, so that the handler's own running time does not shift the stamp.
    // The library's delta time is not used.
    const std::uint64_t now = OrvHostClock::now();
    auto* self = static_cast<OrvMIDIInputPort*>(port);
    if (message != nullptr && !message->empty() && self->m_handler) {
        self->m_handler(message->data(), message->size(), now);
    }
}

std::shared_ptr<OrvMIDIInputPort> OrvMIDIInputPort::openVirtual(const QString& clientName, const QString& portName,
                                                                Handler handler, QString* error)
{
    try {
        std::shared_ptr<OrvMIDIInputPort> port(new OrvMIDIInputPort());
        port->m_handler = std::move(handler);
        port->m_in = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, clientName.toStdString());
        quietErrors(*port->m_in);
        // Timecode and system exclusive messages are what this port is for.
        port->m_in->ignoreTypes(false, false, true);
        // Set before the port is opened, so that the first messages already go to the callback
        // instead of RtMidi's internal queue. The raw pointer stays good while the shared_ptr is
        // passed around, because the object itself does not move.
        port->m_in->setCallback(&OrvMIDIInputPort::received, port.get());
        port->m_in->openVirtualPort(portName.toStdString());
        return port;
    } catch (const RtMidiError& failure) {
        reportError(error, QString::fromStdString(failure.getMessage()));
        return nullptr;
    }
}

std::shared_ptr<OrvMIDIInputPort> OrvMIDIInputPort::openFromSource(const QString& clientName, const QString& source,
                                                                   Handler handler, QString* error)
{
    try {
        std::shared_ptr<OrvMIDIInputPort> port(new OrvMIDIInputPort());
        port->m_handler = std::move(handler);
        port->m_in = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, clientName.toStdString());
        quietErrors(*port->m_in);
        // The flags stand for system exclusive, timing and active sensing, and false lets a kind
        // through. RtMidi ignores all three unless told otherwise, and quarter frames count as
        // timing.
        port->m_in->ignoreTypes(false, false, true);
        const int index = indexOfPort(*port->m_in, source);
        if (index < 0) {
            reportError(error, QStringLiteral("No MIDI source named %1").arg(source));
            return nullptr;
        }
        port->m_in->setCallback(&OrvMIDIInputPort::received, port.get());
        port->m_in->openPort(static_cast<unsigned>(index), "in");
        return port;
    } catch (const RtMidiError& failure) {
        reportError(error, QString::fromStdString(failure.getMessage()));
        return nullptr;
    }
}

QStringList OrvMIDIInputPort::sourceNames(const QString& clientName)
{
    return portNames<RtMidiIn>(clientName);
}
