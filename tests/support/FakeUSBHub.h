#pragma once

// A stand-in for the USB device multiplexing service: the test reports devices and
// answers connection attempts, and keeps the device's end of each channel.

#include "osc/OrvUSBFrame.h"
#include "osc/OrvUSBHub.h"
#include "support/EventLoop.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace tovratest {

// The device's end of a channel: a socket pair's other half, read without blocking.
class DeviceEnd {
public:
    explicit DeviceEnd(int descriptor) : m_fd(descriptor) { ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK); }
    ~DeviceEnd() { ::close(m_fd); }
    DeviceEnd(const DeviceEnd&) = delete;
    DeviceEnd& operator=(const DeviceEnd&) = delete;

    void send(const QByteArray& bytes) { ASSERT_EQ(::send(m_fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL), bytes.size()); }
    void sendFrame(std::uint32_t type, const QByteArray& payload) { send(OrvUSBFrame::encode(type, 0, payload)); }
    void sendText(const QString& text) { sendFrame(OrvUSBFrame::textFrameType, OrvUSBFrame::textPayload(text)); }

    // Reads what has arrived; false once the other end has closed.
    bool pump()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (count > 0) {
                received.append(buffer, count);
                continue;
            }
            if (count == 0) {
                closed = true;
            }
            return !closed;
        }
    }
    bool waitForBytes(qsizetype size)
    {
        return tovratest::runEventLoopUntil([&] {
            pump();
            return received.size() >= size;
        });
    }
    bool waitForClose()
    {
        return tovratest::runEventLoopUntil([&] { return !pump(); });
    }

    QByteArray received;
    bool closed = false;

private:
    int m_fd;
};

struct FakeHubState {
    OrvUSBHubObserver* observer = nullptr;
    int stops = 0;
    struct Attempt {
        std::uint32_t deviceID;
        std::uint16_t port;
        OrvUSBHub::ConnectCompletion completion;
    };
    QList<Attempt> attempts;
    // Answers every attempt at once when set; otherwise the test answers.
    std::function<void(Attempt&)> answer;
};

class FakeHub : public OrvUSBHub {
public:
    explicit FakeHub(std::shared_ptr<FakeHubState> state) : m_state(std::move(state)) {}
    void startObserving(OrvUSBHubObserver* observer) override { m_state->observer = observer; }
    void stopObserving() override
    {
        m_state->observer = nullptr;
        ++m_state->stops;
    }
    void connectToDevice(std::uint32_t deviceID, std::uint16_t port, ConnectCompletion completion) override
    {
        m_state->attempts.append({deviceID, port, std::move(completion)});
        if (m_state->answer) {
            m_state->answer(m_state->attempts.last());
        }
    }

private:
    std::shared_ptr<FakeHubState> m_state;
};

// Answers an attempt with a fresh socket pair, the device keeping the other end.
inline std::unique_ptr<DeviceEnd> acceptAttempt(FakeHubState::Attempt& attempt)
{
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    attempt.completion(OrvResult<int>(pair[0]));
    return std::make_unique<DeviceEnd>(pair[1]);
}

}  // namespace tovratest
