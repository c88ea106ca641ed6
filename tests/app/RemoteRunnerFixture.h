#pragma once
// A test of the headless runner serving one workspace the test writes, driven by a UDP
// client on loopback; every request is answered, sets too.
#include "RemoteControlRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace tovratest {

// One request and what it must answer; a read after it (when given) must then give the
// value.
struct RemoteExample {
    QString address;
    QVariantList args;
    QString status;
    QString read = {};
    QVariant value = {};
};

// Numbers, and lists and dictionaries of them, compare to 1e-3 (levels travel as dB); a dictionary is checked
// only on the keys expected; "floor" stands for the workspace's floor, whatever its exact
// value.
inline bool sameRemoteValue(const QVariant& got, const QVariant& expected)
{
    if (expected == QVariant(QStringLiteral("floor"))) {
        return got.toDouble() <= -60.0;
    }
    // The reply carries an empty text as no data.
    if (expected.metaType().id() == QMetaType::QString && expected.toString().isEmpty()) {
        return got.toString().isEmpty();
    }
    if (expected.metaType().id() == QMetaType::QVariantList) {
        const QVariantList a = got.toList();
        const QVariantList b = expected.toList();
        if (a.size() != b.size()) {
            return false;
        }
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (!sameRemoteValue(a.at(i), b.at(i))) {
                return false;
            }
        }
        return true;
    }
    if (expected.metaType().id() == QMetaType::QVariantMap) {
        const QVariantMap a = got.toMap();
        const QVariantMap b = expected.toMap();
        for (auto it = b.cbegin(); it != b.cend(); ++it) {
            if (!a.contains(it.key()) || !sameRemoteValue(a.value(it.key()), it.value())) {
                return false;
            }
        }
        return got.metaType().id() == QMetaType::QVariantMap;
    }
    if (expected.metaType().id() == QMetaType::Double || expected.metaType().id() == QMetaType::Int) {
        bool ok = false;
        const double number = got.toDouble(&ok);
        return ok && std::abs(number - expected.toDouble()) < 1e-3;
    }
    return got == expected;
}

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
    // Each example in turn, building on the state the ones before it left.
    void runExamples(const std::vector<RemoteExample>& examples)
    {
        for (const RemoteExample& example : examples) {
            SCOPED_TRACE(example.address.toStdString() + ' ' + QJsonDocument::fromVariant(example.args).toJson(QJsonDocument::Compact).toStdString());
            // A get that is its own check is sent once: the server takes the same packet
            // twice in a row as one.
            const bool getOnly = example.args.isEmpty() && example.read == example.address;
            const auto [answer, reply] = ask(example.address, example.args);
            EXPECT_EQ(answer, example.status);
            if (!example.read.isEmpty()) {
                const QVariant got = getOnly ? reply : data(example.read);
                EXPECT_TRUE(sameRemoteValue(got, example.value))
                    << example.read.toStdString() << " gave " << QJsonDocument::fromVariant(QVariantList{got}).toJson().toStdString();
            }
        }
    }
    QVariant data(const QString& address, const QVariantList& args = {}) { return ask(address, args).second; }

    QTemporaryDir home;
    UdpRemoteClient client;
    std::unique_ptr<HeadlessRunnerProcess> runner;
};

}  // namespace tovratest
