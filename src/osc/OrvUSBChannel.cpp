/*
 * Carries frames over a connected stream socket without blocking the event loop. A read notifier
 * drives readAvailable(), which feeds bytes to the frame reader and through Reading to the
 * delegate; sendFrame() queues encoded bytes that writePending() sends, at once or when the write
 * notifier fires. Failures, the peer's close and close() all meet in end(), after which the
 * descriptor is -1, the mark the other methods test.
 */
#include "osc/OrvUSBChannel.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

// Atomic, because channels may be created on different threads.
std::atomic<quint64> nextSerial{1};

OrvError systemError(OrvUSBFrame::ErrorCode code, const QString& what, int number)
{
    return OrvError(OrvUSBFrame::errorDomain(), code, QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(number))));
}

}  // namespace

// The reader's handler: hands headers and frames to the delegate, and stops reading
// once the channel ends from inside a callback.
class OrvUSBChannel::Reading : public OrvUSBFrameReader::Handler {
public:
    explicit Reading(OrvUSBChannel& channel) : m_channel(channel) {}
    bool shouldAcceptFrame(std::uint32_t type, std::uint32_t tag, std::uint32_t payloadSize) override
    {
        // Without a delegate every frame is refused.
        const bool accepted = m_channel.m_delegate != nullptr && m_channel.m_delegate->channelShouldAcceptFrame(m_channel, type, tag, payloadSize);
        stopIfEnded();
        return accepted;
    }
    void didReceiveFrame(std::uint32_t type, std::uint32_t tag, const QByteArray& payload) override
    {
        if (m_channel.m_delegate != nullptr) {
            m_channel.m_delegate->channelDidReceiveFrame(m_channel, type, tag, payload);
        }
        stopIfEnded();
    }

private:
    void stopIfEnded()
    {
        if (m_channel.m_ended) {
            m_channel.m_reader.stop();
        }
    }
    OrvUSBChannel& m_channel;
};

std::shared_ptr<OrvUSBChannel> OrvUSBChannel::withDescriptor(int descriptor)
{
    return std::make_shared<OrvUSBChannel>(descriptor);
}

OrvUSBChannel::OrvUSBChannel(int descriptor) : m_descriptor(descriptor), m_serial(nextSerial++)
{
    // A negative descriptor makes a channel that is ended from the start: it has no notifiers, and
    // close() does nothing.
    if (m_descriptor < 0) {
        m_ended = true;
        return;
    }
    // readAvailable() and writePending() loop until the system reports that it would block; on a
    // blocking socket they would stall the event loop instead.
    const int flags = ::fcntl(m_descriptor, F_GETFL);
    if (flags >= 0) {
        ::fcntl(m_descriptor, F_SETFL, flags | O_NONBLOCK);
    }
    m_readNotifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Read);
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Write);
    // A socket is writable nearly all the time, so this notifier would fire continually if it were
    // on with nothing to send.
    m_writeNotifier->setEnabled(false);
    QObject::connect(m_readNotifier.get(), &QSocketNotifier::activated, &m_context, [this] { readAvailable(); });
    QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, &m_context, [this] { writePending(); });
}

OrvUSBChannel::~OrvUSBChannel()
{
    // The last reference may go inside a notifier's own activation, so they go later.
    for (std::unique_ptr<QSocketNotifier>* notifier : {&m_readNotifier, &m_writeNotifier}) {
        if (*notifier != nullptr) {
            (*notifier)->setEnabled(false);
            notifier->release()->deleteLater();
        }
    }
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

QString OrvUSBChannel::description() const
{
    return QStringLiteral("<OrvUSBChannel %1>").arg(m_serial);
}

void OrvUSBChannel::readAvailable()
{
    // The delegate may drop its last reference to the channel from inside a callback.
    const std::shared_ptr<OrvUSBChannel> keep = shared_from_this();
    char buffer[65536];
    // A callback or a reader error may end the channel during feed(); the descriptor is then -1
    // and the loop stops.
    while (m_descriptor >= 0) {
        const ssize_t count = ::recv(m_descriptor, buffer, sizeof(buffer), 0);
        if (count > 0) {
            Reading reading(*this);
            if (const std::optional<OrvError> error = m_reader.feed(buffer, std::size_t(count), reading)) {
                end(error);
            }
            continue;
        }
        // Zero is the peer's orderly close, so no error is passed on. When the socket is merely
        // drained, neither branch ends the channel and the notifier calls again for new bytes.
        if (count == 0) {
            end(std::nullopt);
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            end(systemError(OrvUSBFrame::ConnectionEnded, QStringLiteral("Receiving failed"), errno));
        }
        return;
    }
}

void OrvUSBChannel::sendFrame(std::uint32_t type, std::uint32_t tag, const QByteArray& payload, const Completion& completion)
{
    // Capturing the completion by reference is enough because the report is made only before
    // sendFrame() returns.
    const auto report = [&completion](const std::optional<OrvError>& error) {
        if (completion) {
            completion(error);
        }
    };
    if (m_descriptor < 0) {
        report(OrvError(OrvUSBFrame::errorDomain(), OrvUSBFrame::SendFailed, QStringLiteral("The channel is closed")));
        return;
    }
    if (payload.size() > qsizetype(OrvUSBFrame::maximumPayloadSize)) {
        report(OrvError(OrvUSBFrame::errorDomain(), OrvUSBFrame::PayloadTooLarge,
                        QStringLiteral("Frame payload of %1 bytes").arg(payload.size())));
        return;
    }
    // New frames go behind bytes still waiting, which keeps the stream in order and frames
    // unbroken. Success therefore means sent or queued, not received by the peer.
    m_writeBuffer.append(OrvUSBFrame::encode(type, tag, payload));
    writePending();
    if (m_descriptor < 0) {
        report(OrvError(OrvUSBFrame::errorDomain(), OrvUSBFrame::SendFailed, QStringLiteral("The channel ended while sending")));
        return;
    }
    report(std::nullopt);
}

void OrvUSBChannel::writePending()
{
    while (m_descriptor >= 0 && !m_writeBuffer.isEmpty()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE, which by default ends the process.
        const ssize_t count = ::send(m_descriptor, m_writeBuffer.constData(), std::size_t(m_writeBuffer.size()), MSG_NOSIGNAL);
        if (count > 0) {
            // The system may take only part: if 60 of 100 bytes go out, the other 40 stay for the
            // next pass.
            m_writeBuffer.remove(0, qsizetype(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            // Saved first, since building the message may change errno.
            const int number = errno;
            end(systemError(OrvUSBFrame::SendFailed, QStringLiteral("Sending failed"), number));
            return;
        }
    }
    if (m_writeNotifier != nullptr) {
        // On exactly while bytes wait on an open socket.
        m_writeNotifier->setEnabled(m_descriptor >= 0 && !m_writeBuffer.isEmpty());
    }
}

void OrvUSBChannel::close()
{
    end(std::nullopt);
}

void OrvUSBChannel::end(const std::optional<OrvError>& error)
{
    // Only the first cause of an end is reported; later calls change nothing.
    if (m_ended) {
        return;
    }
    m_ended = true;
    m_reader.stop();
    // The constructor makes both notifiers together, so one test covers both. They are switched
    // off before the close, as the system may give the same descriptor number to another file.
    if (m_readNotifier != nullptr) {
        m_readNotifier->setEnabled(false);
        m_writeNotifier->setEnabled(false);
    }
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        // Also keeps the destructor from closing the descriptor a second time.
        m_descriptor = -1;
    }
    m_writeBuffer.clear();
    // Reported from the event loop, so that a delegate that closes a channel from one of
    // its own callbacks never hears of it inside that call.
    const std::weak_ptr<OrvUSBChannel> weak = weak_from_this();
    // The delegate is looked up when the timer fires, so one that has been cleared by then is not
    // called. The locked pointer keeps the channel alive through the callback, even if the
    // delegate drops its own reference there.
    QTimer::singleShot(0, &m_context, [weak, error] {
        if (const std::shared_ptr<OrvUSBChannel> channel = weak.lock()) {
            if (channel->m_delegate != nullptr) {
                channel->m_delegate->channelDidEnd(*channel, error);
            }
        }
    });
}
