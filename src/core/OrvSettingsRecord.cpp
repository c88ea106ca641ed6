/*
 * Writes a settings record as a plain dictionary and reads it back, with the record itself carried
 * inside as Base64 text of a keyed archive. Writing gathers the identifying values from the
 * record's virtual methods and then archives the whole record. Reading migrates the dictionary,
 * compares its identifier, and only then decodes the archive through the virtual unarchiveRecord.
 * The string helpers build on one application identifier, so changing that changes the settings
 * type and the identifiers built with it.
 */
#include "core/OrvSettingsRecord.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvNSData.h"
#include "core/TovraVersion.h"
#include "log/TLog.h"

#include "TovraBuildInfo.h"

QStringList OrvSettingsRecordClass::pasteboardTypes() const { return {OrvSettingsRecord::settingsType()}; }

QString OrvSettingsRecordClass::fileUTI() const { return OrvSettingsRecord::settingsType(); }

// Widens the base answer instead of replacing it, so types the base class already reads as
// dictionaries stay accepted.
bool OrvSettingsRecordClass::isDictionaryType(const QString& type) const
{
    return type == OrvSettingsRecord::settingsType() || OrvPasteboardClass::isDictionaryType(type);
}

QString OrvSettingsRecord::applicationIdentifier() { return QStringLiteral(TOVRA_BUNDLE_IDENTIFIER); }

QString OrvSettingsRecord::settingsType() { return applicationIdentifier() + QStringLiteral(".settings"); }

QString OrvSettingsRecord::settingsFileExtension() { return QStringLiteral("tovrasettings"); }

QString OrvSettingsRecord::settingsIdentifierWithSuffix(const QString& suffix) { return applicationIdentifier() + suffix; }

QString OrvSettingsRecord::settingsFileName(const QString& stem) { return stem + u'.' + settingsFileExtension(); }

QString OrvSettingsRecord::name() const { return {}; }

bool OrvSettingsRecord::hasNameInDictionary() const { return true; }

QVariantMap OrvSettingsRecord::dictionaryRepresentation() const
{
    QVariantMap dictionary;
    dictionary.insert(QStringLiteral("buildNumber"), qlonglong(TovraVersion::currentVersion().buildNumber()));
    dictionary.insert(QStringLiteral("identifier"), settingsIdentifier());
    // A null ID becomes an empty string, so the key holds a real string either way.
    dictionary.insert(QStringLiteral("uniqueID"), uniqueID().isNull() ? QStringLiteral("") : uniqueID());
    if (hasNameInDictionary()) {
        const QString recordName = name();
        dictionary.insert(QStringLiteral("name"), recordName.isNull() ? QStringLiteral("") : recordName);
    }

    // The archiver only borrows the record while it writes it, so a pointer that does
    // not own it is enough (and works for a record that no shared pointer holds).
    const OrvCodingPtr self(std::shared_ptr<void>(), const_cast<OrvSettingsRecord*>(this));
    bool ok = false;
    const QByteArray archive = OrvKeyedArchiver::archivedData(QVariant::fromValue(self), &ok);
    if (!ok) {
        TLog::error(QStringLiteral("Error: unable to archive %1 to dictionary data representation: %2")
                        .arg(pasteboardClass().className(), QStringLiteral("a value of the record could not be archived")));
        // The dictionary goes out without "data". initWithDictionary logs such a dictionary and
        // returns null, so a filled dictionary is no proof that the record can be read back.
        return dictionary;
    }
    dictionary.insert(QStringLiteral("data"), QString::fromLatin1(archive.toBase64()));
    return dictionary;
}

OrvPasteboardObjectPtr OrvSettingsRecord::initWithDictionary(const QVariantMap& dictionary)
{
    // Migration comes first, so that the checks below see the migrated keys and values.
    const QVariantMap current = migrateDictionary(dictionary);
    const QString className = pasteboardClass().className();

    // The value must be a QString, not just convertible to one; letter case is ignored in the
    // comparison.
    const QVariant identifier = current.value(QStringLiteral("identifier"));
    if (identifier.metaType() != QMetaType::fromType<QString>()
        || identifier.toString().compare(settingsIdentifier(), Qt::CaseInsensitive) != 0) {
        // Another record class's dictionary: not ours to read, and no fault.
        return nullptr;
    }

    const QVariant data = current.value(QStringLiteral("data"));
    if (!data.isValid()) {
        TLog::log(QStringLiteral("%1 data missing from dictionary representation").arg(className));
        return nullptr;
    }
    // Data of another type than QString gives no archive and is logged like bad Base64.
    const std::optional<QByteArray> archive =
        data.metaType() == QMetaType::fromType<QString>() ? OrvNSData::dataWithBase64String(data.toString()) : std::nullopt;
    if (!archive) {
        TLog::log(QStringLiteral("%1 data could not be decoded from base 64").arg(className));
        return nullptr;
    }

    OrvError error;
    // This record only selects the class to decode: the values arrive in the returned object, and
    // this one keeps its own.
    OrvPasteboardObjectPtr record = unarchiveRecord(*archive, error);
    if (!record) {
        TLog::error(QStringLiteral("Error: unable to unarchive %1 from dictionary data representation: %2").arg(className, error.description()));
        return nullptr;
    }
    return record;
}
