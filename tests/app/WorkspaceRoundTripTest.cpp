#include "app/Workspace.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvNSKeyedUnarchiver.h"
#include "core/OrvPlistNodes.h"
#include "cues/CueTemplates.h"
#include "cues/CueTriggerSource.h"
#include "cues/MemoCue.h"
#include "cues/UnrecognizedCue.h"
#include "cues/WaitCue.h"
#include "support/ManualApplicationTimeline.h"
#include "support/QtPrinters.h"
#include "WorkspaceFileSupport.h"
#include "WorkspaceTestSupport.h"

#include <QFile>

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace worktest;
using namespace WorkspaceFileFormat;

namespace {

// --- Cue types of another build -----------------------------------------------------------
// Each is archived while this process knows it and then forgotten, so the archive names
// classes this build lacks, with content of every kind an archive holds.

class LaserPattern : public OrvCoding {
public:
    static QString archiveClassName() { return QStringLiteral("LaserPattern"); }
    QString classNameForCoder() const override { return orvArchiveClassName<LaserPattern>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        coder.encodeObject(QVariantList{1, 2.5, QStringLiteral("three")}, QStringLiteral("points"));
        coder.encodeObject(QVariantMap{{QStringLiteral("fast"), 9}, {QStringLiteral("slow"), true}}, QStringLiteral("speeds"));
        coder.encodeInt64(-7, QStringLiteral("offset"));
    }
    static std::shared_ptr<LaserPattern> initWithCoder(OrvKeyedUnarchiver&) { return std::make_shared<LaserPattern>(); }
};

class LaserCue : public Cue {
public:
    static QString archiveClassName() { return QStringLiteral("LaserCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("LaserCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<LaserCue>(); }
    static std::shared_ptr<LaserCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<LaserCue>(coder); }
    QString type() const override { return QStringLiteral("Laser"); }
    bool hasCueTargets() const override { return true; }
    bool canHandleCue(const Cue&) const override { return true; }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        Cue::encodeWithCoder(coder);
        coder.encodeObject(QStringLiteral("green"), QStringLiteral("beamColor"));
        coder.encodeDouble(0.75, QStringLiteral("intensity"));
        coder.encodeBool(true, QStringLiteral("strobe"));
        coder.encodeInt32(5, QStringLiteral("beamCount"));
        coder.encodeObject(QVariant::fromValue(OrvCodingPtr(std::make_shared<LaserPattern>())), QStringLiteral("pattern"));
        coder.encodeObject(QByteArray("\x01\x02\x03", 3), QStringLiteral("calibration"));
    }
};

// A group-like cue of another build, with a child of this build's.
class SmokeCue : public Cue {
public:
    static QString archiveClassName() { return QStringLiteral("SmokeCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("SmokeCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<SmokeCue>(); }
    static std::shared_ptr<SmokeCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<SmokeCue>(coder); }
    QString type() const override { return QStringLiteral("Smoke"); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        Cue::encodeWithCoder(coder);
        coder.encodeObject(QStringLiteral("hazer 2"), QStringLiteral("machine"));
        coder.encodeObject(QVariantList{QVariant::fromValue(OrvCodingPtr(inner))}, QStringLiteral("cues"));
    }
    std::shared_ptr<MemoCue> inner = [] {
        auto memo = Cue::create<MemoCue>();
        memo->setName(QStringLiteral("inside the smoke"));
        memo->setUniqueID(QStringLiteral("SMOKE-INNER"));
        return memo;
    }();
};

// --- Reading archives field by field ------------------------------------------------------

using Fields = std::map<QString, QString>;

// Every cue object of a keyed archive (its class chain holds "Cue"), by unique ID, with
// each of its keys written out as text: scalars with their kind, objects with their class
// and their own keys, references to other cues by the other cue's unique ID.
class ArchiveFields {
public:
    explicit ArchiveFields(const QByteArray& archive)
    {
        plist_from_bin(archive.constData(), static_cast<uint32_t>(archive.size()), &m_root);
        if (m_root == nullptr) {
            return;
        }
        m_objects = orvPlistArrayItems(plist_dict_get_item(m_root, "$objects"));
        for (plist_t node : m_objects) {
            if (!isCue(node)) {
                continue;
            }
            Fields fields;
            for (const auto& [key, value] : orvPlistDictItems(node)) {
                fields[key] = key == QLatin1String("$class") ? className(node) : text(value, 0);
            }
            cues[uniqueIDOf(node)] = fields;
        }
    }
    ~ArchiveFields()
    {
        if (m_root != nullptr) {
            plist_free(m_root);
        }
    }
    ArchiveFields(const ArchiveFields&) = delete;
    ArchiveFields& operator=(const ArchiveFields&) = delete;

    std::map<QString, Fields> cues;

private:
    plist_t object(plist_t uidNode) const
    {
        uint64_t uid = 0;
        plist_get_uid_val(uidNode, &uid);
        return uid < m_objects.size() ? m_objects[uid] : nullptr;
    }
    plist_t classDict(plist_t dict) const
    {
        plist_t cls = plist_dict_get_item(dict, "$class");
        return cls != nullptr && plist_get_node_type(cls) == PLIST_UID ? object(cls) : nullptr;
    }
    QString className(plist_t dict) const
    {
        plist_t cls = classDict(dict);
        plist_t name = cls ? plist_dict_get_item(cls, "$classname") : nullptr;
        return name ? orvPlistString(name) : QString();
    }
    bool isCue(plist_t node) const
    {
        if (plist_get_node_type(node) != PLIST_DICT) {
            return false;
        }
        plist_t cls = classDict(node);
        for (plist_t name : orvPlistArrayItems(cls ? plist_dict_get_item(cls, "$classes") : nullptr)) {
            if (orvPlistString(name) == QLatin1String("Cue")) {
                return true;
            }
        }
        return false;
    }
    QString uniqueIDOf(plist_t cue) const
    {
        plist_t id = plist_dict_get_item(cue, "uniqueID");
        plist_t value = id && plist_get_node_type(id) == PLIST_UID ? object(id) : nullptr;
        return value ? orvPlistString(value) : QString();
    }
    QString text(plist_t node, int depth) const
    {
        if (depth > 40) {
            return QStringLiteral("…");
        }
        switch (plist_get_node_type(node)) {
        case PLIST_UID: {
            uint64_t uid = 0;
            plist_get_uid_val(node, &uid);
            if (uid == 0) {
                return QStringLiteral("nil");
            }
            plist_t target = object(node);
            if (target == nullptr) {
                return QStringLiteral("bad reference");
            }
            if (isCue(target)) {
                return QStringLiteral("cue:") + uniqueIDOf(target);
            }
            if (plist_get_node_type(target) != PLIST_DICT) {
                return text(target, depth + 1);
            }
            QStringList parts;
            for (const auto& [key, value] : orvPlistDictItems(target)) {
                if (key != QLatin1String("$class")) {
                    parts << key + QLatin1Char('=') + text(value, depth + 1);
                }
            }
            parts.sort();
            return className(target) + QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
        }
        case PLIST_ARRAY: {
            QStringList items;
            for (plist_t item : orvPlistArrayItems(node)) {
                items << text(item, depth + 1);
            }
            return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
        }
        case PLIST_BOOLEAN: {
            uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return QStringLiteral("bool:%1").arg(flag);
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return QStringLiteral("int:%1").arg(static_cast<qint64>(value));
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return QStringLiteral("real:%1").arg(value, 0, 'g', 17);
        }
        case PLIST_STRING:
            return QStringLiteral("text:") + orvPlistString(node);
        case PLIST_DATA:
            return QStringLiteral("data:") + QString::fromLatin1(orvPlistData(node).toHex());
        default:
            return QStringLiteral("other");
        }
    }

    plist_t m_root = nullptr;
    std::vector<plist_t> m_objects;
};

// The nested cue-list archive of a workspace file.
QByteArray cueListsOf(const QString& path)
{
    OrvError error;
    const QVariant outer = OrvNSKeyedUnarchiver::unarchiveObjectFromData(readFile(path), Workspace::outerArchiveClasses(), &error);
    return outer.toMap().value(cueListsKey).toByteArray();
}

// Every key of every cue of `expected` is in `actual` with the same text.
void expectSameFields(const std::map<QString, Fields>& expected, const std::map<QString, Fields>& actual, const char* what)
{
    SCOPED_TRACE(what);
    for (const auto& [id, fields] : expected) {
        const auto found = actual.find(id);
        if (found == actual.end()) {
            ADD_FAILURE() << "cue " << id.toStdString() << " is missing";
            continue;
        }
        for (const auto& [key, value] : fields) {
            const auto other = found->second.find(key);
            EXPECT_TRUE(other != found->second.end() && other->second == value)
                << "cue " << id.toStdString() << " (" << fields.at(QStringLiteral("$class")).toStdString() << ") key " << key.toStdString()
                << ": " << value.toStdString() << " became " << (other == found->second.end() ? std::string("nothing") : other->second.toStdString());
        }
        for (const auto& [key, value] : found->second) {
            EXPECT_TRUE(fields.count(key) == 1) << "cue " << id.toStdString() << " gained key " << key.toStdString();
        }
    }
    EXPECT_EQ(expected.size(), actual.size());
}

std::shared_ptr<GroupCue> groupOf(int mode, const QString& name, const QString& id)
{
    auto group = Cue::create<GroupCue>();
    group->setGroupMode(mode);
    group->setName(name);
    group->setUniqueID(id);
    return group;
}

// A cue that a cue of this class can target; null when it targets nothing.
CuePtr targetFor(const Cue& cue, const std::vector<CuePtr>& candidates)
{
    if (!cue.hasCueTargets()) {
        return nullptr;
    }
    for (const CuePtr& candidate : candidates) {
        if (candidate.get() != &cue && cue.canHandleCue(*candidate)) {
            return candidate;
        }
    }
    return nullptr;
}

// The show of another build: the main list holds one cue of every type this build knows,
// a laser cue of a type it does not (auto-continuing into a wait) and a smoke cue; a
// second list holds the laser's target; a cart holds a wait. Every cue that takes a
// target has one, some standing before it in the file and some after. Archived once per
// process, before the foreign classes are forgotten.
const QByteArray& foreignShow()
{
    static const QByteArray data = [] {
        auto root = groupOf(GroupCue::ModeTimeline, QString(), GroupCue::rootUniqueID());
        auto main = groupOf(GroupCue::ModeCueList, QStringLiteral("Main"), QStringLiteral("LIST-MAIN"));
        auto second = groupOf(GroupCue::ModeCueList, QStringLiteral("Act 2"), QStringLiteral("LIST-2"));
        auto cart = groupOf(GroupCue::ModeCart, QStringLiteral("Stings"), QStringLiteral("CART"));
        root->addCue(main);
        root->addCue(second);
        root->addCue(cart);

        // Targets in the other list, written after the main list's cues.
        auto group = groupOf(GroupCue::ModeStartFirstAndGo, QStringLiteral("Scene"), QStringLiteral("TARGET-GROUP"));
        auto groupChild = Cue::create<MemoCue>();
        groupChild->setUniqueID(QStringLiteral("TARGET-GROUP-CHILD"));
        group->addCue(groupChild);
        auto laterMemo = Cue::create<MemoCue>();
        laterMemo->setUniqueID(QStringLiteral("TARGET-LATER"));
        laterMemo->setNumber(QStringLiteral("200"));
        second->addCue(laterMemo);
        second->addCue(group);

        std::vector<CuePtr> made;
        int number = 1;
        for (const CueClassPtr& cueClass : CueTemplateCollection::allCueClasses()) {
            const QString name = cueClass->name;
            CuePtr cue = cueClass->create();
            cue->setUniqueID(QStringLiteral("KNOWN-%1").arg(name));
            cue->setNumber(QString::number(number++));
            cue->setName(QStringLiteral("A %1").arg(name));
            cue->setPreWait(0.25 * number);
            cue->setNotes(OrvAttributedString(QStringLiteral("notes of %1").arg(name)));
            if (auto asGroup = std::dynamic_pointer_cast<GroupCue>(cue)) {
                asGroup->setGroupMode(GroupCue::ModeTimeline);
                auto child = Cue::create<WaitCue>();
                child->setUniqueID(QStringLiteral("KNOWN-GROUP-CHILD"));
                asGroup->addCue(child);
            }
            made.push_back(cue);
            main->addCue(cue);
        }
        // Every second targeting cue aims at a cue before it in the file, the others at
        // cues of the other list, written later.
        const std::vector<CuePtr> later = {laterMemo, group};
        bool before = true;
        for (const CuePtr& cue : made) {
            if (!cue->hasCueTargets()) {
                continue;
            }
            CuePtr target = before ? targetFor(*cue, made) : targetFor(*cue, later);
            if (!target) {
                target = targetFor(*cue, made);
            }
            if (target) {
                cue->setCueTarget(target);
            }
            before = !before;
        }

        auto laser = Cue::create<LaserCue>();
        laser->setUniqueID(QStringLiteral("FOREIGN-LASER"));
        laser->setNumber(QStringLiteral("100"));
        laser->setName(QStringLiteral("Lasers on"));
        laser->setContinueMode(1);
        laser->setCueTarget(laterMemo);
        auto afterLaser = Cue::create<WaitCue>();
        afterLaser->setUniqueID(QStringLiteral("AFTER-LASER"));
        afterLaser->setDuration(10.0);
        auto smoke = Cue::create<SmokeCue>();
        smoke->setUniqueID(QStringLiteral("FOREIGN-SMOKE"));
        smoke->setNumber(QStringLiteral("101"));
        smoke->setName(QStringLiteral("Smoke"));
        main->addCue(laser);
        main->addCue(afterLaser);
        main->addCue(smoke);
        auto sting = Cue::create<WaitCue>();
        sting->setUniqueID(QStringLiteral("CART-STING"));
        cart->addCue(sting);

        const QByteArray tree = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(root)));
        for (const char* forgotten : {"LaserCue", "SmokeCue", "LaserPattern"}) {
            OrvArchiveRegistry::unregisterClassForTesting(QString::fromLatin1(forgotten));
        }
        return tree;
    }();
    return data;
}

QString writeForeignShow(const Fixture& fixture, const QString& name)
{
    auto state = stamped(5500);
    state.insert(cueListsKey, foreignShow());
    const QString path = fixture.path(name);
    writeFile(path, outerArchive(state));
    return path;
}

std::shared_ptr<UnrecognizedCue> placeholderWithID(Workspace& workspace, const QString& id)
{
    for (const CuePtr& cue : workspace.rootCueList()->flattenedCues()) {
        if (cue->uniqueID() == id) {
            return std::dynamic_pointer_cast<UnrecognizedCue>(cue);
        }
    }
    return nullptr;
}

// Each cue of the tree that has a stored target holds the tree's cue of that unique ID.
void expectTargetsResolvedInTree(Workspace& workspace)
{
    int targeting = 0;
    for (const CuePtr& cue : workspace.rootCueList()->flattenedCues()) {
        const QString id = cue->theCueTargetUniqueID();
        if (!cue->hasCueTargets() || id.isEmpty()) {
            continue;
        }
        ++targeting;
        const CuePtr target = cue->cueTarget();
        ASSERT_NE(target, nullptr) << cue->description().toStdString() << " lost its target " << id.toStdString();
        EXPECT_EQ(target->uniqueID(), id);
        EXPECT_EQ(target->workspace(), &workspace) << "the target is the cue of this workspace's own tree";
        EXPECT_EQ(workspace.cueWithUniqueID(id), target);
    }
    EXPECT_GE(targeting, 8) << "every type that takes a target has one";
}

}  // namespace

// A stored target resolves on opening: as an object the archive names (before or after
// the cue), as a unique ID only (a hand-made file), in any list, and in the tree of the
// workspace that opened the file even when the same file is open twice.
TEST(WorkspaceRoundTrip, StoredTargetsResolveInTheirOwnWorkspace)
{
    Fixture fixture;
    // The file as this build writes it: targets by reference.
    const QString saved = writeForeignShow(fixture, QStringLiteral("Saved.tovra5"));
    // Hand-made: the same tree with its targets as unique IDs only.
    const QString handMade = fixture.path(QStringLiteral("HandMade.tovra5"));
    {
        auto workspace = fixture.open(saved);
        ASSERT_NE(workspace, nullptr);
        std::map<Cue*, QString> ids;
        for (const CuePtr& cue : workspace->rootCueList()->flattenedCues()) {
            if (cue->hasCueTargets() && cue->cueTarget()) {
                ids[cue.get()] = cue->theCueTargetUniqueID();
            }
        }
        for (const auto& [cue, id] : ids) {
            cue->setCueTarget(nullptr);
            cue->setTheCueTargetUniqueID(id);
        }
        auto state = stamped(5500);
        state.insert(cueListsKey, OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(workspace->rootCueList()))));
        writeFile(handMade, outerArchive(state));
        EXPECT_FALSE(ArchiveFields(state.value(cueListsKey).toByteArray()).cues.at(QStringLiteral("KNOWN-GotoCue")).count(QStringLiteral("cueTarget")));
    }
    for (const QString& path : {saved, handMade}) {
        SCOPED_TRACE(path.toStdString());
        auto first = fixture.open(path);
        auto second = fixture.open(path);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        expectTargetsResolvedInTree(*first);
        expectTargetsResolvedInTree(*second);
        EXPECT_FALSE(first->cueWithUniqueID(QStringLiteral("KNOWN-GotoCue"))->isBroken());

        // Saved again by this build and reopened, the targets still resolve.
        const QString again = fixture.path(QStringLiteral("Again.tovra5"));
        first->performSaveOperation(OrvDocument::SaveOperationSaveAs, again, false);
        auto reopened = fixture.open(again);
        ASSERT_NE(reopened, nullptr);
        expectTargetsResolvedInTree(*reopened);
    }
}

// A cue of a class this build lacks stands where it stood, shows its number and name,
// does nothing when GO reaches it (not even its auto-continue), and is written back with
// everything the other build wrote.
TEST(WorkspaceRoundTrip, ACueOfAnUnknownClassIsKeptWholeAndDoesNothing)
{
    tovratest::ManualApplicationTimeline application;
    application.startApplicationTimeline();
    Fixture fixture;
    const QString path = writeForeignShow(fixture, QStringLiteral("Foreign.tovra5"));
    auto workspace = fixture.open(path);
    ASSERT_NE(workspace, nullptr);
    const auto main = workspace->cueLists().first();
    auto laser = placeholderWithID(*workspace, QStringLiteral("FOREIGN-LASER"));
    ASSERT_NE(laser, nullptr);
    EXPECT_EQ(laser->parentCue(), main);
    EXPECT_EQ(main->cueAfter(*laser)->uniqueID(), QStringLiteral("AFTER-LASER")) << "it stands where it stood";
    EXPECT_EQ(laser->archivedClassName(), QStringLiteral("LaserCue"));
    EXPECT_EQ(laser->number(), QStringLiteral("100"));
    EXPECT_EQ(laser->name(), QStringLiteral("Lasers on"));
    EXPECT_EQ(workspace->cueWithNumber(QStringLiteral("100")), laser);
    ASSERT_NE(placeholderWithID(*workspace, QStringLiteral("FOREIGN-SMOKE")), nullptr);

    workspace->settings().setGeneralValue(QStringLiteral("minTimeBetweenGOs"), 0.0);
    workspace->settings().setGeneralValue(QStringLiteral("doAutosave"), false);
    workspace->setCurrentCueList(main);
    main->setPlaybackPosition(laser);
    workspace->go(CueTriggerSourceGo);
    application.advance(0.1);
    const CuePtr afterLaser = workspace->cueWithUniqueID(QStringLiteral("AFTER-LASER"));
    EXPECT_FALSE(afterLaser->isRunning()) << "the placeholder does not continue";
    EXPECT_FALSE(laser->isRunning());
    EXPECT_EQ(main->playbackPosition(), afterLaser);

    const QString saved = fixture.path(QStringLiteral("Saved.tovra5"));
    workspace->performSaveOperation(OrvDocument::SaveOperationSaveAs, saved, false);
    const ArchiveFields original(foreignShow());
    const ArchiveFields written(cueListsOf(saved));
    for (const char* id : {"FOREIGN-LASER", "FOREIGN-SMOKE", "SMOKE-INNER"}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(written.cues.count(QString::fromLatin1(id)), 1U);
        EXPECT_EQ(written.cues.at(QString::fromLatin1(id)), original.cues.at(QString::fromLatin1(id)));
    }
    application.stopApplicationTimeline();
}

// Every cue type this build knows and two it does not, opened, saved, reopened and saved
// again: every cue's archive is the same key by key, and the same as the file first held.
TEST(WorkspaceRoundTrip, EveryCueComesBackFieldByField)
{
    Fixture fixture;
    const QString path = writeForeignShow(fixture, QStringLiteral("Show.tovra5"));
    auto first = fixture.open(path);
    ASSERT_NE(first, nullptr);
    const QString once = fixture.path(QStringLiteral("Once.tovra5"));
    first->performSaveOperation(OrvDocument::SaveOperationSaveAs, once, false);
    auto second = fixture.open(once);
    ASSERT_NE(second, nullptr);
    const QString twice = fixture.path(QStringLiteral("Twice.tovra5"));
    second->performSaveOperation(OrvDocument::SaveOperationSaveAs, twice, false);

    const ArchiveFields original(foreignShow());
    const ArchiveFields afterOnce(cueListsOf(once));
    const ArchiveFields afterTwice(cueListsOf(twice));
    // Every type of this build, the two foreign ones, lists, cart and the cues inside.
    EXPECT_GE(original.cues.size(), static_cast<std::size_t>(CueTemplateCollection::allCueClasses().size()) + 10);
    for (const CueClassPtr& cueClass : CueTemplateCollection::allCueClasses()) {
        EXPECT_EQ(afterOnce.cues.count(QStringLiteral("KNOWN-%1").arg(cueClass->name)), 1U) << cueClass->name.toStdString();
    }
    expectSameFields(afterOnce.cues, afterTwice.cues, "saved, reopened and saved again");
    expectSameFields(original.cues, afterOnce.cues, "the file as first written, and as saved");
}
