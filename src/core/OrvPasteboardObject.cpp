/*
 * Moves settings records between live objects, pasteboard data and JSON files, with the dictionary
 * form as the common step. Writing starts at the object, which names its types and gives a
 * property list for each. Reading starts at the class side, which makes a blank object and lets
 * its initWithDictionary() answer; that answer may be null or a different object, so only the
 * returned pointer counts. The base class refuses dictionaries, so copying and reading yield a
 * record only for a class that overrides initWithDictionary().
 */
#include "core/OrvPasteboardObject.h"

#include "core/OrvNSString.h"
#include "core/OrvPropertyList.h"
#include "core/OrvSettingsRecord.h"
#include "log/TLog.h"

#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMimeData>
#include <QMimeDatabase>

#include <algorithm>
#include <vector>

namespace {

// Failures made here share one domain and code, so only the message and the underlying error tell
// them apart.
OrvError tovraError(const QString& message, std::shared_ptr<const OrvError> underlying = nullptr)
{
    return OrvError(OrvPasteboardObject::errorDomain(), -1, message, std::move(underlying));
}

}  // namespace

QString OrvPasteboardObject::dictionaryPasteboardType() { return QStringLiteral("org.tovra.pasteboard.dictionary"); }

QString OrvPasteboardObject::jsonFileType() { return QStringLiteral("application/json"); }

QString OrvPasteboardObject::errorDomain() { return QStringLiteral("TovraErrorDomain"); }

// A blank object from makeObject() gets an ID of its own here, so a copy has its source's ID only
// when the subclass writes the ID into its dictionary and reads it back.
OrvPasteboardObject::OrvPasteboardObject() : m_uniqueID(OrvNSString::stringUUID()) {}

const OrvPasteboardClass& OrvPasteboardObject::staticPasteboardClass()
{
    // Built on the first call and kept for the life of the program, so the reference handed out
    // stays valid.
    static const OrvPasteboardClassOf<OrvPasteboardObject> objectClass(QStringLiteral("OrvPasteboardObject"));
    return objectClass;
}

// Copying, type lookups and the class test in isEqual() go through this virtual call. A subclass
// that does not override it is treated as its superclass, and copy() would then make an object of
// the superclass.
const OrvPasteboardClass& OrvPasteboardObject::pasteboardClass() const { return staticPasteboardClass(); }

void OrvPasteboardObject::assignNewUniqueID() { m_uniqueID = OrvNSString::stringUUID(); }

bool OrvPasteboardObject::isEqual(const OrvPasteboardObject& other) const
{
    // Comes before the ID test so that a record without an ID still equals itself.
    if (&other == this) {
        return true;
    }
    // A record without an ID has no identity to share with another.
    if (m_uniqueID.isNull() || other.m_uniqueID.isNull()) {
        return false;
    }
    // The receiver's class makes the test, so a base record can equal a subclass record with the
    // same ID while the subclass record, asked about the base one, says no.
    return pasteboardClass().isClassOf(other) && m_uniqueID == other.m_uniqueID;
}

// Built from the ID alone, so equal records hash alike. Changing the ID changes the hash, so a
// record must keep its ID while a container holds it by this value.
std::size_t OrvPasteboardObject::hash() const { return qHash(m_uniqueID); }

OrvPasteboardObjectPtr OrvPasteboardObject::copy() const
{
    const OrvPasteboardObjectPtr fresh = pasteboardClass().makeObject();
    if (!fresh) {
        return nullptr;
    }
    // The blank object may be dropped here or be the result itself, as initWithDictionary()
    // decides.
    return fresh->initWithDictionary(dictionaryRepresentation());
}

// An empty map still makes a valid QVariant, so pasteboardPropertyListForType() does not report it
// as having no data.
QVariantMap OrvPasteboardObject::dictionaryRepresentation() const { return {}; }

QString OrvPasteboardObject::fileName() const { return QStringLiteral("example.json"); }

QStringList OrvPasteboardObject::pasteboardTypes() const { return pasteboardClass().pasteboardTypes(); }

QString OrvPasteboardObject::fileUTI() const { return pasteboardClass().fileUTI(); }

QStringList OrvPasteboardObject::writableTypesForPasteboard(const QMimeData* pasteboard) const
{
    (void)pasteboard;
    return pasteboardTypes();
}

QVariant OrvPasteboardObject::pasteboardPropertyListForType(const QString& type) const
{
    if (!pasteboardClass().isDictionaryType(type)) {
        // An invalid value means there is no data for this type; writeToPasteboard() then passes
        // over the type.
        return {};
    }
    return dictionaryRepresentation();
}

OrvPasteboardObjectPtr OrvPasteboardObject::initWithDictionary(const QVariantMap& dictionary)
{
    (void)dictionary;
    TLog::error(QStringLiteral("Error: %1 cannot be made from a dictionary representation").arg(pasteboardClass().className()));
    return nullptr;
}

// The reading paths here hand dictionaries to initWithDictionary() as they come, without calling
// this first.
QVariantMap OrvPasteboardObject::migrateDictionary(const QVariantMap& dictionary) const { return dictionary; }

OrvPasteboardObjectPtr OrvPasteboardObject::initWithPasteboardPropertyList(const QVariant& propertyList, const QString& type)
{
    // The type must be a map exactly, since toMap() on an unrelated value would give an empty map
    // that looks like a real dictionary. Raw bytes read with AsData fail here too, so a class that
    // takes them overrides this method.
    if (!pasteboardClass().isDictionaryType(type) || propertyList.metaType() != QMetaType::fromType<QVariantMap>()) {
        return nullptr;
    }
    return initWithDictionary(propertyList.toMap());
}

bool OrvPasteboardObject::writeToPasteboard(QMimeData& pasteboard) const
{
    bool wrote = false;
    // Each type stands alone: one that has no data or cannot be encoded is skipped and the rest
    // are still written. With three types of which one fails, two are written and the result is
    // true.
    for (const QString& type : writableTypesForPasteboard(&pasteboard)) {
        const QVariant propertyList = pasteboardPropertyListForType(type);
        if (!propertyList.isValid()) {
            continue;
        }
        QByteArray data;
        if (propertyList.metaType() == QMetaType::fromType<QByteArray>()) {
            data = propertyList.toByteArray();
        } else if (propertyList.metaType() == QMetaType::fromType<QString>()) {
            data = propertyList.toString().toUtf8();
        } else {
            OrvResult<QByteArray> encoded = OrvPropertyList::binaryData(propertyList);
            if (!encoded) {
                TLog::error(QStringLiteral("Error: unable to write %1 to the pasteboard as %2: %3")
                                .arg(pasteboardClass().className(), type, encoded.error().message()));
                continue;
            }
            data = std::move(*encoded);
        }
        pasteboard.setData(type, data);
        wrote = true;
    }
    return wrote;
}

bool OrvPasteboardObject::fileConformsToType(const QString& path, const QString& type)
{
    if (type == OrvSettingsRecord::settingsType()) {
        // Our own type is not in the shared MIME database; its files go by extension.
        return QFileInfo(path).suffix().compare(OrvSettingsRecord::settingsFileExtension(), Qt::CaseInsensitive) == 0;
    }
    const QMimeDatabase database;
    // The database weighs the file's name as well as its contents, and inherits() also accepts
    // types derived from the wanted one.
    return database.mimeTypeForFile(path).inherits(type);
}

QVariant OrvPasteboardObject::objectFromJSONInFileURL(const QUrl& url, OrvError* error)
{
    // Every failure leaves through here, so the result is always invalid and the reason is stored
    // only when the caller passed a place for it. On success the caller's error is left untouched.
    auto fail = [error](const QString& message) {
        if (error != nullptr) {
            *error = tovraError(message);
        }
        return QVariant();
    };
    if (!url.isLocalFile()) {
        return fail(QStringLiteral("%1 is not a local file").arg(url.toString()));
    }
    const QString path = url.toLocalFile();
    // A pipe or device would block or never end; only regular files are settings files.
    if (!QFileInfo(path).isFile()) {
        return fail(QStringLiteral("%1 is not a regular file").arg(path));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(QStringLiteral("unable to open %1: %2").arg(file.fileName(), file.errorString()));
    }
    // A dropped file may be anything: read no more than a settings file can sensibly be,
    // plus one byte to tell a file at the limit from a larger one.
    const QByteArray data = file.read(maximumFileSize + 1);
    // The limit is 67108864 bytes and the read asks for 67108865. A file of exactly the limit
    // gives 67108864 and passes; any larger one gives 67108865 and is refused.
    if (data.size() > maximumFileSize) {
        return fail(QStringLiteral("%1 is larger than the largest settings file read (%2 bytes)").arg(file.fileName()).arg(maximumFileSize));
    }
    // A failed read can return few or no bytes, just like a short file. Without this check it
    // would be reported as bad JSON.
    if (file.error() != QFileDevice::NoError) {
        return fail(QStringLiteral("unable to read %1: %2").arg(file.fileName(), file.errorString()));
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || document.isNull()) {
        return fail(QStringLiteral("%1 is not valid JSON: %2 at offset %3").arg(file.fileName(), parseError.errorString()).arg(parseError.offset));
    }
    // Objects become QVariantMap and arrays QVariantList, the exact types
    // instancesFromJSONObject() tests for.
    return document.toVariant();
}

void OrvPasteboardObject::receiveFilesFromDraggingInfo(const QMimeData& draggingInfo, const QStringList& allowedUTIs,
                                                       const OrvDroppedFileHandler& completionHandler)
{
    if (!completionHandler) {
        return;
    }
    for (const QUrl& url : draggingInfo.urls()) {
        // Only local files whose contents are of an allowed type take part in the drop.
        if (!url.isLocalFile()) {
            continue;
        }
        const QString path = url.toLocalFile();
        // An empty list of allowed types matches nothing, so no file is read and the handler is
        // not called.
        const bool allowed = std::any_of(allowedUTIs.cbegin(), allowedUTIs.cend(),
                                         [&path](const QString& type) { return fileConformsToType(path, type); });
        if (!allowed) {
            continue;
        }
        OrvError readingError;
        const QVariant object = objectFromJSONInFileURL(url, &readingError);
        if (!object.isValid()) {
            const QString message = QStringLiteral("unable to read dragged file: %1").arg(url.toString());
            // The outer error names the dropped file and the underlying one keeps the exact
            // reason. The loop then goes on, so one bad file does not stop the others.
            completionHandler(object, tovraError(message, std::make_shared<const OrvError>(readingError)));
            continue;
        }
        completionHandler(object, std::nullopt);
    }
}

QStringList OrvPasteboardClass::pasteboardTypes() const { return {OrvPasteboardObject::dictionaryPasteboardType()}; }

QString OrvPasteboardClass::fileUTI() const { return OrvPasteboardObject::jsonFileType(); }

// Both directions depend on this test. A subclass that lists a dictionary type of its own must
// override this too, or writing skips that type and reading hands over raw bytes that the base
// initWithPasteboardPropertyList() refuses.
bool OrvPasteboardClass::isDictionaryType(const QString& type) const { return type == OrvPasteboardObject::dictionaryPasteboardType(); }

QStringList OrvPasteboardClass::readableTypesForPasteboard(const QMimeData* pasteboard) const
{
    (void)pasteboard;
    return pasteboardTypes();
}

OrvPasteboardReadingOption OrvPasteboardClass::readingOptionsForType(const QString& type, const QMimeData* pasteboard) const
{
    (void)pasteboard;
    return isDictionaryType(type) ? OrvPasteboardReadingOption::AsPropertyList : OrvPasteboardReadingOption::AsData;
}

bool OrvPasteboardClass::canBeReadFromPasteboard(const QMimeData& pasteboard) const
{
    const QString type = fileUTI();
    // A matching file is enough for a yes, but readObjectFromPasteboard() looks only at the data
    // types; files are read through receiveFilesFromDraggingInfo().
    for (const QUrl& url : pasteboard.urls()) {
        if (url.isLocalFile() && OrvPasteboardObject::fileConformsToType(url.toLocalFile(), type)) {
            return true;
        }
    }
    const QStringList readable = readableTypesForPasteboard(&pasteboard);
    return std::any_of(readable.cbegin(), readable.cend(), [&pasteboard](const QString& readableType) { return pasteboard.hasFormat(readableType); });
}

const OrvPasteboardClass* OrvPasteboardClass::classForInstanceFromDictionary(const QVariantMap& dictionary) const
{
    (void)dictionary;
    return this;
}

QList<OrvPasteboardObjectPtr> OrvPasteboardClass::instancesFromJSONObject(const QVariant& jsonObject) const
{
    QList<OrvPasteboardObjectPtr> records;
    if (!jsonObject.isValid()) {
        return records;
    }
    // Lists nest as deep as the input does; walk them with a stack of our own rather
    // than by recursion.
    struct Level {
        QVariantList items;
        qsizetype next = 0;
    };
    std::vector<Level> levels;
    // The root is wrapped so that the loop only has to deal with lists: a lone dictionary becomes
    // a list of one.
    levels.push_back({jsonObject.metaType() == QMetaType::fromType<QVariantList>() ? jsonObject.toList() : QVariantList{jsonObject}, 0});
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next >= level.items.size()) {
            levels.pop_back();
            continue;
        }
        // The item is copied and the position advanced before anything is pushed, because a push
        // may move the levels and leave the reference dangling. On return to this level the walk
        // goes on after the nested list, so [A, [B, C], D] gives A, B, C, D.
        const QVariant item = level.items.at(level.next++);
        if (item.metaType() == QMetaType::fromType<QVariantList>() || item.metaType() == QMetaType::fromType<QStringList>()) {
            levels.push_back({item.toList(), 0});
        } else if (item.metaType() == QMetaType::fromType<QVariantMap>()) {
            const QVariantMap dictionary = item.toMap();
            const OrvPasteboardClass* instanceClass = classForInstanceFromDictionary(dictionary);
            if (instanceClass == nullptr) {
                continue;
            }
            const OrvPasteboardObjectPtr fresh = instanceClass->makeObject();
            // A dictionary that yields no record is dropped, so the list holds no null pointers
            // and may be shorter than the input.
            if (OrvPasteboardObjectPtr record = fresh ? fresh->initWithDictionary(dictionary) : nullptr) {
                records.append(std::move(record));
            }
        }
    }
    return records;
}

OrvResult<OrvPasteboardObjectPtr> OrvPasteboardClass::readObjectFromPasteboard(const QMimeData& pasteboard) const
{
    const QStringList readable = readableTypesForPasteboard(&pasteboard);
    // The order of the readable types is their priority. The first one present settles the result:
    // if its data cannot be used, the error is returned and later types are not tried.
    for (const QString& type : readable) {
        if (!pasteboard.hasFormat(type)) {
            continue;
        }
        const QByteArray data = pasteboard.data(type);
        QVariant propertyList;
        if (readingOptionsForType(type, &pasteboard) == OrvPasteboardReadingOption::AsPropertyList) {
            OrvResult<QVariant> parsed = OrvPropertyList::fromData(data);
            if (!parsed) {
                return OrvError(tovraError(QStringLiteral("unable to read %1 from the pasteboard data of type %2: %3")
                                                      .arg(className(), type, parsed.error().message())));
            }
            propertyList = std::move(*parsed);
        } else {
            propertyList = data;
        }
        const OrvPasteboardObjectPtr fresh = makeObject();
        OrvPasteboardObjectPtr object = fresh ? fresh->initWithPasteboardPropertyList(propertyList, type) : nullptr;
        // A null object becomes an error, so a successful result always holds a record.
        if (!object) {
            return OrvError(
                tovraError(QStringLiteral("the pasteboard data of type %1 does not describe a %2").arg(type, className())));
        }
        return object;
    }
    // Reached only when none of the readable types is present, not when data was found but could
    // not be used.
    return OrvError(tovraError(QStringLiteral("the pasteboard holds no data of the types %1").arg(readable.join(QStringLiteral(", ")))));
}
