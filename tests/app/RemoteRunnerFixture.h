#pragma once
// A test of the headless runner serving one workspace the test writes, driven by a UDP
// client on loopback; every request is answered, sets too.
#include "RemoteControlRunner.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovratest {

class RemoteRunnerTest : public ::testing::Test {
protected:
    // Writes the workspace into the folder: its path, or none with the reason.
    virtual std::optional<QString> writeWorkspace(const QString& folder, OrvError* error) = 0;

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        OrvError error;
        const auto path = writeWorkspace(home.path(), &error);
        ASSERT_TRUE(path) << error.message().toStdString();
        runner = std::make_unique<HeadlessRunnerProcess>(home.path());
        ASSERT_TRUE(runner->start(client.port(), {*path}, false)) << runner->log().toStdString();
        client.setServerPort(runner->oscPort);
        ASSERT_EQ(status(QStringLiteral("/alwaysReply"), {1}), QStringLiteral("ok"));
    }
    void TearDown() override
    {
        EXPECT_TRUE(runner->isRunning()) << runner->log().toStdString();
        EXPECT_TRUE(runner->terminate()) << runner->log().toStdString();
    }
    // Status and data of the reply.
    std::pair<QString, QVariant> ask(const QString& address, const QVariantList& args = {})
    {
        const auto heard = client.request(address, args);
        if (!heard) {
            return {QStringLiteral("no reply"), QVariant()};
        }
        return {heard->payload().value(QStringLiteral("status")).toString(), heard->payload().value(QStringLiteral("data"))};
    }
    QString status(const QString& address, const QVariantList& args = {}) { return ask(address, args).first; }
    QVariant data(const QString& address, const QVariantList& args = {}) { return ask(address, args).second; }

    QTemporaryDir home;
    UdpRemoteClient client;
    std::unique_ptr<HeadlessRunnerProcess> runner;
};

}  // namespace tovratest
