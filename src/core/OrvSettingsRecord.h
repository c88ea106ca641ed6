#pragma once

#include "core/OrvArchiveRegistry.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvPasteboardObject.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

// The class side shared by every settings record: the settings type is both its
// pasteboard type and its file type, and is read and written as the dictionary form.
class OrvSettingsRecordClass : public OrvPasteboardClass {
public:
    QStringList pasteboardTypes() const override;
    QString fileUTI() const override;
    bool isDictionaryType(const QString& type) const override;
};

// The base of the settings records (patches, maps, stages, routes, entries). They all
// share one dictionary form, so that any of them can be pasted or dropped where any
// other is expected and is told apart by its identifier:
//     "buildNumber"  build number of the application that wrote it
//     "identifier"   the record class's settings identifier
//     "uniqueID"     the record's unique ID ("" for none)
//     "name"         the record's name ("" for none; left out by classes without names)
//     "data"         Base64 text of a keyed archive of the record itself
// The archive carries the record's own values; the other keys are informative.
//
// Concrete classes derive from OrvSettingsRecordOf<TheClass>.
class OrvSettingsRecord : public OrvPasteboardObject, public OrvCoding {
public:
    // The application's reverse-domain identifier, which begins every settings identifier.
    static QString applicationIdentifier();
    // The pasteboard type and file type of every settings record.
    static QString settingsType();
    // The extension of settings files.
    static QString settingsFileExtension();
    // The application's identifier followed by the suffix (".settings.midi.patch").
    static QString settingsIdentifierWithSuffix(const QString& suffix);
    // The stem with the settings file extension.
    static QString settingsFileName(const QString& stem);

    // The record class's settings identifier.
    virtual QString settingsIdentifier() const = 0;
    // The record's name; null when it has none.
    virtual QString name() const;
    // False for the classes whose dictionary form has no "name".
    virtual bool hasNameInDictionary() const;

    // Each record class names its own default file.
    QString fileName() const override = 0;

    QVariantMap dictionaryRepresentation() const override;
    // The record decoded from the dictionary's archive, or null: a dictionary of another
    // record class is passed over silently, a missing or malformed archive is logged.
    OrvPasteboardObjectPtr initWithDictionary(const QVariantMap& dictionary) override;

protected:
    // The record of exactly this class in the archive, or null with the reason.
    virtual OrvPasteboardObjectPtr unarchiveRecord(const QByteArray& data, OrvError& error) const = 0;
};

// The common part of a concrete record class T, which provides:
//     static QString recordClassName();            // the class name, also its archived name
//     static QString settingsIdentifierSuffix();   // e.g. ".settings.midi.patch"
//     static QStringList archiveClassChain();      // optional: [name, ..., "NSObject"]
//     void encodeWithCoder(OrvKeyedArchiver&) const override;
//     static std::shared_ptr<T> initWithCoder(OrvKeyedUnarchiver&);
//     QString fileName() const override;
template <typename T>
class OrvSettingsRecordOf : public OrvSettingsRecord {
public:
    // The archive layer's hooks; a record class may give its own chain.
    static QString archiveClassName() { return T::recordClassName(); }
    static QStringList archiveClassChain()
    {
        return {T::recordClassName(), QStringLiteral("OrvPasteboardObject"), QStringLiteral("NSObject")};
    }
    // The archived class name, registering T with the archive layer on first use.
    static QString archiveName() { return orvArchiveClassName<T>(); }

    static const OrvPasteboardClass& staticPasteboardClass()
    {
        static const OrvPasteboardClassOf<T, OrvSettingsRecordClass> recordClass(T::recordClassName());
        return recordClass;
    }

    const OrvPasteboardClass& pasteboardClass() const override { return T::staticPasteboardClass(); }
    QString classNameForCoder() const override { return archiveName(); }
    QString settingsIdentifier() const override { return settingsIdentifierWithSuffix(T::settingsIdentifierSuffix()); }

protected:
    OrvPasteboardObjectPtr unarchiveRecord(const QByteArray& data, OrvError& error) const override
    {
        std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &error);
        if (!unarchiver) {
            return nullptr;
        }
        const QVariant root = unarchiver->decodeRootObjectOfClasses({archiveName()});
        if (unarchiver->error()) {
            error = *unarchiver->error();
            return nullptr;
        }
        std::shared_ptr<T> record = orvObjectCast<T>(root);
        if (!record) {
            error = OrvError(OrvKeyedUnarchiver::errorDomain(), OrvKeyedUnarchiver::CorruptArchive,
                             QStringLiteral("the archive holds no %1").arg(T::recordClassName()));
            return nullptr;
        }
        return record;
    }
};
