/*
 * Checks how pasteboard objects are written out as dictionaries and read back, and how settings
 * records do the same with a keyed archive held as Base64 under one key. The small classes defined
 * first supply the material: Marker keeps plain keys, while NotePatch and NoteEntry share one
 * pasteboard type and differ by identifier. A typical test writes an object, alters or forwards
 * the result, reads it through a class object and compares ID, label or channel. The dropped-file
 * tests take the same dictionaries through JSON files on disk. Logged messages are part of the
 * expected behaviour, so some tests hold a LogCapture during the calls.
 */
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvPasteboardObject.h"
#include "core/OrvPropertyList.h"
#include "core/OrvSettingsRecord.h"
#include "core/TovraVersion.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMimeData>
#include <QPointF>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// A plain object with a dictionary form of its own, as the base class's users write them.
class Marker : public OrvPasteboardObject {
public:
    // The class object is a function-local static: it is built on the first call and keeps one
    // address until the program ends, so it can be handed out by reference and told from another
    // class by its address.
    static const OrvPasteboardClass& staticPasteboardClass()
    {
        static const OrvPasteboardClassOf<Marker> markerClass(QStringLiteral("Marker"));
        return markerClass;
    }
    // A subclass has to repeat this override along with its static function. If SpecialMarker left
    // it out, its objects would report Marker's class object when asked through a base reference.
    const OrvPasteboardClass& pasteboardClass() const override { return staticPasteboardClass(); }

    QString label() const { return m_label; }
    void setLabel(const QString& label) { m_label = label; }

    // Writes both keys even when the label is empty. uniqueID is the one that initWithDictionary()
    // insists on, so whatever is written here can be read back.
    QVariantMap dictionaryRepresentation() const override
    {
        return {{QStringLiteral("uniqueID"), uniqueID()}, {QStringLiteral("label"), m_label}};
    }
    // Fills the receiver itself and returns a further owner of it. shared_from_this() needs an
    // object already held by a shared_ptr; on a Marker made on the stack it would throw. A
    // dictionary without uniqueID is refused before any member changes, while a missing label
    // merely becomes an empty one.
    OrvPasteboardObjectPtr initWithDictionary(const QVariantMap& dictionary) override
    {
        if (!dictionary.contains(QStringLiteral("uniqueID"))) {
            return nullptr;
        }
        setUniqueID(dictionary.value(QStringLiteral("uniqueID")).toString());
        m_label = dictionary.value(QStringLiteral("label")).toString();
        return shared_from_this();
    }

private:
    QString m_label;
};

// Adds nothing but a class of its own, which makes it the subclass partner in the one-sided
// equality test.
class SpecialMarker : public Marker {
public:
    static const OrvPasteboardClass& staticPasteboardClass()
    {
        static const OrvPasteboardClassOf<SpecialMarker> specialClass(QStringLiteral("SpecialMarker"));
        return specialClass;
    }
    const OrvPasteboardClass& pasteboardClass() const override { return staticPasteboardClass(); }
};

// Has only the base class in common with Marker, so that two objects can carry the same ID and
// still belong to unrelated classes.
class Unrelated : public OrvPasteboardObject {
public:
    static const OrvPasteboardClass& staticPasteboardClass()
    {
        static const OrvPasteboardClassOf<Unrelated> unrelatedClass(QStringLiteral("Unrelated"));
        return unrelatedClass;
    }
    const OrvPasteboardClass& pasteboardClass() const override { return staticPasteboardClass(); }
};

// A settings record as the patch classes are built.
class NotePatch : public OrvSettingsRecordOf<NotePatch> {
public:
    // This name turns up in log messages, as in "NotePatch data missing from dictionary
    // representation".
    static QString recordClassName() { return QStringLiteral("NotePatch"); }
    // Appended to the application's identifier it gives org.tovra.Tovra.settings.note.patch, the
    // dictionary value by which a reader tells this record class from NoteEntry.
    static QString settingsIdentifierSuffix() { return QStringLiteral(".settings.note.patch"); }

    QString name() const override { return m_name; }
    void setName(const QString& name) { m_name = name; }
    int channel() const { return m_channel; }
    void setChannel(int channel) { m_channel = channel; }
    // Makes the archive fail, as a record holding a value without an archived form would.
    void setHoldsUnarchivableValue(bool holds) { m_unarchivable = holds; }

    // An unnamed patch falls back on its ID, so it still gets a file name of its own.
    QString fileName() const override { return settingsFileName(m_name.isEmpty() ? uniqueID() : m_name); }

    // The keys have to match those in initWithCoder() letter for letter. m_unarchivable is not
    // archived, as it only steers the writing.
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        coder.encodeObject(uniqueID(), QStringLiteral("uniqueID"));
        coder.encodeObject(m_name, QStringLiteral("name"));
        coder.encodeInt32(m_channel, QStringLiteral("channel"));
        // QPointF has no archived form, so this one value makes the whole archive fail, although
        // the three before it are sound.
        if (m_unarchivable) {
            coder.encodeObject(QVariant(QPointF(1, 2)), QStringLiteral("point"));
        }
    }
    // Reads by key into a fresh patch and asks hasError() once at the end, which relies on the
    // coder remembering an error from an earlier read. A failed read thus discards the patch
    // instead of returning one half filled.
    static std::shared_ptr<NotePatch> initWithCoder(OrvKeyedUnarchiver& coder)
    {
        auto patch = std::make_shared<NotePatch>();
        patch->setUniqueID(coder.decodeString(QStringLiteral("uniqueID")));
        patch->m_name = coder.decodeString(QStringLiteral("name"));
        patch->m_channel = coder.decodeInt32(QStringLiteral("channel"));
        return coder.hasError() ? nullptr : patch;
    }

private:
    QString m_name;
    int m_channel = 1;
    bool m_unarchivable = false;
};

// A record class without names in its dictionary form.
class NoteEntry : public OrvSettingsRecordOf<NoteEntry> {
public:
    static QString recordClassName() { return QStringLiteral("NoteEntry"); }
    static QString settingsIdentifierSuffix() { return QStringLiteral(".settings.note.entry"); }
    // Takes the name key out of the dictionary altogether, whereas an unnamed NotePatch still
    // writes the key with an empty string.
    bool hasNameInDictionary() const override { return false; }
    QString fileName() const override { return settingsFileName(QStringLiteral("Entry")); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override { coder.encodeObject(uniqueID(), QStringLiteral("uniqueID")); }
    static std::shared_ptr<NoteEntry> initWithCoder(OrvKeyedUnarchiver& coder)
    {
        auto entry = std::make_shared<NoteEntry>();
        entry->setUniqueID(coder.decodeString(QStringLiteral("uniqueID")));
        return entry;
    }
};

std::shared_ptr<NotePatch> makePatch(const QString& name, int channel)
{
    auto patch = std::make_shared<NotePatch>();
    patch->setName(name);
    patch->setChannel(channel);
    return patch;
}

std::shared_ptr<Marker> makeMarker(const QString& label)
{
    auto marker = std::make_shared<Marker>();
    marker->setLabel(label);
    return marker;
}

QString noteIdentifier() { return OrvSettingsRecord::settingsIdentifierWithSuffix(QStringLiteral(".settings.note.patch")); }

// Treats a short write as failure. The QFile closes when it leaves scope, which flushes its
// buffer, so a test can read the file as soon as this returns.
bool writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

}  // namespace

TEST(PasteboardObject, NewObjectsGetDistinctUpperCaseUUIDs)
{
    const Marker first;
    const Marker second;
    // Upper case and without braces, unlike a plain QUuid::toString(), which gives lower case
    // inside braces; the anchored pattern lets neither through.
    const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(uuid.match(first.uniqueID()).hasMatch()) << first.uniqueID().toStdString();
    EXPECT_NE(first.uniqueID(), second.uniqueID());
    // Both labels are empty, so the ID alone makes the two differ.
    EXPECT_FALSE(first.isEqual(second));
}

TEST(PasteboardObject, CopyIsAnEqualRecordUntilItGetsANewID)
{
    const auto marker = makeMarker(QStringLiteral("House lights"));
    // The copy comes back as a base class pointer. The dynamic_cast below proves that its real
    // class survived, and the static_cast after it relies on that check having passed.
    const OrvPasteboardObjectPtr copy = marker->copy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), marker.get());
    ASSERT_TRUE(dynamic_cast<Marker*>(copy.get()));
    EXPECT_EQ(static_cast<Marker&>(*copy).label(), QStringLiteral("House lights"));
    EXPECT_TRUE(copy->isEqual(*marker));
    EXPECT_TRUE(marker->isEqual(*copy));
    // Equal objects must hash alike, or a hashed container would miss one when asked for the
    // other.
    EXPECT_EQ(copy->hash(), marker->hash());

    // Only the copy gets a new ID; the original keeps its own, and equality has to end in both
    // directions.
    copy->assignNewUniqueID();
    EXPECT_FALSE(copy->isEqual(*marker));
    EXPECT_FALSE(marker->isEqual(*copy));
}

// Equality is one-sided: the other object's class must be the receiver's or derive from it. With
// one ID shared by all, marker.isEqual(special) holds because SpecialMarker derives from Marker,
// while special.isEqual(marker) does not.
TEST(PasteboardObject, EqualityNeedsTheReceiversClassOrASubclass)
{
    const auto marker = std::make_shared<Marker>();
    const auto special = std::make_shared<SpecialMarker>();
    const auto unrelated = std::make_shared<Unrelated>();
    // Giving all three objects the same ID leaves the class as the only thing that can decide a
    // case.
    special->setUniqueID(marker->uniqueID());
    unrelated->setUniqueID(marker->uniqueID());

    // The table holds references, so the shared pointers above must outlive it.
    struct Case {
        const char* what;
        const OrvPasteboardObject& receiver;
        const OrvPasteboardObject& other;
        bool equal;
    };
    const Case cases[] = {
        {"itself", *marker, *marker, true},
        {"subclass object, same ID", *marker, *special, true},
        {"superclass object, same ID", *special, *marker, false},
        {"another class, same ID", *marker, *unrelated, false},
        {"another class the other way round", *unrelated, *marker, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.receiver.isEqual(c.other), c.equal);
    }
}

TEST(PasteboardObject, BaseClassDefaultsAndRefusal)
{
    const auto object = OrvPasteboardObject::staticPasteboardClass().makeObject();
    ASSERT_TRUE(object);
    EXPECT_TRUE(object->dictionaryRepresentation().isEmpty());
    EXPECT_EQ(object->fileName(), QStringLiteral("example.json"));
    EXPECT_EQ(object->pasteboardTypes(), QStringList{OrvPasteboardObject::dictionaryPasteboardType()});
    EXPECT_EQ(object->writableTypesForPasteboard(nullptr), object->pasteboardTypes());
    EXPECT_EQ(object->fileUTI(), QStringLiteral("application/json"));
    EXPECT_TRUE(OrvPasteboardObject::dictionaryPasteboardType().endsWith(QStringLiteral(".pasteboard.dictionary")));

    const QVariantMap old{{QStringLiteral("k"), 1}};
    // The default migration hands the dictionary back unchanged, so a class without older formats
    // needs no override.
    EXPECT_EQ(object->migrateDictionary(old), old);

    const OrvPasteboardClass& baseClass = object->pasteboardClass();
    // The option decides in what shape the data is read: the dictionary type as a property list, a
    // type such as text/plain as raw bytes.
    EXPECT_EQ(baseClass.readingOptionsForType(OrvPasteboardObject::dictionaryPasteboardType(), nullptr), OrvPasteboardReadingOption::AsPropertyList);
    EXPECT_EQ(baseClass.readingOptionsForType(QStringLiteral("text/plain"), nullptr), OrvPasteboardReadingOption::AsData);
    // Compares addresses, which works because a class has a single class object.
    EXPECT_EQ(baseClass.classForInstanceFromDictionary({}), &baseClass);

    // Capture starts only here, so the one error counted belongs to initWithDictionary(), and the
    // count is taken before copy() can log anything more.
    tovratest::LogCapture log;
    EXPECT_FALSE(object->initWithDictionary(old));
    EXPECT_EQ(log.messages(TLogLevel::Error).size(), 1);
    // Copying goes through the dictionary form, which the base class cannot read back.
    EXPECT_FALSE(object->copy());
}

TEST(PasteboardObject, PasteboardRoundTripThroughThePropertyList)
{
    // The guillemets lie outside ASCII, so a lossy text conversion on the way through the property
    // list would show in the label.
    const auto marker = makeMarker(QStringLiteral("Preset «A»"));
    EXPECT_EQ(marker->pasteboardPropertyListForType(OrvPasteboardObject::dictionaryPasteboardType()).toMap(),
              marker->dictionaryRepresentation());
    // An unsupported type gives an invalid QVariant rather than an empty map, so a caller can tell
    // it from an object without content.
    EXPECT_FALSE(marker->pasteboardPropertyListForType(QStringLiteral("text/plain")).isValid());

    QMimeData pasteboard;
    EXPECT_FALSE(Marker::staticPasteboardClass().canBeReadFromPasteboard(pasteboard));
    ASSERT_TRUE(marker->writeToPasteboard(pasteboard));
    EXPECT_EQ(pasteboard.formats(), QStringList{OrvPasteboardObject::dictionaryPasteboardType()});
    // A binary property list opens with these eight bytes, its magic number and version.
    EXPECT_TRUE(pasteboard.data(OrvPasteboardObject::dictionaryPasteboardType()).startsWith("bplist00"));
    EXPECT_TRUE(Marker::staticPasteboardClass().canBeReadFromPasteboard(pasteboard));

    // The result holds either the object pointer or an error and must be tested first, as *read
    // and read-> presume success. **read goes through the result and then the shared pointer to
    // the object.
    const OrvResult<OrvPasteboardObjectPtr> read = Marker::staticPasteboardClass().readObjectFromPasteboard(pasteboard);
    ASSERT_TRUE(read) << read.error().description().toStdString();
    ASSERT_TRUE(dynamic_cast<Marker*>(read->get()));
    EXPECT_TRUE((*read)->isEqual(*marker));
    EXPECT_EQ(static_cast<Marker&>(**read).label(), marker->label());
}

TEST(PasteboardObject, PasteboardDataThatIsNotADictionaryGivesAnError)
{
    const QString type = OrvPasteboardObject::dictionaryPasteboardType();
    // A complete dictionary, so the chop below is its only defect. A binary property list ends
    // with a 32-byte trailer that locates its objects; losing 10 bytes ruins the trailer while the
    // header still looks right.
    QByteArray truncated = *OrvPropertyList::binaryData(QVariantMap{{QStringLiteral("uniqueID"), QStringLiteral("A")}});
    truncated.chop(10);
    struct Case {
        const char* what;
        QByteArray data;
    };
    // The cases fail at ever later stages: no property list at all, a good header with a damaged
    // or missing rest, a sound list whose root is not a dictionary, and a sound dictionary that
    // Marker refuses for want of uniqueID. The caller sees the same domain and code for each.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("{\"uniqueID\": \"A\"}")},
        {"truncated property list", truncated},
        {"header only", QByteArray("bplist00")},
        {"a list, not a dictionary", *OrvPropertyList::binaryData(QVariantList{QStringLiteral("A")})},
        {"a dictionary the class refuses", *OrvPropertyList::binaryData(QVariantMap{{QStringLiteral("label"), 1}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMimeData pasteboard;
        pasteboard.setData(type, c.data);
        const OrvResult<OrvPasteboardObjectPtr> read = Marker::staticPasteboardClass().readObjectFromPasteboard(pasteboard);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().domain(), QStringLiteral("TovraErrorDomain"));
        EXPECT_EQ(read.error().code(), -1);
    }

    // This pasteboard lacks the dictionary type entirely, which also has to end in an error and
    // not in a null object reported as success.
    QMimeData other;
    other.setText(QStringLiteral("hello"));
    EXPECT_FALSE(Marker::staticPasteboardClass().readObjectFromPasteboard(other));

    // A dictionary handed in under another type is not read as one.
    Marker receiver;
    // held must be owned by a shared_ptr, since a successful read returns shared_from_this().
    // receiver merely supplies its dictionary and may live on the stack.
    const auto held = std::make_shared<Marker>();
    EXPECT_FALSE(held->initWithPasteboardPropertyList(held->dictionaryRepresentation(), QStringLiteral("text/plain")));
    // Here the type is right and the value is a list, so the shape has to be checked apart from
    // the type.
    EXPECT_FALSE(held->initWithPasteboardPropertyList(QVariantList{}, type));
    EXPECT_TRUE(held->initWithPasteboardPropertyList(receiver.dictionaryRepresentation(), type));
}

TEST(PasteboardObject, PropertyListValuesRoundTrip)
{
    // The values probe the limits of the format: 9,000,000,000 does not fit in 32 bits, 0.25 is
    // exact in binary so that comparing with == is fair, and the byte array states its length
    // because its leading zero byte would otherwise end it. The list holds a dictionary to
    // exercise nesting.
    const QVariantMap value{
        {QStringLiteral("text"), QStringLiteral("Pièce — 1")},
        {QStringLiteral("negative"), qlonglong(-5)},
        {QStringLiteral("big"), qlonglong(9'000'000'000LL)},
        {QStringLiteral("real"), 0.25},
        {QStringLiteral("flag"), true},
        {QStringLiteral("bytes"), QByteArray("\x00\xFF", 2)},
        {QStringLiteral("list"), QVariantList{qlonglong(1), QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}}},
    };
    const OrvResult<QByteArray> data = OrvPropertyList::binaryData(value);
    ASSERT_TRUE(data);
    const OrvResult<QVariant> back = OrvPropertyList::fromData(*data);
    ASSERT_TRUE(back) << back.error().message().toStdString();
    EXPECT_EQ(back->toMap(), value);

    // A value without a property list form fails the whole encoding even when it sits inside a
    // dictionary, and so does an invalid variant at the root.
    EXPECT_FALSE(OrvPropertyList::binaryData(QVariantMap{{QStringLiteral("point"), QPointF(1, 2)}}));
    EXPECT_FALSE(OrvPropertyList::binaryData(QVariant()));
}

TEST(SettingsRecord, DictionaryFormHoldsTheSharedKeys)
{
    const auto patch = makePatch(QStringLiteral("Stage Left"), 7);
    const QVariantMap dictionary = patch->dictionaryRepresentation();
    // QVariantMap sorts its keys, so the expected list has to be in alphabetical order. Comparing
    // the whole list also catches a key too many.
    EXPECT_EQ(dictionary.keys(), (QStringList{QStringLiteral("buildNumber"), QStringLiteral("data"), QStringLiteral("identifier"),
                                              QStringLiteral("name"), QStringLiteral("uniqueID")}));
    EXPECT_EQ(dictionary.value(QStringLiteral("buildNumber")).toLongLong(), TovraVersion::currentVersion().buildNumber());
    EXPECT_EQ(dictionary.value(QStringLiteral("identifier")).toString(), QStringLiteral("org.tovra.Tovra.settings.note.patch"));
    EXPECT_EQ(dictionary.value(QStringLiteral("uniqueID")).toString(), patch->uniqueID());
    EXPECT_EQ(dictionary.value(QStringLiteral("name")).toString(), QStringLiteral("Stage Left"));
    // The archive travels as Base64 text without line breaks; once decoded it has to be a binary
    // property list again.
    const QString data = dictionary.value(QStringLiteral("data")).toString();
    EXPECT_FALSE(data.contains(u'\n'));
    EXPECT_TRUE(QByteArray::fromBase64(data.toLatin1()).startsWith("bplist00"));

    // The form is also valid JSON.
    EXPECT_EQ(QJsonDocument::fromVariant(dictionary).toVariant().toMap().value(QStringLiteral("data")), dictionary.value(QStringLiteral("data")));

    const auto unnamed = std::make_shared<NotePatch>();
    EXPECT_EQ(unnamed->dictionaryRepresentation().value(QStringLiteral("name")), QVariant(QStringLiteral("")));
    EXPECT_FALSE(std::make_shared<NoteEntry>()->dictionaryRepresentation().contains(QStringLiteral("name")));

    EXPECT_EQ(patch->fileName(), QStringLiteral("Stage Left.tovrasettings"));
    // The pasteboard type lacks the .note.patch part, which belongs to the identifier. NoteEntry
    // therefore has the same type, and the type alone cannot pick the class.
    EXPECT_EQ(patch->pasteboardTypes(), QStringList{QStringLiteral("org.tovra.Tovra.settings")});
    EXPECT_EQ(patch->fileUTI(), QStringLiteral("org.tovra.Tovra.settings"));
}

TEST(SettingsRecord, CopyComesFromTheArchive)
{
    const auto patch = makePatch(QStringLiteral("Desk"), 12);
    const OrvPasteboardObjectPtr copy = patch->copy();
    ASSERT_TRUE(copy);
    auto* copied = dynamic_cast<NotePatch*>(copy.get());
    ASSERT_TRUE(copied);
    EXPECT_NE(copied, patch.get());
    EXPECT_EQ(copied->name(), QStringLiteral("Desk"));
    // channel is no key of the dictionary, so 12 can reach the copy only through the archive under
    // data. The default of 1 would give away a copy that was never decoded.
    EXPECT_EQ(copied->channel(), 12);
    EXPECT_TRUE(copy->isEqual(*patch));
    EXPECT_EQ(copy->hash(), patch->hash());
    copy->assignNewUniqueID();
    EXPECT_FALSE(copy->isEqual(*patch));
}

TEST(SettingsRecord, ReadingChecksIdentifierAndArchive)
{
    const auto patch = makePatch(QStringLiteral("Pit"), 3);
    const QVariantMap good = patch->dictionaryRepresentation();
    // Derives a case from the good dictionary by changing one key. An invalid QVariant asks for
    // removal, so passing "data" with QVariant() yields a dictionary without data.
    auto with = [&good](const QString& key, const QVariant& value) {
        QVariantMap changed = good;
        if (value.isValid()) {
            changed.insert(key, value);
        } else {
            changed.remove(key);
        }
        return changed;
    };
    // A sound archive of the wrong class. Used below under the patch's own identifier, it gets
    // past the identifier check and fails only when it is unarchived.
    const QString entryData = std::make_shared<NoteEntry>()->dictionaryRepresentation().value(QStringLiteral("data")).toString();

    struct Case {
        const char* what;
        QVariantMap dictionary;
        bool read;
        QString logged;  // the one message expected, empty for none
        TLogLevel level;
    };
    // A wrong or absent identifier is refused silently, faulty data with one message at Log level.
    // The line break inserted after eight characters is tolerated, but QUI is not, although QUI=
    // with its padding would decode to the two bytes AB.
    const Case cases[] = {
        {"the record's own form", good, true, {}, TLogLevel::Log},
        {"identifier in other letter case", with(QStringLiteral("identifier"), noteIdentifier().toUpper()), true, {}, TLogLevel::Log},
        {"data split over lines", with(QStringLiteral("data"), good.value(QStringLiteral("data")).toString().insert(8, u'\n')), true, {}, TLogLevel::Log},
        {"another record class", with(QStringLiteral("identifier"), QStringLiteral("org.tovra.Tovra.settings.note.entry")), false, {}, TLogLevel::Log},
        {"no identifier", with(QStringLiteral("identifier"), QVariant()), false, {}, TLogLevel::Log},
        {"no data", with(QStringLiteral("data"), QVariant()), false, QStringLiteral("NotePatch data missing from dictionary representation"), TLogLevel::Log},
        {"data not Base64", with(QStringLiteral("data"), QStringLiteral("not*base64")), false,
         QStringLiteral("NotePatch data could not be decoded from base 64"), TLogLevel::Log},
        {"data without padding", with(QStringLiteral("data"), QStringLiteral("QUI")), false,
         QStringLiteral("NotePatch data could not be decoded from base 64"), TLogLevel::Log},
        {"data of the wrong type", with(QStringLiteral("data"), 42), false,
         QStringLiteral("NotePatch data could not be decoded from base 64"), TLogLevel::Log},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tovratest::LogCapture log;
        // Each case reads into a fresh object, because reading works on the receiver and must not
        // see what an earlier case left behind.
        const OrvPasteboardObjectPtr read = NotePatch::staticPasteboardClass().makeObject()->initWithDictionary(c.dictionary);
        EXPECT_EQ(bool(read), c.read);
        if (read) {
            ASSERT_TRUE(dynamic_cast<NotePatch*>(read.get()));
            EXPECT_EQ(static_cast<NotePatch&>(*read).channel(), 3);
            EXPECT_TRUE(read->isEqual(*patch));
        }
        // A case with no message demands silence at every level; otherwise the messages of the
        // stated level must be exactly the one expected.
        if (c.logged.isEmpty()) {
            EXPECT_TRUE(log.empty()) << log.messages().join(u'\n').toStdString();
        } else {
            EXPECT_EQ(log.messages(c.level), QStringList{c.logged});
        }
    }

    // Archives that are not of the receiving class are refused by secure decoding.
    const QString undecodable[] = {QString::fromLatin1(QByteArray("garbage").toBase64()), entryData};
    for (const QString& data : undecodable) {
        SCOPED_TRACE(data.toStdString());
        tovratest::LogCapture log;
        EXPECT_FALSE(NotePatch::staticPasteboardClass().makeObject()->initWithDictionary(with(QStringLiteral("data"), data)));
        const QStringList errors = log.messages(TLogLevel::Error);
        ASSERT_EQ(errors.size(), 1);
        // Only the opening is compared, as the reason after the colon may differ between the two
        // inputs.
        EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Error: unable to unarchive NotePatch from dictionary data representation: ")))
            << errors[0].toStdString();
    }
}

TEST(SettingsRecord, ArchiveFailureIsLoggedAndLeavesNoData)
{
    const auto patch = makePatch(QStringLiteral("Broken"), 1);
    // The dictionary is still produced and keeps its name, so a caller has to look for the data
    // key to notice the failure.
    patch->setHoldsUnarchivableValue(true);
    tovratest::LogCapture log;
    const QVariantMap dictionary = patch->dictionaryRepresentation();
    EXPECT_FALSE(dictionary.contains(QStringLiteral("data")));
    EXPECT_EQ(dictionary.value(QStringLiteral("name")).toString(), QStringLiteral("Broken"));
    // Using contains() rather than equality leaves room for further errors logged while the value
    // is being encoded.
    EXPECT_TRUE(log.messages(TLogLevel::Error).contains(QStringLiteral(
        "Error: unable to archive NotePatch to dictionary data representation: a value of the record could not be archived")));
}

TEST(SettingsRecord, PasteboardUsesTheSettingsTypeAsDictionaryType)
{
    const auto patch = makePatch(QStringLiteral("FOH"), 5);
    const OrvPasteboardClass& patchClass = NotePatch::staticPasteboardClass();
    EXPECT_EQ(patchClass.readingOptionsForType(OrvSettingsRecord::settingsType(), nullptr), OrvPasteboardReadingOption::AsPropertyList);

    QMimeData pasteboard;
    ASSERT_TRUE(patch->writeToPasteboard(pasteboard));
    EXPECT_EQ(pasteboard.formats(), QStringList{QStringLiteral("org.tovra.Tovra.settings")});
    EXPECT_TRUE(patchClass.canBeReadFromPasteboard(pasteboard));
    const OrvResult<OrvPasteboardObjectPtr> read = patchClass.readObjectFromPasteboard(pasteboard);
    ASSERT_TRUE(read) << read.error().description().toStdString();
    ASSERT_TRUE(dynamic_cast<NotePatch*>(read->get()));
    EXPECT_EQ(static_cast<NotePatch&>(**read).channel(), 5);
    EXPECT_TRUE((*read)->isEqual(*patch));

    // Another record class on the pasteboard is the same type but not this class.
    QMimeData entryPasteboard;
    ASSERT_TRUE(std::make_shared<NoteEntry>()->writeToPasteboard(entryPasteboard));
    // The formats cannot tell the two classes apart here, so the identifier inside the dictionary
    // has to.
    EXPECT_FALSE(patchClass.readObjectFromPasteboard(entryPasteboard));
}

TEST(SettingsRecord, InstancesFromJSONObject)
{
    const auto first = makePatch(QStringLiteral("One"), 1);
    const auto second = makePatch(QStringLiteral("Two"), 2);
    const QVariant one = first->dictionaryRepresentation();
    const QVariant two = second->dictionaryRepresentation();
    const QVariant entry = std::make_shared<NoteEntry>()->dictionaryRepresentation();

    struct Case {
        const char* what;
        QVariant json;
        QStringList names;
    };
    // Names are expected in order of appearance, with a nested list searched in its place: One,
    // then a list holding Two and 7, gives One, Two. Values that are no record of this class drop
    // out without spoiling their neighbours, and a lone dictionary counts like a list of one.
    const Case cases[] = {
        {"nested list with other values", QVariantList{one, QVariantList{two, 7}, QStringLiteral("x")}, {QStringLiteral("One"), QStringLiteral("Two")}},
        {"none", QVariant(), {}},
        {"JSON null", QVariant::fromValue(nullptr), {}},
        {"a lone dictionary", one, {QStringLiteral("One")}},
        {"a lone number", 7, {}},
        {"another class's record is skipped", QVariantList{entry, two}, {QStringLiteral("Two")}},
        {"a dictionary that is no record", QVariantList{QVariantMap{{QStringLiteral("k"), 1}}, one}, {QStringLiteral("One")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QList<OrvPasteboardObjectPtr> records = NotePatch::staticPasteboardClass().instancesFromJSONObject(c.json);
        QStringList names;
        for (const OrvPasteboardObjectPtr& record : records) {
            auto* patch = dynamic_cast<NotePatch*>(record.get());
            ASSERT_TRUE(patch);
            names.append(patch->name());
        }
        EXPECT_EQ(names, c.names);
    }

    // Nesting as deep as the input likes does not exhaust the stack.
    QVariant deep = one;
    // Each pass wraps the previous value in one more list, which puts the record 100,000 levels
    // down. A search that called itself for each level would need as many stack frames.
    for (int i = 0; i < 100'000; ++i) {
        deep = QVariantList{deep};
    }
    EXPECT_EQ(NotePatch::staticPasteboardClass().instancesFromJSONObject(deep).size(), 1);
}

// googletest builds a new fixture for each test, so each one works in its own temporary directory,
// which is removed with its files when m_dir is destroyed.
class DroppedFiles : public ::testing::Test {
protected:
    QString path(const QString& name) const { return QDir(m_dir.path()).filePath(name); }
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(path(name)); }

    // Records one callback: a failed file has an error and an invalid object, a good one its
    // parsed JSON and no error.
    struct Delivery {
        QVariant object;
        std::optional<OrvError> error;
    };
    // Puts the URLs into fresh drag data and gathers the callbacks in the order they come. The
    // lambda refers to the local vector, so this works only as long as the files are delivered
    // before receiveFilesFromDraggingInfo() returns.
    std::vector<Delivery> drop(const QList<QUrl>& urls, const QStringList& allowed) const
    {
        QMimeData info;
        info.setUrls(urls);
        std::vector<Delivery> deliveries;
        OrvPasteboardObject::receiveFilesFromDraggingInfo(
            info, allowed, [&deliveries](const QVariant& object, const std::optional<OrvError>& error) { deliveries.push_back({object, error}); });
        return deliveries;
    }

    QTemporaryDir m_dir;
};

TEST_F(DroppedFiles, ObjectFromJSONInFileURL)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("good.json")), "[{\"a\": 1}]"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("bad.json")), "[{\"a\": "));
    // A bare 7 is well-formed JSON text and still has to be refused, as the root must be an array
    // or an object.
    ASSERT_TRUE(writeFile(path(QStringLiteral("scalar.json")), "7"));
    {
        // The inner scope closes the file before it is read. resize() brings it to one byte over
        // the limit without the test having to write the contents.
        QFile huge(path(QStringLiteral("huge.json")));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(OrvPasteboardObject::maximumFileSize + 1));
    }
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // reader that did not notice the file's kind would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe.json"))).constData(), 0600), 0);

    OrvError error;
    EXPECT_EQ(OrvPasteboardObject::objectFromJSONInFileURL(url(QStringLiteral("good.json")), &error),
              QVariant(QVariantList{QVariantMap{{QStringLiteral("a"), qlonglong(1)}}}));

    // The targets fail for different reasons: broken JSON, a scalar root, size, a pipe, no file, a
    // directory and a URL that is not local. Each still has to fill in the domain and a message.
    const QUrl failing[] = {url(QStringLiteral("bad.json")), url(QStringLiteral("scalar.json")), url(QStringLiteral("huge.json")), url(QStringLiteral("pipe.json")),
                            url(QStringLiteral("missing.json")), QUrl::fromLocalFile(m_dir.path()), QUrl(QStringLiteral("http://127.0.0.1/x.json"))};
    for (const QUrl& target : failing) {
        SCOPED_TRACE(target.toString().toStdString());
        // A new error object for each target keeps an earlier message from satisfying the checks.
        OrvError failure;
        EXPECT_FALSE(OrvPasteboardObject::objectFromJSONInFileURL(target, &failure).isValid());
        EXPECT_EQ(failure.domain(), QStringLiteral("TovraErrorDomain"));
        EXPECT_FALSE(failure.message().isEmpty());
    }
    // The error pointer is optional, and null has to be tolerated even when there is a failure to
    // report.
    EXPECT_FALSE(OrvPasteboardObject::objectFromJSONInFileURL(url(QStringLiteral("bad.json")), nullptr).isValid());
}

TEST_F(DroppedFiles, EachAllowedFileIsReportedOnce)
{
    const auto patch = makePatch(QStringLiteral("Dropped"), 9);
    const QString settingsName = patch->fileName();
    ASSERT_TRUE(writeFile(path(settingsName), QJsonDocument::fromVariant(patch->dictionaryRepresentation()).toJson()));
    ASSERT_TRUE(writeFile(path(QStringLiteral("good.json")), "{\"a\": true}"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("bad.json")), "not json"));
    // The content is valid JSON, so the file type alone can keep this file out of the deliveries.
    ASSERT_TRUE(writeFile(path(QStringLiteral("notes.txt")), "{}"));

    // Five URLs go in and three deliveries come out. notes.txt is of a type not allowed and the
    // http URL names no local file, so both pass without a callback; bad.json is allowed and
    // therefore reports its error. Deliveries keep the order of the URLs.
    const std::vector<Delivery> deliveries =
        drop({url(settingsName), url(QStringLiteral("notes.txt")), url(QStringLiteral("good.json")), QUrl(QStringLiteral("http://127.0.0.1/a.json")),
              url(QStringLiteral("bad.json"))},
             {OrvSettingsRecord::settingsType(), OrvPasteboardObject::jsonFileType()});
    ASSERT_EQ(deliveries.size(), 3u);

    EXPECT_FALSE(deliveries[0].error);
    // A delivery carries plain parsed JSON. Turning it into records is a separate step, taken
    // through the class that the receiver wants.
    const QList<OrvPasteboardObjectPtr> records = NotePatch::staticPasteboardClass().instancesFromJSONObject(deliveries[0].object);
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(records[0]->isEqual(*patch));
    EXPECT_EQ(static_cast<NotePatch&>(*records[0]).channel(), 9);

    EXPECT_FALSE(deliveries[1].error);
    EXPECT_EQ(deliveries[1].object, QVariant(QVariantMap{{QStringLiteral("a"), true}}));

    EXPECT_FALSE(deliveries[2].object.isValid());
    ASSERT_TRUE(deliveries[2].error);
    EXPECT_EQ(deliveries[2].error->domain(), QStringLiteral("TovraErrorDomain"));
    EXPECT_EQ(deliveries[2].error->code(), -1);
    EXPECT_EQ(deliveries[2].error->message(), QStringLiteral("unable to read dragged file: %1").arg(url(QStringLiteral("bad.json")).toString()));

    // Only the allowed types take part.
    EXPECT_EQ(drop({url(settingsName), url(QStringLiteral("good.json"))}, {OrvSettingsRecord::settingsType()}).size(), 1u);
    // An empty list of types admits nothing; it does not mean that all types are welcome.
    EXPECT_TRUE(drop({url(settingsName)}, {}).empty());

    // A file URL can make a pasteboard readable too, depending on the file's type: a settings file
    // counts for NotePatch but not for Marker.
    QMimeData fileOnPasteboard;
    fileOnPasteboard.setUrls({url(settingsName)});
    EXPECT_TRUE(NotePatch::staticPasteboardClass().canBeReadFromPasteboard(fileOnPasteboard));
    EXPECT_FALSE(Marker::staticPasteboardClass().canBeReadFromPasteboard(fileOnPasteboard));
}
