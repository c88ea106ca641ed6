#pragma once

#include "core/OrvError.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <optional>

// The machine's secrets, above all the encryption key pair that the OSC server and the
// collaboration client share. Each secret is a file of its own, created readable and
// writable by the user alone (0600) inside a folder only the user may enter (0700), so
// that no secret sits in the plain preferences, in a preferences backup or in a feedback
// report. A secret keeps the name it had as a preference; one that an earlier build left
// in the preferences is moved here the first time the store sees it.
class OrvOSCEncryptKeyStore {
public:
    static constexpr long long failedCode = 1;
    static QString errorDomain();
    // "OrvOSCEncryptionKeyPair".
    static QString keyPairName();
    // The preference names that hold secrets: never written to the preferences, never
    // copied into a backup of them.
    static const QStringList& secretNames();
    static bool isSecretName(const QString& name);
    // The "Secrets" folder inside the application's data folder.
    static QString defaultDirectory();

    // An empty directory means the default one.
    explicit OrvOSCEncryptKeyStore(QString directory = {});
    const QString& directory() const { return m_directory; }

    // None when the secret is not stored (no error) or cannot be read (error set).
    std::optional<QByteArray> secret(const QString& name, OrvError* error = nullptr) const;
    // Replaces the secret atomically: a reader sees the old value or the new one.
    bool setSecret(const QString& name, const QByteArray& value, OrvError* error = nullptr);
    bool removeSecret(const QString& name, OrvError* error = nullptr);

    // Moves every secret found in the preferences into the store and removes it from the
    // preferences. A secret already in the store is kept and the preference copy is
    // dropped; a preference whose secret cannot be stored stays where it is, so nothing
    // is lost. Answers the number of preference keys removed.
    int migrateFromSettings(QSettings& settings);

    // The machine's key pair: the stored one, else one moved from the preferences, else
    // a new one, stored before it is handed out. None (logged) when none can be made or
    // kept; the value itself is never logged.
    std::optional<QByteArray> machineKeyPair(QSettings* settings = nullptr);

private:
    bool ensureDirectory(OrvError* error) const;
    std::optional<QString> pathFor(const QString& name, OrvError* error) const;

    QString m_directory;
};
