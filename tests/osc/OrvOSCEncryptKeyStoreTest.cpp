/*
 * Checks a store that keeps named secrets as files in one folder, working on real files under a
 * temporary directory. The fixture gives each test a new directory, a preferences file and a store
 * whose folder does not exist yet. Tests write through the store and then look at the outcome from
 * outside it: modes and listings on disk, entries left in the preferences, captured log messages.
 * The later ones follow a key pair from the preferences into the store, and the making of a pair
 * when neither place holds one.
 */
#include "osc/OrvOSCEncryptKeyStore.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Uses lstat so that a link is judged by itself and not by its target. The mask drops the file
// type and keeps the permission, setuid, setgid and sticky bits, so comparing with 0600 rules out
// the special bits too. A failed call marks the test as failed and returns 0 from the zeroed
// struct.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// A permissive umask for the test's duration: the modes must come from the store itself.
class PermissiveUmask {
public:
    // The mask belongs to the whole process, so the former one is kept and put back when the guard
    // goes out of scope, even if an ASSERT leaves the test early.
    PermissiveUmask() : m_old(::umask(0)) {}
    ~PermissiveUmask() { ::umask(m_old); }
    PermissiveUmask(const PermissiveUmask&) = delete;
    PermissiveUmask& operator=(const PermissiveUmask&) = delete;

private:
    mode_t m_old;
};

class KeyStore : public ::testing::Test {
protected:
    QString folder() const { return dir.filePath(QStringLiteral("data/Secrets")); }
    QString keyFile() const { return QDir(folder()).filePath(OrvOSCEncryptKeyStore::keyPairName()); }

    // Must stay the first member: the initialisers of the two below build their paths from it, and
    // members are constructed in order of declaration.
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat};
    OrvOSCEncryptKeyStore store{folder()};
};

TEST_F(KeyStore, SecretsAreFilesOnlyTheUserCanReadAndAreReplacedWhole)
{
    PermissiveUmask umask;
    EXPECT_FALSE(store.secret(QStringLiteral("OrvOSCEncryptionKeyPair")).has_value()) << "nothing stored yet";

    OrvError error;
    // The explicit length, 5 + 1 + 4 = 10, carries the zero byte and what follows it; without it
    // the array would end after "first".
    ASSERT_TRUE(store.setSecret(QStringLiteral("OrvOSCEncryptionKeyPair"), QByteArray("first\0pair", 10), &error))
        << error.description().toStdString();
    EXPECT_EQ(modeOf(folder()), 0700U);
    EXPECT_EQ(modeOf(keyFile()), 0600U);
    EXPECT_EQ(store.secret(QStringLiteral("OrvOSCEncryptionKeyPair")), QByteArray("first\0pair", 10));

    ASSERT_TRUE(store.setSecret(QStringLiteral("OrvOSCEncryptionKeyPair"), QByteArray("second")));
    EXPECT_EQ(store.secret(QStringLiteral("OrvOSCEncryptionKeyPair")), QByteArray("second"));
    EXPECT_EQ(modeOf(keyFile()), 0600U);
    // Hidden is needed so that a leftover whose name begins with a dot is listed as well.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{OrvOSCEncryptKeyStore::keyPairName()})
        << "no temporary file is left behind";

    ASSERT_TRUE(store.removeSecret(QStringLiteral("OrvOSCEncryptionKeyPair")));
    EXPECT_FALSE(store.secret(QStringLiteral("OrvOSCEncryptionKeyPair")).has_value());
    EXPECT_TRUE(store.removeSecret(QStringLiteral("OrvOSCEncryptionKeyPair"))) << "removing nothing is no failure";
}

TEST_F(KeyStore, AFolderLeftOpenToOthersIsClosedAndALinkIsNotFollowed)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    ASSERT_TRUE(store.setSecret(QStringLiteral("token"), QByteArray("x")));
    EXPECT_EQ(modeOf(folder()), 0700U);

    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    QFile outside(elsewhere);
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("not a secret of ours");
    outside.close();
    // The target exists and is readable, so a refusal below can't be put down to a dangling link.
    ASSERT_TRUE(QFile::link(elsewhere, QDir(folder()).filePath(QStringLiteral("linked"))));
    OrvError error;
    EXPECT_FALSE(store.secret(QStringLiteral("linked"), &error).has_value());
    EXPECT_EQ(error.domain(), OrvOSCEncryptKeyStore::errorDomain());
}

TEST_F(KeyStore, NamesThatCouldLeaveTheFolderAreRefused)
{
    // From data/Secrets, "../escape" would land at data/escape, the path checked after the loop.
    for (const QString& name : {QStringLiteral(""), QStringLiteral("../escape"), QStringLiteral("a/b"), QStringLiteral(".hidden"),
                               QStringLiteral("..")}) {
        OrvError error;
        EXPECT_FALSE(store.setSecret(name, QByteArray("x"), &error)) << name.toStdString();
        EXPECT_EQ(error.domain(), OrvOSCEncryptKeyStore::errorDomain()) << name.toStdString();
        EXPECT_FALSE(store.secret(name).has_value()) << name.toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("data/escape"))));
}

TEST_F(KeyStore, AKeyPairInThePreferencesMovesIntoTheStore)
{
    settings.setValue(QStringLiteral("OrvOSCEncryptionKeyPair"), QByteArray("old pair"));
    settings.setValue(QStringLiteral("LogLevel"), 2);
    tovratest::LogCapture log;
    EXPECT_EQ(store.migrateFromSettings(settings), 1);
    EXPECT_FALSE(settings.contains(QStringLiteral("OrvOSCEncryptionKeyPair")));
    EXPECT_EQ(settings.value(QStringLiteral("LogLevel")).toInt(), 2) << "other preferences stay";
    EXPECT_EQ(store.secret(QStringLiteral("OrvOSCEncryptionKeyPair")), QByteArray("old pair"));
    for (const QString& message : log.messages()) {
        EXPECT_FALSE(message.contains(QStringLiteral("old pair"))) << "the value is never logged";
    }
    EXPECT_EQ(store.migrateFromSettings(settings), 0) << "nothing left to move";

    // A stale copy in the preferences does not replace the pair peers already trust.
    settings.setValue(QStringLiteral("OrvOSCEncryptionKeyPair"), QByteArray("stale"));
    // The count is 1 although the stored pair stays as it was: it covers an entry cleared from the
    // preferences, not just a value written.
    EXPECT_EQ(store.migrateFromSettings(settings), 1);
    EXPECT_FALSE(settings.contains(QStringLiteral("OrvOSCEncryptionKeyPair")));
    EXPECT_EQ(store.secret(QStringLiteral("OrvOSCEncryptionKeyPair")), QByteArray("old pair"));
}

TEST_F(KeyStore, APairThatCannotBeStoredStaysInThePreferences)
{
    // A plain file named "data" makes it impossible to create data/Secrets beneath it, whatever
    // rights the test runs with.
    QFile blocker(dir.filePath(QStringLiteral("data")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)) << "a file where the data folder should be";
    blocker.close();
    settings.setValue(QStringLiteral("OrvOSCEncryptionKeyPair"), QByteArray("only copy"));
    tovratest::LogCapture log;
    EXPECT_EQ(store.migrateFromSettings(settings), 0);
    EXPECT_EQ(settings.value(QStringLiteral("OrvOSCEncryptionKeyPair")).toByteArray(), QByteArray("only copy"));
    EXPECT_FALSE(log.messages(TLogLevel::Error).isEmpty());
    // With no preferences passed, the pair still sitting there can't be the source of an answer.
    EXPECT_FALSE(store.machineKeyPair(nullptr).has_value()) << "a pair that cannot be kept is not handed out";
}

TEST_F(KeyStore, TheMachineKeyPairIsMadeOnceAndThenReused)
{
    const std::optional<QByteArray> first = store.machineKeyPair(&settings);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->isEmpty());
    EXPECT_EQ(store.machineKeyPair(&settings), first);
    // A second store object on the same folder shows that the pair comes from disk and not from
    // memory held by the first.
    EXPECT_EQ(OrvOSCEncryptKeyStore(folder()).machineKeyPair(), first) << "a later launch reads the same pair";
    EXPECT_FALSE(settings.contains(QStringLiteral("OrvOSCEncryptionKeyPair")));

    // This store's folder is empty, so getting the first pair back is possible only by way of the
    // preferences entry set next.
    OrvOSCEncryptKeyStore other(dir.filePath(QStringLiteral("other")));
    settings.setValue(QStringLiteral("OrvOSCEncryptionKeyPair"), *first);
    EXPECT_EQ(other.machineKeyPair(&settings), first) << "a pair left in the preferences is used, not replaced";
    EXPECT_FALSE(settings.contains(QStringLiteral("OrvOSCEncryptionKeyPair")));
}

}  // namespace
