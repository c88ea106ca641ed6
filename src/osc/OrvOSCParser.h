#pragma once

#include "osc/OrvOSCMessage.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <optional>

class OrvOSCSocket;

// Receives the messages the parser takes out of received packets, each with its reply
// socket set. Called on the thread that parsed the packet; hands work on itself.
class OrvOSCPacketDestination {
public:
    virtual ~OrvOSCPacketDestination() = default;
    virtual void takeMessage(const OrvOSCMessagePtr& message) = 0;
};

// Receives the library's own "!" control messages (the encryption handshake), each with
// its reply socket set. Called on the thread that parsed the packet.
class OrvOSCControlHandler {
public:
    virtual ~OrvOSCControlHandler() = default;
    virtual void handleOrvOSCControlMessage(const OrvOSCMessagePtr& message) = 0;
};

// The SLIP decoding state of one TCP connection, kept by the connection's owner beside
// the frame buffer: the socket whose packets these are, and whether the last read ended
// in the middle of an escape.
struct OrvOSCSlipState {
    std::shared_ptr<OrvOSCSocket> socket;
    bool danglingESC = false;
    // Set while the rest of a frame that grew past the frame limit is skipped, up to the
    // next END.
    bool discardingFrame = false;
};

// Takes received bytes apart: SLIP frames out of a TCP stream, then packets by their
// first byte ("*" encrypted, "!" control message, "#" bundle, "/" message). Every byte is
// outside input: whatever arrives is parsed or refused with a log line, never read past
// its end, and the connection's state stays usable for the next frame. Has no state of
// its own; each call touches only the buffer and state it is given.
class OrvOSCParser {
public:
    // Bundles nested deeper than this are dropped, so that no packet can exhaust the
    // stack of the thread that parses it (each level takes at least 20 bytes, so a
    // bound on the size alone would not do).
    static constexpr int maximumBundleDepth = 32;
    // A SLIP frame that grows past this size is dropped up to its END, so a peer that
    // never ends a frame cannot exhaust memory. Far above any packet the system sends.
    static constexpr qsizetype maximumSlipFrameSize = qsizetype(64) * 1024 * 1024;

    static constexpr char slipEnd = char(0xC0);
    static constexpr char slipEsc = char(0xDB);
    static constexpr char slipEscEnd = char(0xDC);
    static constexpr char slipEscEsc = char(0xDD);

    // One complete packet: a datagram, a SLIP frame or decrypted bytes. wasEncrypted says
    // the bytes came out of decryption. Nothing happens without a destination.
    static void processOscData(const QByteArray& data, OrvOSCPacketDestination* destination, const std::shared_ptr<OrvOSCSocket>& replySocket,
                               OrvOSCControlHandler* controlHandler, bool wasEncrypted);
    // One message or control message from its OSC 1.0 bytes, or null; no reply socket.
    static OrvOSCMessagePtr parseOscMessageData(QByteArrayView data);
    static void processMessageData(QByteArrayView data, OrvOSCPacketDestination* destination, const std::shared_ptr<OrvOSCSocket>& replySocket);
    static void processBundleData(QByteArrayView data, OrvOSCPacketDestination* destination, const std::shared_ptr<OrvOSCSocket>& replySocket);
    // Feeds newly read TCP bytes through the connection's SLIP decoder and processes
    // every frame they complete. Bytes after the last END stay in the frame buffer.
    static void translateSlipData(QByteArrayView data, QByteArray& frameBuffer, OrvOSCSlipState& state, OrvOSCPacketDestination* destination,
                                  OrvOSCControlHandler* controlHandler);

    // The SLIP frame of one packet: END, the bytes with END and ESC escaped, END.
    static QByteArray slipEncode(QByteArrayView packet);

    // The user default "debugIncomingOSC": whether every parsed message is logged. Read
    // from the user defaults once, then kept, since reading them costs as much as
    // parsing a message. Safe from any thread.
    static QString debugIncomingOSCDefaultsKey();
    static bool debugIncomingOSC();
    // Stores the user default and the kept value at once.
    static void setDebugIncomingOSC(bool on);
    // The user defaults were changed by other means (reset, reload, written directly):
    // the next message looks at them again.
    static void refreshDebugIncomingOSC();

private:
    // Whether incoming messages are logged, asked once a packet: the messages of one
    // bundle are all logged or none is.
    class IncomingLogSwitch {
    public:
        bool isOn()
        {
            if (!m_on) {
                m_on = debugIncomingOSC();
            }
            return *m_on;
        }

    private:
        std::optional<bool> m_on;
    };

    static OrvOSCMessagePtr parseOscMessageData(QByteArrayView data, IncomingLogSwitch& logSwitch);
    static void processMessageData(QByteArrayView data, OrvOSCPacketDestination* destination, const std::shared_ptr<OrvOSCSocket>& replySocket,
                                   IncomingLogSwitch& logSwitch);
    static void processBundleData(QByteArrayView data, OrvOSCPacketDestination* destination, const std::shared_ptr<OrvOSCSocket>& replySocket,
                                  int depth, IncomingLogSwitch& logSwitch);
};
