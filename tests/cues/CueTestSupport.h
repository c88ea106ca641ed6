/*
 * Supplies what cue tests need around a cue: cue types with adjustable answers, a settings object,
 * a container, a workspace, and helpers that archive a cue and read it back. Tests set public
 * members to choose the answers, and the workspace notes many of the calls it gets in lists that
 * tests read afterwards. Cues must be made through Cue::create, since they hand out shared
 * pointers to themselves. The free functions are inline or templates so that several test files
 * can include them.
 */
#pragma once

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "cues/Cue.h"
#include "cues/CueContainer.h"
#include "cues/CueWorkspace.h"
#include "state/StateCollection.h"

#include <QMap>

#include <memory>
#include <vector>

namespace cuetest {

// A cue type for tests: takes any cue as target, takes files, and can target settings
// when asked to at construction (before its defaults are set).
class TestCue : public Cue {
public:
    static QString archiveClassName() { return QStringLiteral("TestCue"); }
    // Runs from the class itself up to NSObject and is written out by hand, so a new class in
    // between has to be added here too.
    static QStringList archiveClassChain() { return {QStringLiteral("TestCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<TestCue>(); }
    static std::shared_ptr<TestCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<TestCue>(coder); }

    QString type() const override { return QStringLiteral("Test"); }
    bool canHandleCue(const Cue& cue) const override { (void)cue; return true; }
    bool hasCueTargets() const override { return true; }
    bool hasFileTargets() const override { return true; }
    double duration() const override { return m_duration; }
    void setDuration(double seconds) override
    {
        // The base is called for every value, even an unchanged one. The change notice below is
        // sent only when the number differs, so setting 0.0 on a new cue sends none from here.
        Cue::setDuration(seconds);
        if (seconds != m_duration) {
            // Stored before the notice goes out, so that whoever reads duration() in response gets
            // the new value.
            m_duration = seconds;
            stateKeyDidChange(QStringLiteral("duration"));
        }
    }
    bool isActionRunning() const override { return running; }
    // While `broken` is set (before the first status query), one broken warning "no
    // file"; nothing else, so the base rules (this type takes files and cue targets)
    // stay out of the way of tests of other things.
    QList<TovraWarningPtr> allWarnings() override
    {
        // Counted before the early return, so a collection that yields no warnings counts as well.
        ++warningCollections;
        if (!broken) {
            return {};
        }
        TovraWarningPtr warning = TovraWarning::create();
        // shared_from_this needs a cue that a shared pointer already owns, so this fails for one
        // built on the stack.
        warning->setSource(std::static_pointer_cast<TovraWarningSource>(shared_from_this()));
        warning->setCategory(1);
        // The warning leaves here with a code but without text. fillInDetailsForWarning recognises
        // the code and adds the words.
        warning->setCode(brokenCode);
        return {warning};
    }
    void fillInDetailsForWarning(TovraWarning& warning) override
    {
        if (warning.code() == brokenCode) {
            warning.setSimpleDescription(QStringLiteral("no file"));
            return;
        }
        Cue::fillInDetailsForWarning(warning);
    }
    // Set in one method and tested in the other. The value must differ from the codes the base
    // uses, or a base warning with this code would get the text "no file".
    static constexpr unsigned brokenCode = 1000;

    bool running = false;
    bool broken = false;
    // How often this cue's warnings were collected.
    int warningCollections = 0;

private:
    double m_duration = 0.0;
};

// The same, but targeting settings.
class SettingsTestCue : public TestCue {
public:
    static QString archiveClassName() { return QStringLiteral("SettingsTestCue"); }
    static QStringList archiveClassChain()
    {
        // TestCue has to be listed as well, because this class derives from Cue through it.
        return {QStringLiteral("SettingsTestCue"), QStringLiteral("TestCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")};
    }
    QString classNameForCoder() const override { return cueClassName<SettingsTestCue>(); }
    // Static functions are not overridden, so without its own version this class would inherit the
    // one that decodes a TestCue.
    static std::shared_ptr<SettingsTestCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<SettingsTestCue>(coder); }
    bool canTargetSettings() const override { return true; }
    bool canTargetSettingsObject(const StateSource& settings) const override
    {
        // Only the class name counts: a TestSettings named "AudioPatch" is accepted and one named
        // "AudioMap" is refused.
        return settings.stateClassName() == QStringLiteral("AudioPatch");
    }
    // The settings-target methods as a type would answer them: what was last set.
    QVariant remoteMethodValue(const QString& method) const override
    {
        // Asks whether the key exists instead of whether the value is empty, so a stored empty ID
        // is answered as such and does not fall through to the base.
        if (remoteValues.contains(method)) {
            return remoteValues.value(method);
        }
        return Cue::remoteMethodValue(method);
    }
    bool setRemoteMethodValue(const QString& method, const QVariant& value) override
    {
        // Only these two methods are kept here, with any value, and they report success. Others,
        // such as cueTargetID, go to the base. Reading is wider and answers whatever key a test
        // puts into the map itself.
        if (method == QStringLiteral("patchTargetID") || method == QStringLiteral("audioMapTargetID")) {
            remoteValues.insert(method, value);
            return true;
        }
        return Cue::setRemoteMethodValue(method, value);
    }
    QVariantMap remoteValues;
};

// A settings object as the workspace settings hold them.
class TestSettings : public StateSource {
public:
    TestSettings(QString className, QString uniqueID) : m_className(std::move(className)), m_uniqueID(std::move(uniqueID)) {}
    QString stateClassName() const override { return m_className; }
    QString uniqueID() const override { return m_uniqueID; }
    QString stateCollectionName() const override { return QStringLiteral("settings"); }
    // The object has an identity but no state: it lists no keys, answers empty values and ignores
    // what is set.
    QStringList stateKeys() const override { return {}; }
    QString canonicalStateKeyForKey(const QString& key) const override { return key; }
    std::shared_ptr<StateUndoDescriptor> undoDescriptorForStateKey(const QString&) const override { return nullptr; }
    QVariant copyOfValueForStateKey(const QString&) const override { return {}; }
    void setValueForStateKey(const QVariant&, const QString&) override {}

private:
    QString m_className;
    QString m_uniqueID;
};

// A cue type whose name and container answers tests choose.
class ListTestCue : public Cue {
public:
    static QString archiveClassName() { return QStringLiteral("ListTestCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("ListTestCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<ListTestCue>(); }
    static std::shared_ptr<ListTestCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<ListTestCue>(coder); }

    // Claims the type of a group without being a GroupCue, so code that casts to GroupCue gets
    // null for it.
    QString type() const override { return QStringLiteral("Group"); }
    QString defaultName() const override { return m_defaultName; }
    // A cart or a list counts as a group, so one flag is enough. With both flags at their default
    // this cue is not a group, whatever its type says.
    bool isGroup() const override { return m_list || m_cart; }
    bool isCueList() const override { return m_list; }
    bool isCueCart() const override { return m_cart; }

    QString m_defaultName = QString(QLatin1String(""));
    bool m_list = false;
    bool m_cart = false;
};

// A container that is not a cue: answers a group's questions with fixed values.
class TestContainer : public CueContainer {
public:
    // The mode, isCueList and isPlaylist follow from one flag and so cannot contradict each other:
    // false gives mode 0 and a cue list, true gives mode 6 and a playlist.
    int groupMode() const override { return playlist ? 6 : 0; }
    bool isRoot() const override { return false; }
    bool isCueList() const override { return !playlist; }
    bool isCueCart() const override { return false; }
    bool isTimeline() const override { return false; }
    bool isPlaylist() const override { return playlist; }
    bool playlistLoop() const override { return false; }
    bool playlistCrossfade() const override { return false; }
    double playlistInFadeDuration() const override { return 0.0; }
    double playlistOutFadeDuration() const override { return 0.0; }
    double playlistOffsetTime() const override { return 0.0; }
    // Reports no cues and no neighbours, so row and column are 0 even for a cue it has never seen.
    QList<CuePtr> cues() const override { return {}; }
    QList<CuePtr> flattenedCues() const override { return {}; }
    CuePtr cueBefore(const Cue&) const override { return nullptr; }
    CuePtr cueAfter(const Cue&) const override { return nullptr; }
    unsigned rowForCue(const Cue&) const override { return 0; }
    unsigned columnForCue(const Cue&) const override { return 0; }
    CuePtr cueInPlaylistAfter(const Cue&) const override { return nullptr; }
    CuePtr playlistPosition() const override { return nullptr; }
    // This and the other actions below do nothing and leave no trace, so a test cannot tell from
    // this object whether they were called.
    void setPlaylistPosition(const CuePtr&) override {}
    void playlistCrossfadeToCue(const CuePtr&, const CuePtr&, const TimelineTime&) override {}
    void playlistAdvanceNext(const TimelineTime&) override {}
    void playlistAdvancePrevious(const TimelineTime&) override {}
    void soloCue(const CuePtr&, std::optional<double>) override {}
    void duckForLeadCue(const CuePtr&, float, float) override {}
    void setPlaybackPosition(const CuePtr&) override {}
    void markAllCuesUnusedForRandomPlayback() override {}
    void warningsNeedRefresh() override {}
    bool playlist = false;
};

// A workspace with one state controller's worth of collections.
class TestWorkspace : public CueWorkspace {
public:
    const void* notificationObject() const override { return this; }
    // Only the address of the token matters. It differs from the workspace's own address, so
    // notices from the two can be told apart.
    const void* controllerNotificationObject() const override { return &controllerToken; }
    bool isRemote() const override { return remote; }
    StateCollectionPtr getOrCreateStateCollectionNamed(const QString& name) override
    {
        // The index operator adds a null entry for a new name, and the reference lets the code
        // below fill that entry in place. A second call with the same name therefore returns the
        // same collection.
        StateCollectionPtr& collection = collections[name];
        if (!collection) {
            collection = std::make_shared<StateCollection>();
            collection->setName(name);
            collection->setContainerName(QStringLiteral("Show"));
            collection->setContainerID(QStringLiteral("W1"));
            collection->setContainerRole(QStringLiteral("server"));
            collection->setUndoType(StateCollection::undoTypeSingle);
            collection->setGroupUndoByEvent(false);
        }
        return collection;
    }
    // Unlike the method above, this adds nothing: an unknown name gives null and stays unknown.
    StateCollectionPtr getCollectionNamed(const QString& name) override { return collections.value(name); }
    void incrementSavingProgress(double amount) override { savingProgress += amount; }
    // The stop, resume and update calls share one list, so a test can check their order as well as
    // their number.
    void stopStoringChangesForCueTemplate(Cue& cue) override { templateCalls.push_back(QStringLiteral("stop ") + cue.uniqueID()); }
    void resumeStoringChangesForCueTemplate(Cue& cue) override { templateCalls.push_back(QStringLiteral("resume ") + cue.uniqueID()); }
    void resumeStoringChangesAndUpdateTemplatesForCue(Cue& cue) override
    {
        templateCalls.push_back(QStringLiteral("resume and update ") + cue.uniqueID());
    }
    // Looked up by the ID of the cue that asks, not by that of the list. Null unless the test has
    // entered one.
    CuePtr cueListForCue(const Cue& cue) override { return lists.value(cue.uniqueID()); }
    void registerRunningCue(const CuePtr& cue) override
    {
        // The ID is read from the cue, so a null cue has to be skipped. It leaves no entry.
        if (cue) {
            runningCues.push_back(cue->uniqueID());
        }
    }
    bool doAudition() const override { return audition; }
    void logCueTrigger(Cue& cue, const TimelineTime&, unsigned source) override
    {
        // Keeps the ID and the source but not the cue, so the record does not prolong the cue's
        // life. The time is dropped.
        triggers.push_back({cue.uniqueID(), source});
    }
    void registerForRecording(Cue& cue, const TimelineTime&) override { recorded.push_back(cue.uniqueID()); }
    double panicDuration() const override { return generalPanicDuration; }
    void forwardRemoteCueRequest(Cue& cue, const CueRemoteCall& call) override
    {
        forwarded.push_back({cue.uniqueID(), call});
    }
    CuePtr cueWithNumber(const QString& number) override
    {
        // Cues without a number have an empty one, so an empty search would otherwise find the
        // first of them.
        if (number.isEmpty()) {
            return nullptr;
        }
        // With duplicate numbers the first cue in the list wins. Numbers are compared at each
        // call, so a changed number takes effect at once.
        for (const CuePtr& cue : numbered) {
            if (cue->number() == number) {
                return cue;
            }
        }
        return nullptr;
    }

    CuePtr cueWithUniqueID(const QString& uniqueID) override
    {
        // IDs are read from the cues at each call too, so a cue given a new ID is found under that
        // one and no longer under the old.
        for (const CuePtr& cue : numbered) {
            if (cue->uniqueID() == uniqueID) {
                return cue;
            }
        }
        return nullptr;
    }
    // Goes by the map key and does not look at the object's own ID, so tests must enter each
    // object under its unique ID. An unknown ID gives null.
    StateSourcePtr settingsTargetForID(const QString& uniqueID) override { return settings.value(uniqueID); }
    QVariantMap infoForPlaceholderMenuItem(const StateSource& object) override
    {
        return {{QStringLiteral("name"), QStringLiteral("Settings ") + object.uniqueID()}};
    }

    bool didFinishLoading() const override { return finishedLoading; }
    bool controllerDidFinishLoading() const override { return windowFinishedLoading; }

    int controllerToken = 0;
    bool remote = false;
    // Both loading flags start as true, so a cue is told that loading is over unless the test
    // clears them.
    bool finishedLoading = true;
    bool windowFinishedLoading = true;
    // The settings objects settingsTargetForID finds, by unique ID.
    QMap<QString, StateSourcePtr> settings;
    double savingProgress = 0;
    QMap<QString, StateCollectionPtr> collections;
    std::vector<QString> templateCalls;
    QMap<QString, CuePtr> lists;
    bool audition = false;
    double generalPanicDuration = 2.0;
    std::vector<QString> runningCues;
    std::vector<std::pair<QString, unsigned>> triggers;
    std::vector<QString> recorded;
    std::vector<std::pair<QString, CueRemoteCall>> forwarded;
    // The cues cueWithNumber searches, in order.
    std::vector<CuePtr> numbered;
};

// The archive of a cue, and the cue read back from it (null with the error on failure).
inline QByteArray archiveOf(const CuePtr& cue)
{
    bool ok = false;
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(cue)), &ok);
    // A failed archive comes back as an empty array, so callers have a single value to check.
    return ok ? data : QByteArray();
}

// The result is also null when the decoded root is not a T. No error is written in that case, so
// null with an untouched error points to the wrong type.
template <typename T = Cue>
std::shared_ptr<T> cueFromArchive(const QByteArray& data, OrvError* error = nullptr)
{
    OrvError failure;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &failure);
    if (!unarchiver) {
        if (error != nullptr) {
            *error = failure;
        }
        return nullptr;
    }
    // Decoding refuses classes that are not in this set, so the plain value classes are added to
    // the ones the cue types name for themselves.
    QSet<QString> allowed = Cue::decodingClasses();
    allowed.unite({QStringLiteral("NSNumber"), QStringLiteral("NSArray"), QStringLiteral("NSDictionary"),
                   QStringLiteral("NSData"), QStringLiteral("NSNull")});
    const QVariant root = unarchiver->decodeRootObjectOfClasses(allowed);
    // The error is passed on without returning. The cast below alone decides whether the caller
    // gets a cue.
    if (unarchiver->error() && error != nullptr) {
        *error = *unarchiver->error();
    }
    return orvObjectCast<T>(root);
}

}  // namespace cuetest
