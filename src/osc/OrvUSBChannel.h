#pragma once

#include "core/OrvError.h"
#include "osc/OrvUSBFrame.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class OrvOSCOverUSBSocket;
class OrvUSBChannel;
class QSocketNotifier;

class OrvUSBChannelDelegate {
public:
    virtual ~OrvUSBChannelDelegate() = default;
    // Asked when a frame's header has arrived: whether its payload is to be read.
    virtual bool channelShouldAcceptFrame(OrvUSBChannel& channel, std::uint32_t type, std::uint32_t tag,
                                          std::uint32_t payloadSize) = 0;
    virtual void channelDidReceiveFrame(OrvUSBChannel& channel, std::uint32_t type, std::uint32_t tag,
                                        const QByteArray& payload) = 0;
    // Once per channel: the peer closed it, it broke (with the error), or it was closed
    // here (reported later, from the event loop).
    virtual void channelDidEnd(OrvUSBChannel& channel, const std::optional<OrvError>& error) = 0;
};

// A framed channel to a port of a mobile device, on a connected stream socket that the
// USB hub opened through the device multiplexing service. Lives on the thread that
// makes it and reports on its event loop. Always held by a shared pointer.
class OrvUSBChannel : public std::enable_shared_from_this<OrvUSBChannel> {
public:
    using Completion = std::function<void(const std::optional<OrvError>& error)>;

    // Takes the descriptor over.
    static std::shared_ptr<OrvUSBChannel> withDescriptor(int descriptor);
    explicit OrvUSBChannel(int descriptor);
    ~OrvUSBChannel();
    OrvUSBChannel(const OrvUSBChannel&) = delete;
    OrvUSBChannel& operator=(const OrvUSBChannel&) = delete;

    // Not owned: the delegate clears itself before it goes away.
    OrvUSBChannelDelegate* delegate() const { return m_delegate; }
    void setDelegate(OrvUSBChannelDelegate* delegate) { m_delegate = delegate; }

    bool isConnected() const { return m_descriptor >= 0; }

    // The completion runs before this returns: with an error when the channel is closed
    // or the bytes cannot be handed to the system; bytes the system cannot take at once
    // are written as it becomes ready.
    void sendFrame(std::uint32_t type, std::uint32_t tag, const QByteArray& payload, const Completion& completion);
    void close();

    const std::shared_ptr<OrvOSCOverUSBSocket>& userInfo() const { return m_userInfo; }
    void setUserInfo(std::shared_ptr<OrvOSCOverUSBSocket> userInfo) { m_userInfo = std::move(userInfo); }

    QString description() const;

private:
    class Reading;
    void readAvailable();
    void writePending();
    // Closes the descriptor and tells the delegate from the event loop.
    void end(const std::optional<OrvError>& error);

    int m_descriptor = -1;
    quint64 m_serial = 0;
    OrvUSBChannelDelegate* m_delegate = nullptr;
    OrvUSBFrameReader m_reader;
    QByteArray m_writeBuffer;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    std::shared_ptr<OrvOSCOverUSBSocket> m_userInfo;
    bool m_ended = false;
    // Context of the end report, so that it goes with the channel.
    QObject m_context;
};
