#pragma once

#include "core/OrvError.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QMimeData;
class OrvPasteboardClass;
class OrvPasteboardObject;
using OrvPasteboardObjectPtr = std::shared_ptr<OrvPasteboardObject>;

// What an object offers to be written to the pasteboard or saved as a file of its own.
class OrvPasteboardWriting {
public:
    virtual ~OrvPasteboardWriting() = default;
    virtual QVariantMap dictionaryRepresentation() const = 0;
    virtual QString fileName() const = 0;
    // The class's pasteboard types and file type, reached through the object.
    virtual QStringList pasteboardTypes() const = 0;
    virtual QString fileUTI() const = 0;
};

// How an object is made again from its dictionary form.
class OrvPasteboardReading {
public:
    virtual ~OrvPasteboardReading() = default;
    // The object the dictionary describes, or null. The result may be another object
    // than the receiver.
    virtual OrvPasteboardObjectPtr initWithDictionary(const QVariantMap& dictionary) = 0;
    // The dictionary in the current form; an older form comes back as an updated copy.
    virtual QVariantMap migrateDictionary(const QVariantMap& dictionary) const = 0;
};

// How the data of a pasteboard type is handed to initWithPasteboardPropertyList().
enum class OrvPasteboardReadingOption {
    AsData,          // the bytes as they are (QByteArray)
    AsPropertyList,  // the bytes parsed as a property list
};

// Called once per dropped item with the JSON object read from its file (invalid when
// none) and the reason when there is none.
using OrvDroppedFileHandler = std::function<void(const QVariant& object, const std::optional<OrvError>& error)>;

// The base of settings records that are copied, pasted, dragged and saved as files of
// their own. A record has a unique ID, equals another record of its class with the same
// ID, and is copied through its dictionary form. Records are always held by
// std::shared_ptr (made through their class's makeObject()), since initWithDictionary()
// of a class that keeps the receiver hands out shared_from_this().
//
// Subclasses supply their dictionary form (dictionaryRepresentation / initWithDictionary)
// and their class side: a static staticPasteboardClass() answering an
// OrvPasteboardClassOf<TheClass> (or a subclass of it), returned by pasteboardClass().
class OrvPasteboardObject : public OrvPasteboardWriting,
                            public OrvPasteboardReading,
                            public std::enable_shared_from_this<OrvPasteboardObject> {
public:
    // The base class's pasteboard type: the dictionary form as a property list.
    static QString dictionaryPasteboardType();
    // The base class's file type.
    static QString jsonFileType();
    // The domain of failed drops and pasteboard reads; their code is -1.
    static QString errorDomain();
    // Dropped files larger than this are refused unread.
    static constexpr qint64 maximumFileSize = 64 * 1024 * 1024;

    // A new object with a new unique ID.
    OrvPasteboardObject();
    ~OrvPasteboardObject() override = default;

    static const OrvPasteboardClass& staticPasteboardClass();
    virtual const OrvPasteboardClass& pasteboardClass() const;

    const QString& uniqueID() const { return m_uniqueID; }
    void setUniqueID(const QString& uniqueID) { m_uniqueID = uniqueID; }
    // Gives the object a new unique ID, so that a pasted or duplicated record does not
    // collide with its source.
    virtual void assignNewUniqueID();

    // True for the same object, else only for an object of the receiver's class (or a
    // subclass of it) with an equal unique ID.
    virtual bool isEqual(const OrvPasteboardObject& other) const;
    virtual std::size_t hash() const;
    // A new object of the receiver's class made from the receiver's dictionary form:
    // an equal record with the same unique ID. Null when the class cannot be made from
    // a dictionary.
    virtual OrvPasteboardObjectPtr copy() const;

    // Writing.
    QVariantMap dictionaryRepresentation() const override;
    QString fileName() const override;
    QStringList pasteboardTypes() const override;
    QString fileUTI() const override;
    virtual QStringList writableTypesForPasteboard(const QMimeData* pasteboard) const;
    // The dictionary form for the class's dictionary type; none for any other type.
    virtual QVariant pasteboardPropertyListForType(const QString& type) const;

    // Reading.
    // The base class has no dictionary form: it refuses, logs and answers null.
    OrvPasteboardObjectPtr initWithDictionary(const QVariantMap& dictionary) override;
    QVariantMap migrateDictionary(const QVariantMap& dictionary) const override;
    // For the class's dictionary type and a dictionary: initWithDictionary() of it;
    // otherwise null.
    virtual OrvPasteboardObjectPtr initWithPasteboardPropertyList(const QVariant& propertyList, const QString& type);

    // Puts the property list of each writable type on the pasteboard: data and text as
    // they are, anything else as a binary property list. False when nothing was written.
    bool writeToPasteboard(QMimeData& pasteboard) const;

    // Files.
    // Calls the handler once for each dropped local file whose contents conform to one of
    // the allowed types, with its JSON object or the error "unable to read dragged file:
    // <URL>" (domain "TovraErrorDomain", code -1). Other dropped items are passed over.
    // Files are read and reported at once on the calling thread.
    static void receiveFilesFromDraggingInfo(const QMimeData& draggingInfo, const QStringList& allowedUTIs,
                                             const OrvDroppedFileHandler& completionHandler);
    // The whole file at the URL parsed as JSON; invalid, with the reason in the error,
    // when it cannot be read, is too large or does not parse.
    static QVariant objectFromJSONInFileURL(const QUrl& url, OrvError* error);
    // Whether the file's contents are of the type: the settings files by their extension,
    // everything else by the shared MIME database.
    static bool fileConformsToType(const QString& path, const QString& type);

private:
    QString m_uniqueID;
};

// The class side of a record class: what is asked of the class before any object of it
// exists (which types it reads, which class decodes a dictionary). One instance per
// class, answered by the class's staticPasteboardClass().
class OrvPasteboardClass {
public:
    virtual ~OrvPasteboardClass() = default;

    virtual QString className() const = 0;
    // A new object of the class (with a new unique ID).
    virtual OrvPasteboardObjectPtr makeObject() const = 0;
    // Whether the object is of this class or of a subclass of it.
    virtual bool isClassOf(const OrvPasteboardObject& object) const = 0;

    // A list of one type, the dictionary type.
    virtual QStringList pasteboardTypes() const;
    // The JSON file type.
    virtual QString fileUTI() const;
    // Whether the class reads and writes the type as its dictionary form.
    virtual bool isDictionaryType(const QString& type) const;

    virtual QStringList readableTypesForPasteboard(const QMimeData* pasteboard) const;
    virtual OrvPasteboardReadingOption readingOptionsForType(const QString& type, const QMimeData* pasteboard) const;
    // True when the pasteboard holds a local file whose contents conform to the class's
    // file type, or data of one of the class's readable types.
    virtual bool canBeReadFromPasteboard(const QMimeData& pasteboard) const;

    // The class that should make an object of the dictionary; null for none. The base
    // answers the class itself.
    virtual const OrvPasteboardClass* classForInstanceFromDictionary(const QVariantMap& dictionary) const;
    // The records of a JSON object: a lone value counts as a list of one, nested lists
    // are flattened, dictionaries become records, other values are skipped.
    virtual QList<OrvPasteboardObjectPtr> instancesFromJSONObject(const QVariant& jsonObject) const;

    // A new object made from the data of the first readable type on the pasteboard.
    OrvResult<OrvPasteboardObjectPtr> readObjectFromPasteboard(const QMimeData& pasteboard) const;
};

// The class side of a concrete class T; Base is the class side of T's superclass.
template <typename T, typename Base = OrvPasteboardClass>
class OrvPasteboardClassOf : public Base {
public:
    explicit OrvPasteboardClassOf(QString name) : m_name(std::move(name)) {}
    QString className() const override { return m_name; }
    OrvPasteboardObjectPtr makeObject() const override { return std::make_shared<T>(); }
    bool isClassOf(const OrvPasteboardObject& object) const override
    {
        if constexpr (std::is_base_of_v<T, OrvPasteboardObject>) {
            return true;
        } else {
            return dynamic_cast<const T*>(&object) != nullptr;
        }
    }

private:
    QString m_name;
};
