/*
 * Maps the modifier keys read by run to a reset or a reload, asking the user through the interface
 * object. A backup goes from dictionaryRepresentation through archivedPreferences to the file
 * writer, and saveDefaults reports whether the reset may follow. Reset and reload both end in
 * populatePreferencesWithDictionary, which clears the old keys before writing the new ones and
 * then refreshes values cached elsewhere.
 */
#include "app/OrvPreferencesReset.h"

#include "app/OrvSafeFileWriter.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "log/TLog.h"
#include "osc/OrvOSCEncryptKeyStore.h"
#include "osc/OrvOSCParser.h"
#include "remote/TovraOSCAddressPattern.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QStringList>

namespace {

const QString backupFileType = QStringLiteral("plist");

// What a keyed archive of preferences holds: strings, numbers, data, dates, arrays and
// dictionaries. Anything else a settings backend hands back is kept as its text.
QVariant archivable(const QVariant& value)
{
    // Returns an invalid QVariant for a value with no archivable form, which callers take as the
    // sign to leave that entry out. Containers are rebuilt item by item through the same function,
    // so nested values get the same treatment, and a string list comes out as a plain variant
    // list.
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QByteArray:
    case QMetaType::QDateTime:
        return value;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant& item : value.toList()) {
            if (QVariant kept = archivable(item); kept.isValid()) {
                list.append(kept);
            }
        }
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.cbegin(); it != source.cend(); ++it) {
            if (QVariant kept = archivable(it.value()); kept.isValid()) {
                map.insert(it.key(), kept);
            }
        }
        return map;
    }
    default:
        if (value.canConvert<QString>() && !value.toString().isNull()) {
            return value.toString();
        }
        return {};
    }
}

}  // namespace

OrvPreferencesReset::OrvPreferencesReset(QSettings& settings, OrvPreferencesResetUserInterface& userInterface)
    : m_settings(settings), m_userInterface(userInterface)
{
}

void OrvPreferencesReset::runWithDataSource(OrvPreferencesResetDataSource* dataSource, bool promptToSaveAndReload, QSettings& settings,
                                            OrvPreferencesResetUserInterface& userInterface)
{
    OrvPreferencesReset reset(settings, userInterface);
    reset.setDataSource(dataSource);
    reset.setPromptToSaveAndReload(promptToSaveAndReload);
    reset.run();
}

void OrvPreferencesReset::run()
{
    // Only the modifier keys count; the numeric-pad bit says nothing about them.
    constexpr std::uint64_t modifiers = OrvKeyEvent::CapsLockFlag | OrvKeyEvent::ShiftFlag | OrvKeyEvent::ControlFlag |
                                        OrvKeyEvent::OptionFlag | OrvKeyEvent::CommandFlag | OrvKeyEvent::FunctionFlag;
    const std::uint64_t flags = m_userInterface.modifierFlags() & modifiers;
    // The match is exact: Option with Shift, or with Caps Lock on, equals neither combination and
    // does nothing.
    if (flags == OrvKeyEvent::OptionFlag) {
        if (!m_promptToSaveAndReload) {
            return;
        }
        switch (askUserWhetherToSave()) {
        case Discard: resetAllPreferences(); break;
        case SaveAs:
            // Both conditions come before the erase: a cancelled panel skips saveDefaults and
            // leaves the preferences as they are, and a failed backup leads to an erase only if
            // the user agrees.
            if (const std::optional<QString> path = locationToSave(); path && saveDefaults(*path)) {
                resetAllPreferences();
            }
            break;
        default: break;
        }
    } else if (flags == (OrvKeyEvent::OptionFlag | OrvKeyEvent::CommandFlag)) {
        if (const std::optional<QString> path = locationToReload()) {
            reloadDefaultsFromURL(*path);
        }
    }
}

int OrvPreferencesReset::askUserWhetherToSave()
{
    // The returned button index is read as AskAnswer, so the order of the titles must follow that
    // enum: 0 saves, 1 discards, 2 cancels.
    return m_userInterface.runAlert(
        {OrvAlertRequest::Informational, QStringLiteral("Save existing preferences?"),
         QStringLiteral("Holding down the Option key when launching resets your preferences. Would you like to save a backup copy of "
                        "your existing preferences before they are erased?"),
         {QStringLiteral("Save as..."), QStringLiteral("Discard old preferences"), QStringLiteral("Cancel")}});
}

std::optional<QString> OrvPreferencesReset::locationToSave()
{
    return m_userInterface.savePanel(QStringLiteral("Select a location to save your existing preferences."), backupFileType);
}

std::optional<QString> OrvPreferencesReset::locationToReload()
{
    return m_userInterface.openPanel(QStringLiteral("Select old preferences to reload."), backupFileType);
}

QVariantMap OrvPreferencesReset::dictionaryRepresentation() const
{
    QVariantMap dictionary;
    for (const QString& key : m_settings.allKeys()) {
        if (OrvOSCEncryptKeyStore::isSecretName(key)) {
            continue;
        }
        dictionary.insert(key, m_settings.value(key));
    }
    return dictionary;
}

QByteArray OrvPreferencesReset::archivedPreferences(const QVariantMap& dictionary)
{
    QVariantMap kept;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        // Checked again here because this static method can be given a dictionary that did not
        // come from dictionaryRepresentation, and no secret may reach the archive.
        if (OrvOSCEncryptKeyStore::isSecretName(it.key())) {
            continue;
        }
        if (QVariant value = archivable(it.value()); value.isValid()) {
            kept.insert(it.key(), value);
        }
    }
    bool ok = false;
    QByteArray data = OrvKeyedArchiver::archivedData(kept, &ok);
    if (!ok || data.isEmpty()) {
        throw OrvPreferencesResetSaveException("An error occurred while saving: the preferences could not be archived");
    }
    return data;
}

bool OrvPreferencesReset::saveDefaults(const QString& path)
{
    // An archiving failure and a write failure both end in the catch below, where the user decides
    // whether to go on without a backup.
    try {
        const QByteArray data = archivedPreferences(dictionaryRepresentation());
        OrvError error;
        if (!OrvSafeFileWriter::writeFile(path, data, &error)) {
            throw OrvPreferencesResetSaveException(QStringLiteral("An error occurred while saving: %1").arg(error.description()).toStdString());
        }
    } catch (const std::exception& caught) {
        TLog::error(QStringLiteral("Exception when trying to save existing preferences: %1").arg(QString::fromUtf8(caught.what())));
        const int answer = m_userInterface.runAlert({OrvAlertRequest::Warning, QStringLiteral("Unable to save existing preferences."),
                                                     QStringLiteral("Would you still like to discard your existing preferences?"),
                                                     {QStringLiteral("Keep preferences"), QStringLiteral("Discard preferences")}});
        // Index 1 is "Discard preferences", so true here means the reset proceeds although the
        // backup failed.
        return answer == 1;
    }
    return true;
}

void OrvPreferencesReset::reloadDefaultsFromURL(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        TLog::error(QStringLiteral("ERROR: cannot reload defaults from URL: %1 - %2").arg(path, file.errorString()));
        return;
    }
    const QByteArray data = file.readAll();
    OrvError failure;
    QVariant root;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &failure);
    if (unarchiver) {
        unarchiver->setRequiresSecureCoding(true);
        // These classes mirror the kinds of value that archivable lets into a backup; a new kind
        // added there needs its class here too.
        static const QSet<QString> allowed{QStringLiteral("NSDictionary"), QStringLiteral("NSArray"), QStringLiteral("NSData"),
                                           QStringLiteral("NSDate"),       QStringLiteral("NSString"), QStringLiteral("NSNumber")};
        root = unarchiver->decodeRootObjectOfClasses(allowed);
        if (unarchiver->hasError()) {
            failure = *unarchiver->error();
            root = QVariant();
        }
    }
    // The settings are still untouched at this point, so an unreadable archive, or one whose root
    // is not a dictionary, leaves the current preferences in place.
    if (!root.isValid() || root.typeId() != QMetaType::QVariantMap) {
        TLog::error(QStringLiteral("ERROR: cannot reload defaults from data: %1 - %2").arg(path, failure.domain().isEmpty() ? QString() : failure.description()));
        return;
    }
    populatePreferencesWithDictionary(root.toMap());
}

// Replaces rather than merges: a key that is not a secret and is absent from the dictionary is
// removed. allKeys returns a separate list, so removing keys inside the loop does not disturb the
// iteration.
void OrvPreferencesReset::populatePreferencesWithDictionary(const QVariantMap& dictionary)
{
    // Secrets are not preferences: a reset leaves the machine's key pair where it is.
    for (const QString& key : m_settings.allKeys()) {
        if (!OrvOSCEncryptKeyStore::isSecretName(key)) {
            m_settings.remove(key);
        }
    }
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        m_settings.setValue(it.key(), it.value());
    }
    // Writes the changes to storage now; QSettings otherwise leaves that to the event loop or its
    // destructor, and this runs before the loop starts.
    m_settings.sync();
    // Settings read once and kept elsewhere must see the new values.
    TovraOSCAddressPattern::refreshLegacyWildcards();
    OrvOSCParser::refreshDebugIncomingOSC();
}

void OrvPreferencesReset::resetAllPreferences()
{
    // Without a data source the map is empty, so the reset only erases.
    const QVariantMap defaults = m_dataSource != nullptr ? m_dataSource->factoryDefaults() : QVariantMap();
    populatePreferencesWithDictionary(defaults);
    TLog::log(QStringLiteral("Reset preferences by user request."));
}
