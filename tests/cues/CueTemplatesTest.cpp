/*
 * Checks the collection that keeps template cues by type: its class list, default contents,
 * lookups, the marking of templates and its archive form. Entries are stored under lower-case type
 * keys, and the cue sits under "default" inside each entry, which the helpers write and read
 * directly. Lookups by type need a workspace, so tests call setWorkspace before them, and such a
 * lookup may create a missing template. The archive tests save a collection, decode it and then
 * compare entries or look them up again.
 */
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "cues/CueTemplates.h"
#include "cues/GroupCue.h"
#include "cues/MemoCue.h"
#include "cues/WaitCue.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "CueTestSupport.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace cuetest;

namespace {

const QString kMissingWorkspace = QStringLiteral("Error: Cue Template Collection did not have a workspace.");

QByteArray archiveOfCollection(const CueTemplateCollection& collection)
{
    bool ok = false;
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(collection), &ok);
    // A fatal assertion cannot be used in a function that returns a value, so a failed archive is
    // recorded here and the test runs on with whatever data came back.
    EXPECT_TRUE(ok);
    return data;
}

// Answers no value when the data cannot be opened as an archive and when its root does not decode
// to a collection. The error is written only if there is one, so a caller's old error survives a
// successful call.
std::optional<CueTemplateCollection> collectionFromArchive(const QByteArray& data, OrvError* error = nullptr)
{
    OrvError failure;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &failure);
    if (!unarchiver) {
        if (error != nullptr) {
            *error = failure;
        }
        return std::nullopt;
    }
    const QVariant root = unarchiver->decodeRootObjectOfClasses(CueTemplateCollection::decodingClasses());
    if (unarchiver->error() && error != nullptr) {
        *error = *unarchiver->error();
    }
    // The type is compared first because value() would turn any other root into a
    // default-constructed collection, and a failed decode would then look like an empty one.
    if (root.metaType() != QMetaType::fromType<CueTemplateCollection>()) {
        return std::nullopt;
    }
    return root.value<CueTemplateCollection>();
}

QVariantMap entryWith(const CuePtr& cue)
{
    // The cue is stored as the general coding pointer whatever its class, so entries have one
    // value type and storedDefault can cast back from it.
    return {{QStringLiteral("default"), QVariant::fromValue(OrvCodingPtr(cue))}};
}

// Reads the stored entry as it is, with no need for a workspace. Unlike defaultTemplateOfType it
// does not create a missing template, so it shows what a collection really holds.
CuePtr storedDefault(const CueTemplateCollection& collection, const QString& key)
{
    const std::optional<QVariant> entry = collection.objectForKey(key);
    return entry ? orvObjectCast<Cue>(entry->toMap().value(QStringLiteral("default"))) : nullptr;
}

// The keys of a default collection: one per cue class of this build, in canonical order.
QStringList builtKeys()
{
    QStringList keys;
    for (const CueClassPtr& cueClass : CueTemplateCollection::allCueClasses()) {
        keys.append(CueTemplateCollection::typeKeyOfClass(cueClass));
    }
    return keys;
}

} // namespace

TEST(CueTemplateClasses, CanonicalOrderNamesEveryTypeAndSkipsClassesNotBuilt)
{
    const QStringList& names = CueTemplateCollection::allCueClassNames();
    // Fatal, because the checks below index into the list. The set size further down then shows
    // that none of the 25 names occurs twice.
    ASSERT_EQ(names.size(), 25);
    EXPECT_EQ(names.first(), QStringLiteral("GroupCue"));
    EXPECT_EQ(names.at(18), QStringLiteral("GotoCue"));
    EXPECT_EQ(names.last(), QStringLiteral("ScriptCue"));
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 25);

    // Starts before the classes are asked for, so that a warning about a class this build lacks
    // would be caught.
    tovratest::LogCapture log;
    QStringList built;
    for (const CueClassPtr& cueClass : CueTemplateCollection::allCueClasses()) {
        built.append(cueClass->name);
    }
    // The classes of this build, in the canonical order; the absent ones are no warning.
    qsizetype at = -1;
    // A name outside the list gives -1 and the position starts at -1, so the strict comparison
    // catches unknown names as well as repeats and steps backwards.
    for (const QString& name : built) {
        const qsizetype found = names.indexOf(name);
        EXPECT_GT(found, at) << name.toStdString() << " out of the canonical order";
        at = found;
    }
    for (const char* name : {"GroupCue", "StartCue", "DevampCue", "DisarmCue", "WaitCue", "MemoCue"}) {
        EXPECT_TRUE(built.contains(QString::fromLatin1(name))) << name;
    }
    // Holds only while the build has no AudioCue class. Adding one means changing this check and
    // the "Audio" row in the test of unknown types.
    EXPECT_FALSE(built.contains(QStringLiteral("AudioCue")));
    EXPECT_TRUE(log.empty()) << log.messages().join(QLatin1Char('\n')).toStdString();
}

TEST(CueTemplateCollection, DefaultCollectionHoldsOneSafeTemplatePerTypeInOrder)
{
    const CueTemplateCollection collection = CueTemplateCollection::defaultCollection();
    EXPECT_EQ(collection.allKeys(), builtKeys());

    QSet<QString> ids;
    for (const QString& key : collection.allKeys()) {
        SCOPED_TRACE(key.toStdString());
        const QVariantMap entry = collection.objectForKey(key)->toMap();
        EXPECT_EQ(entry.keys(), QStringList{QStringLiteral("default")});
        const CuePtr cue = storedDefault(collection, key);
        ASSERT_TRUE(cue);
        // The key is the type in lower case, so a cue of type "Group" is found under "group".
        EXPECT_EQ(cue->type().toLower(), key);
        EXPECT_TRUE(cue->dead());
        EXPECT_TRUE(cue->isCueTemplate());
        EXPECT_FALSE(cue->uniqueID().isEmpty());
        ids.insert(cue->uniqueID());
    }
    // A set drops duplicates, so equal sizes mean that no two templates share an ID.
    EXPECT_EQ(ids.size(), builtKeys().size());
    EXPECT_TRUE(std::dynamic_pointer_cast<GroupCue>(storedDefault(collection, QStringLiteral("group"))));

    // A reset makes fresh templates.
    CueTemplateCollection reset = collection;
    // Read before the reset, which puts a new cue with a new ID in this place.
    const QString oldWaitID = storedDefault(reset, QStringLiteral("wait"))->uniqueID();
    // With one key removed first, the comparison of key lists shows that the reset brings it back,
    // and at its old position.
    reset.removeObject(QStringLiteral("group"));
    reset.resetToDefaults();
    EXPECT_EQ(reset.allKeys(), collection.allKeys());
    EXPECT_NE(storedDefault(reset, QStringLiteral("wait"))->uniqueID(), oldWaitID);
}

TEST(CueTemplateCollection, LookupsWithoutWorkspaceAreLoggedAndAnswerNothing)
{
    CueTemplateCollection collection = CueTemplateCollection::defaultCollection();
    tovratest::LogCapture log;
    const std::optional<QVariantMap> templates = collection.templatesForType(QStringLiteral("Wait"));
    // A missing workspace gives a map that is present but empty. An unknown type gives no value at
    // all, so callers can tell the two apart.
    ASSERT_TRUE(templates);
    EXPECT_TRUE(templates->isEmpty());
    EXPECT_FALSE(collection.defaultTemplateOfType(QStringLiteral("Wait")));
    // Each of the two lookups logs the line once, and no other message may appear.
    EXPECT_EQ(log.messages(), (QStringList{kMissingWorkspace, kMissingWorkspace}));
}

TEST(CueTemplateCollection, TypeLookupIgnoresCaseAndHandsOutTheWorkspace)
{
    TestWorkspace workspace;
    CueTemplateCollection collection = CueTemplateCollection::defaultCollection();
    collection.setWorkspace(&workspace);
    EXPECT_EQ(collection.workspace(), &workspace);
    // Setting the workspace on the collection passes it on to each template already stored.
    for (const CuePtr& cue : collection.flattenedCueTemplates()) {
        EXPECT_EQ(cue->workspace(), &workspace);
    }

    const CuePtr lower = collection.defaultTemplateOfType(QStringLiteral("memo"));
    ASSERT_TRUE(lower);
    for (const QString& spelling : {QStringLiteral("Memo"), QStringLiteral("MEMO")}) {
        SCOPED_TRACE(spelling.toStdString());
        // The pointers are compared, so every spelling must lead to the same stored cue and not to
        // an equal copy.
        EXPECT_EQ(collection.defaultTemplateOfType(spelling), lower);
        const std::optional<QVariantMap> templates = collection.templatesForType(spelling);
        ASSERT_TRUE(templates);
        EXPECT_EQ(orvObjectCast<Cue>(templates->value(QStringLiteral("default"))), lower);
    }

    // A template whose workspace went elsewhere gets the collection's back when asked for.
    TestWorkspace other;
    lower->setWorkspace(&other);
    EXPECT_EQ(collection.defaultTemplateOfType(QStringLiteral("Memo"))->workspace(), &workspace);
}

TEST(CueTemplateCollection, UnknownTypesAreLoggedAndCreateNothing)
{
    TestWorkspace workspace;
    CueTemplateCollection collection = CueTemplateCollection::defaultCollection();
    collection.setWorkspace(&workspace);

    struct Case {
        QString asked;
        QString logged;
    };
    // The message carries the type in lower case, so "Bogus" is logged as bogus. With a null type
    // the line simply ends after its last space.
    const Case cases[] = {
        {QStringLiteral("Bogus"), QStringLiteral("Error: Tried to create default cue with unknown type bogus")},
        // A type of the canonical order whose class this build lacks.
        {QStringLiteral("Audio"), QStringLiteral("Error: Tried to create default cue with unknown type audio")},
        {QString(), QStringLiteral("Error: Tried to create default cue with unknown type ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked.toStdString());
        // Created anew for each row, so the two expected lines are those of this row's two lookups
        // alone.
        tovratest::LogCapture log;
        EXPECT_FALSE(collection.templatesForType(c.asked));
        EXPECT_FALSE(collection.defaultTemplateOfType(c.asked));
        EXPECT_EQ(log.messages(), (QStringList{c.logged, c.logged}));
        // A failed lookup must not leave an entry behind under the unknown key.
        EXPECT_EQ(collection.count(), builtKeys().size());
    }
}

TEST(CueTemplateCollection, TemplateSafetyKeepsTheFirstID)
{
    const auto cue = Cue::create<WaitCue>();
    cue->setUniqueID(QStringLiteral("SHOW-CUE"));
    CueTemplateCollection::makeCueTemplateSafe(*cue);
    const QString first = cue->uniqueID();
    EXPECT_NE(first, QStringLiteral("SHOW-CUE"));
    EXPECT_TRUE(cue->dead());
    EXPECT_TRUE(cue->isCueTemplate());
    // A second pass over a cue that is already a template must keep its ID, or an ID noted earlier
    // would no longer find it.
    CueTemplateCollection::makeCueTemplateSafe(*cue);
    EXPECT_EQ(cue->uniqueID(), first);

    // Setting the workspace makes a template stored unmarked safe.
    const auto unmarked = Cue::create<MemoCue>();
    unmarked->setUniqueID(QStringLiteral("PLAIN"));
    CueTemplateCollection collection;
    // The cue goes in with neither the template mark nor a new ID. The checks below use the same
    // pointer, so setWorkspace changes the caller's own cue in place.
    collection.setObject(entryWith(unmarked), QStringLiteral("memo"));
    TestWorkspace workspace;
    collection.setWorkspace(&workspace);
    EXPECT_TRUE(unmarked->isCueTemplate());
    EXPECT_TRUE(unmarked->dead());
    EXPECT_NE(unmarked->uniqueID(), QStringLiteral("PLAIN"));
    EXPECT_EQ(unmarked->workspace(), &workspace);
}

TEST(CueTemplateCollection, FindsTemplatesByUniqueIDInKeyOrder)
{
    CueTemplateCollection collection = CueTemplateCollection::defaultCollection();
    const QList<CuePtr> flat = collection.flattenedCueTemplates();
    ASSERT_EQ(flat.size(), builtKeys().size());
    EXPECT_EQ(flat.at(0), storedDefault(collection, QStringLiteral("group")));
    EXPECT_EQ(flat.last(), storedDefault(collection, builtKeys().last()));
    // The second template is used, so the search has to go past the first one.
    EXPECT_EQ(collection.templateWithUniqueID(flat.at(1)->uniqueID()), flat.at(1));
    EXPECT_FALSE(collection.templateWithUniqueID(QStringLiteral("NOT-THERE")));
    EXPECT_FALSE(collection.templateWithUniqueID(QString()));
}

TEST(CueTemplateArchive, RoundTripKeepsOrderTemplatesAndIDs)
{
    CueTemplateCollection original = CueTemplateCollection::defaultCollection();
    // Values that differ from the defaults show that the content of a template survives, not
    // merely its type.
    storedDefault(original, QStringLiteral("wait"))->setPreWait(2.5);
    storedDefault(original, QStringLiteral("memo"))->setName(QStringLiteral("Note"));

    OrvError error;
    const std::optional<CueTemplateCollection> decoded = collectionFromArchive(archiveOfCollection(original), &error);
    ASSERT_TRUE(decoded) << error.description().toStdString();
    EXPECT_EQ(decoded->allKeys(), original.allKeys());
    for (const QString& key : original.allKeys()) {
        SCOPED_TRACE(key.toStdString());
        const CuePtr before = storedDefault(original, key);
        const CuePtr after = storedDefault(*decoded, key);
        ASSERT_TRUE(after);
        // Decoding makes a new cue, so the comparisons below are between two objects and not of
        // one with itself.
        EXPECT_NE(after, before);
        // The template mark is not part of a cue's archive, so a decoded template is
        // marked again and gets an ID of its own.
        EXPECT_FALSE(after->uniqueID().isEmpty());
        EXPECT_EQ(after->type(), before->type());
        EXPECT_TRUE(after->isCueTemplate());
        EXPECT_TRUE(after->dead());
    }
    EXPECT_DOUBLE_EQ(storedDefault(*decoded, QStringLiteral("wait"))->preWait(), 2.5);
    EXPECT_EQ(storedDefault(*decoded, QStringLiteral("memo"))->name(), QStringLiteral("Note"));
}

TEST(CueTemplateArchive, LegacyTitlesEntryMovesToTextInPlace)
{
    const auto titles = Cue::create<MemoCue>();
    titles->setName(QStringLiteral("Title"));
    CueTemplateCollection old;
    old.setObject(entryWith(Cue::create<WaitCue>()), QStringLiteral("wait"));
    // Placed between the two others on purpose: a key that was removed and added again would end
    // up last, after "memo". The cue is a MemoCue, so the renaming goes by the key and not by the
    // cue's class.
    old.setObject(entryWith(titles), QStringLiteral("titles"));
    old.setObject(entryWith(Cue::create<MemoCue>()), QStringLiteral("memo"));

    const std::optional<CueTemplateCollection> decoded = collectionFromArchive(archiveOfCollection(old));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->allKeys(), (QStringList{QStringLiteral("wait"), QStringLiteral("text"), QStringLiteral("memo")}));
    EXPECT_EQ(storedDefault(*decoded, QStringLiteral("text"))->name(), QStringLiteral("Title"));
    // Decoding made the unmarked templates safe.
    for (const CuePtr& cue : decoded->flattenedCueTemplates()) {
        EXPECT_TRUE(cue->isCueTemplate());
        EXPECT_TRUE(cue->dead());
        EXPECT_FALSE(cue->uniqueID().isEmpty());
    }
}

TEST(CueTemplateArchive, TypesAnOlderArchiveLacksAreMadeOnFirstUse)
{
    CueTemplateCollection old = CueTemplateCollection::defaultCollection();
    old.removeObject(QStringLiteral("memo"));
    std::optional<CueTemplateCollection> decoded = collectionFromArchive(archiveOfCollection(old));
    ASSERT_TRUE(decoded);
    // Decoding does not fill in the missing type, so the count is one short until the first
    // lookup.
    EXPECT_EQ(decoded->count(), builtKeys().size() - 1);

    TestWorkspace workspace;
    decoded->setWorkspace(&workspace);
    tovratest::LogCapture log;
    const CuePtr memo = decoded->defaultTemplateOfType(QStringLiteral("Memo"));
    ASSERT_TRUE(std::dynamic_pointer_cast<MemoCue>(memo));
    // Making a template for a known type on demand is normal and logs nothing, unlike the lookup
    // of an unknown type.
    EXPECT_TRUE(log.empty());
    // The new entry goes after the decoded ones.
    EXPECT_EQ(decoded->allKeys().last(), QStringLiteral("memo"));
    EXPECT_TRUE(memo->isCueTemplate());
    EXPECT_TRUE(memo->dead());
    EXPECT_EQ(memo->workspace(), &workspace);
    // The first lookup stored what it made, so a second one returns the same cue.
    EXPECT_EQ(decoded->defaultTemplateOfType(QStringLiteral("memo")), memo);
}

TEST(CueTemplateArchive, MalformedArchivesFailOrDropTheBrokenEntry)
{
    // An entry without a template cue is dropped, and its type is made anew when used.
    CueTemplateCollection broken = CueTemplateCollection::defaultCollection();
    // Two ways to be broken: this entry is not a map at all, and the next one is a map without a
    // "default" cue.
    broken.setObject(QStringLiteral("not a dictionary"), QStringLiteral("wait"));
    broken.setObject(QVariantMap{{QStringLiteral("other"), QStringLiteral("x")}}, QStringLiteral("memo"));
    std::optional<CueTemplateCollection> decoded;
    {
        // Limited to this block so that it sees what decoding logs about the dropped entries and
        // nothing from later lookups.
        tovratest::LogCapture log;
        decoded = collectionFromArchive(archiveOfCollection(broken));
        EXPECT_FALSE(log.empty());
    }
    ASSERT_TRUE(decoded);
    QStringList kept = builtKeys();
    kept.removeAll(QStringLiteral("wait"));
    kept.removeAll(QStringLiteral("memo"));
    EXPECT_EQ(decoded->allKeys(), kept);
    TestWorkspace workspace;
    decoded->setWorkspace(&workspace);
    EXPECT_TRUE(std::dynamic_pointer_cast<WaitCue>(decoded->defaultTemplateOfType(QStringLiteral("wait"))));

    // A cue class outside the cue types is refused by secure decoding.
    CueTemplateCollection foreign;
    // TestCue can be written to an archive but is not among the classes the collection allows for
    // decoding. This fails the whole decode, where a broken entry costs only itself.
    foreign.setObject(entryWith(Cue::create<TestCue>()), QStringLiteral("test"));
    OrvError error;
    EXPECT_FALSE(collectionFromArchive(archiveOfCollection(foreign), &error));
    EXPECT_EQ(error.code(), OrvKeyedUnarchiver::UnexpectedClass);

    // Not an archive at all.
    EXPECT_FALSE(collectionFromArchive(QByteArrayLiteral("garbage"), &error));
}
