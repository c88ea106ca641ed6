/*
 * Builds a workspace and takes it down, and keeps the books on its cues in between. A new
 * workspace starts with a root group holding one main cue list. A cue is first inserted under its
 * parent and then passed to claimCue, which gives it a unique ID, enters it in the ID registry and
 * number index and, once loading has finished, stores its state; a loaded tree goes through
 * registerTree instead, which keeps its IDs and numbers. tearDown undoes all this once, whether
 * called by close or by the destructor.
 */
#include "app/Workspace.h"

#include "audio/patch/AudioCueSettingsController.h"
#include "audio/patch/MicCueSettingsController.h"
#include "audio/spatial/AudioMapSettingsController.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvNSKeyedUnarchiver.h"
#include "log/TLog.h"
#include "state/StateContainer.h"
#include "state/StateController.h"
#include "timeline/Timeline.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

namespace {

QString freshUniqueID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The workspace as the owner its state collections are stamped with.
class WorkspaceStateContainer : public StateContainer {
public:
    explicit WorkspaceStateContainer(const Workspace* workspace) : m_workspace(workspace) {}
    // Falls back to the ID read from the file while the workspace has none of its own.
    QString uniqueID() const override { return m_workspace->uniqueID().isEmpty() ? m_workspace->loadUniqueID() : m_workspace->uniqueID(); }
    QString name() const override { return m_workspace->displayNameWithoutPathExtension(); }
    bool isStateServer() const override { return m_workspace->isPrimary(); }

private:
    const Workspace* m_workspace;
};

// The open workspaces of the process, so a file opened twice gets an identity of its own.
QSet<Workspace*>& openWorkspaces()
{
    static QSet<Workspace*> workspaces;
    return workspaces;
}

}  // namespace

Workspace::Workspace(WorkspaceHost* host)
    : m_host(host ? host : &WorkspaceHost::defaultHost()),
      m_stateController(StateController::create()),
      m_uniqueID(freshUniqueID()),
      m_originBuildNumber(TovraVersion::currentVersion().buildNumber()),
      m_rotateBackupsQueue(std::make_unique<QThreadPool>())
{
    // The settings controllers must exist before the panes are bound below, since the bound
    // functions call straight into them.
    m_audioCueSettings = std::make_shared<AudioCueSettingsController>(static_cast<const void*>(this));
    m_audioCueSettings->setStateController(m_stateController);
    m_micCueSettings = std::make_shared<MicCueSettingsController>();
    m_micCueSettings->setStateController(m_stateController);
    m_audioMapSettings = std::make_shared<AudioMapSettingsController>();
    m_stateContainer = std::make_shared<WorkspaceStateContainer>(this);
    m_stateController->setContainer(m_stateContainer);
    // One thread makes backup rotations run one after another, so that two of them do not work on
    // the same folder at once.
    m_rotateBackupsQueue->setMaxThreadCount(1);
    m_rotateBackupsQueue->setObjectName(QStringLiteral("com.orvane.WorkspaceRotateBackups"));
    setFileType(WorkspaceFileFormat::workspaceType());
    setDraft(true);
    m_settings.setWorkspace(this);
    // A pane is a state key with a reader and a writer. The functions capture this, which holds
    // because m_settings is a member and goes no later than the workspace does.
    m_settings.bindPane({OSCAccessSettings::keyForState(), [this] { return m_oscAccessSettings.state(); },
                         [this](const QVariantMap& state) { m_oscAccessSettings.setState(state); }});
    m_settings.bindPane({CollaborationAccessSettings::keyForState(), [this] { return m_collaborationAccessSettings.state(); },
                         [this](const QVariantMap& state) { m_collaborationAccessSettings.setState(state); }});
    m_settings.bindPane({AudioCueSettingsController::keyForState(), [this] { return m_audioCueSettings->state(); },
                         [this](const QVariantMap& state) { m_audioCueSettings->setState(state); }});
    m_settings.bindPane({MicCueSettingsController::keyForState(), [this] { return m_micCueSettings->state(); },
                         [this](const QVariantMap& state) { m_micCueSettings->setState(state); }});
    m_settings.bindPane({AudioMapSettingsController::keyForState(), [this] { return m_audioMapSettings->state(); },
                         [this](const QVariantMap& state) { m_audioMapSettings->setState(state); }});
    m_ownSelectionController.setCueSelection(m_cueSelection);
    makeRootWithMainList();
    // Joins the list last, when the workspace is complete and can be asked for its ID.
    openWorkspaces().insert(this);
}

Workspace::~Workspace()
{
    // Leaves the list first, so that a workspace opening meanwhile does not see the ID of one that
    // is going away.
    openWorkspaces().remove(this);
    // Waits for running and queued backup work before anything it might use is taken down.
    m_rotateBackupsQueue->waitForDone();
    if (!m_startedTeardown) {
        tearDown();
    }
    if (OrvEnvironment::objectForKey(QStringLiteral("LogDealloc")).isValid()) {
        TLog::debug(QStringLiteral("dealloc Workspace %1").arg(displayName()));
    }
}

void Workspace::setRemote(bool remote)
{
    m_isRemote = remote;
    m_audioCueSettings->setWorkspaceIsRemote(remote);
    m_micCueSettings->setWorkspaceIsRemote(remote);
}

void Workspace::makeRootWithMainList()
{
    auto root = Cue::create<GroupCue>();
    root->setGroupMode(GroupCue::ModeTimeline);
    root->setUniqueID(GroupCue::rootUniqueID());
    root->setWorkspace(this);
    // The root has to be installed before the main list is claimed, because number lookups and the
    // current list test cues against it.
    m_cueListsCue = root;
    auto main = Cue::create<GroupCue>();
    main->setGroupMode(GroupCue::ModeCueList);
    main->setName(mainCueListName());
    main->setExpanded(false);
    root->insertObjectInCuesAtIndex(main, 0);
    // Claiming marks the cues as edited, so the pristine flag can be set only after this call.
    claimCue(main);
    // The list a new workspace starts with is not an edit.
    m_cuesArePristine = true;
}

// The root's direct children that are groups, in the root's order; both lists and carts are
// included. Groups deeper in the tree are not.
QList<std::shared_ptr<GroupCue>> Workspace::cueLists() const
{
    QList<std::shared_ptr<GroupCue>> lists;
    if (!m_cueListsCue) {
        return lists;
    }
    for (const QList<CuePtr> listed = m_cueListsCue->cues(); const CuePtr& cue : listed) {
        if (auto group = std::dynamic_pointer_cast<GroupCue>(cue)) {
            lists.append(group);
        }
    }
    return lists;
}

bool Workspace::hasAList() const
{
    const auto lists = cueLists();
    return std::any_of(lists.begin(), lists.end(), [](const auto& list) { return list->isCueList(); });
}

bool Workspace::hasACart() const
{
    const auto lists = cueLists();
    return std::any_of(lists.begin(), lists.end(), [](const auto& list) { return list->isCueCart(); });
}

// Enters a loaded tree in the ID registry, the number index and the state collection, parents
// before children. It changes no ID or number, so a number that two cues share in the file stays
// shared and cueWithNumber settles which one answers.
void Workspace::registerTree(const CuePtr& cue)
{
    if (!cue) {
        return;
    }
    // The root is kept out of the registry, in keeping with cueWithUniqueID, which refuses its ID.
    if (!cue->uniqueID().isEmpty() && cue->uniqueID() != GroupCue::rootUniqueID()) {
        m_registry.insert(cue->uniqueID(), cue);
    }
    indexCueNumbers(*cue);
    // The root's state is in the collection too: a collaboration client rebuilds its
    // tree from it.
    registerAndStoreCue(cue);
    for (const QList<CuePtr> listed = cue->cues(); const CuePtr& child : listed) {
        registerTree(child);
    }
}

// Takes in a cue, with its children, that has just joined the tree. Where it clashes with a cue
// already here, the newcomer gives way: it gets a fresh ID or loses its number. The caller must
// insert it first, so that its parent can be told about it.
void Workspace::claimCue(const CuePtr& cue)
{
    if (!cue) {
        return;
    }
    // Templates belong to the workspace but not to the show, so they are not registered, numbered
    // or stored, and the cues do not count as edited.
    if (cue->isCueTemplate()) {
        cue->setWorkspace(this);
        return;
    }
    const CuePtr registered = cueWithUniqueID(cue->uniqueID());
    if (cue->uniqueID().isEmpty() || (registered && registered != cue)) {
        cue->setUniqueID(freshUniqueID());
    }
    cue->setWorkspace(this);
    if (!cue->number().isEmpty()) {
        // For example a pasted cue numbered 5 joins without a number when the tree already has a
        // cue 5. A cue that finds itself keeps its number.
        const CuePtr numbered = cueWithNumber(cue->number());
        if (numbered && numbered != cue) {
            cue->setNumber(QString(QLatin1String("")));
        }
    }
    m_registry.insert(cue->uniqueID(), cue);
    indexCueNumbers(*cue);
    m_cuesArePristine = false;
    // During a load this is skipped, since registerTree stores the state of all cues at the end.
    if (m_didFinishLoading) {
        registerAndStoreCue(cue);
        // The parent's list of children is state too; without it a client's copy of the
        // parent would never find the new cue.
        if (const CuePtr parent = cue->parentCue()) {
            parent->updateStateValueForKey(QStringLiteral("cuesUniqueIDs"));
        }
    }
    for (const QList<CuePtr> listed = cue->cues(); const CuePtr& child : listed) {
        claimCue(child);
    }
}

// Cuts all cues loose from the workspace without destroying the tree. The collected list holds
// shared pointers, so the cues live through the loop whatever the calls in it release.
void Workspace::unregisterAllCues()
{
    m_stateController->clearRegistryForCollectionNamed(QStringLiteral("cues"));
    QList<CuePtr> cues = flattenedCues();
    // flattenedCues() leaves out the root, which needs detaching too.
    if (m_cueListsCue) {
        cues.append(m_cueListsCue);
    }
    const std::shared_ptr<Timeline> timeline = Cue::applicationTimeline();
    for (const CuePtr& cue : cues) {
        if (timeline) {
            // The callbacks are scheduled under the cue's plain address, so they must go before
            // the cue can be destroyed.
            timeline->removeAllScheduledCallbacksForTarget(cue.get());
        }
        if (m_controller) {
            m_controller->unregisterCue(*cue);
        }
        cue->setWorkspace(nullptr);
    }
    m_registry.clear();
    m_cuesByNumber.clear();
}

namespace {

std::shared_ptr<GroupCue> newTopLevelGroup(int mode, const QString& name)
{
    auto group = Cue::create<GroupCue>();
    group->setGroupMode(mode);
    group->setName(name);
    group->setExpanded(false);
    return group;
}

}  // namespace

// Places a new list or cart right after the given one: with A, B and C and after set to A, it goes
// to index 1. Without a cue, or with one that is not a direct child of the root, it goes to the
// end.
std::shared_ptr<GroupCue> Workspace::insertNewTopLevelGroup(int mode, const QString& name, const CuePtr& after)
{
    auto group = newTopLevelGroup(mode, name);
    qsizetype index = static_cast<qsizetype>(m_cueListsCue->countOfCues());
    if (after) {
        const qsizetype found = m_cueListsCue->indexOfCue(after.get());
        if (found != GroupCue::notFound) {
            index = found + 1;
        }
    }
    m_cueListsCue->insertObjectInCuesAtIndex(group, index);
    // Claimed after insertion, so that claimCue finds the root as parent and updates its stored
    // list of children.
    claimCue(group);
    return group;
}

std::shared_ptr<GroupCue> Workspace::createNewCueListAfterCue(const CuePtr& cue)
{
    return insertNewTopLevelGroup(GroupCue::ModeCueList, QStringLiteral("Cue List"), cue);
}

std::shared_ptr<GroupCue> Workspace::createNewCueCartAfterCue(const CuePtr& cue)
{
    return insertNewTopLevelGroup(GroupCue::ModeCart, QStringLiteral("Cue Cart"), cue);
}

void Workspace::importCueCart(const std::shared_ptr<GroupCue>& cart)
{
    if (!cart) {
        return;
    }
    m_cueListsCue->insertObjectInCuesAtIndex(cart, static_cast<qsizetype>(m_cueListsCue->countOfCues()));
    claimCue(cart);
}

// Makes a full copy by archiving the cue and decoding the result, so the copy shares no objects
// with the template. It comes back outside the tree and unregistered; the caller has to insert and
// claim it. Null means the archiving or decoding failed, which is logged.
CuePtr Workspace::duplicateCue(const CuePtr& cueTemplate)
{
    if (!cueTemplate) {
        return nullptr;
    }
    if (!cueTemplate->isCueTemplate()) {
        // Only a note in the log: a cue that is not a template is copied all the same.
        TLog::log(QStringLiteral("Cue %1 was passed as a Cue Template, but isn't one").arg(cueTemplate->displayName()));
    }
    bool ok = false;
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(cueTemplate)), &ok);
    if (!ok) {
        TLog::error(QStringLiteral("Error building new cue (archiving): %1").arg(QStringLiteral("the cue could not be archived")));
        return nullptr;
    }
    OrvError error;
    const QVariant decoded = OrvNSKeyedUnarchiver::unarchiveObjectFromData(data, cueArchiveClasses(), &error);
    const CuePtr copy = orvObjectCast<Cue>(decoded);
    if (!copy) {
        TLog::error(QStringLiteral("Error: Unable to decode cue template when building cue. Error: %1").arg(error.description()));
        return nullptr;
    }
    copy->setIsCueTemplate(false);
    copy->setDead(false);
    // The decoded copy carries the template's ID, so it needs one of its own before anything looks
    // it up.
    copy->setUniqueID(freshUniqueID());
    copy->setAutoLoad(m_settings.autoLoad());
    // Runs last, when the copy is no longer marked as a template and has its ID and auto-load
    // setting.
    copy->finishInitFromCueTemplate();
    return copy;
}

// The two outcomes differ in ownership. Lists and carts are created at the end of the root and
// already claimed when they are returned; any other type comes back as a loose copy of its default
// template for the caller to insert and claim.
CuePtr Workspace::buildCueOfType(const QString& type)
{
    if (type.isNull()) {
        return nullptr;
    }
    const QString lower = type.toLower();
    if (lower == QLatin1String("list") || lower == QLatin1String("cue list") || lower == QLatin1String("cuelist")) {
        return createNewCueListAfterCue(nullptr);
    }
    if (lower == QLatin1String("cart") || lower == QLatin1String("cue cart") || lower == QLatin1String("cuecart")) {
        return createNewCueCartAfterCue(nullptr);
    }
    const CuePtr cueTemplate = m_settings.cueTemplates().defaultTemplateOfType(type);
    if (!cueTemplate) {
        return nullptr;
    }
    return duplicateCue(cueTemplate);
}

// The remembered list is a weak pointer and is trusted only while it is still a direct child of
// the root. Otherwise, as after the list was deleted, the first list or cart takes over and is
// remembered; with none left the result is null.
std::shared_ptr<GroupCue> Workspace::currentCueList()
{
    std::shared_ptr<GroupCue> current = m_currentCueList.lock();
    if (current && m_cueListsCue && m_cueListsCue->indexOfCue(current.get()) != GroupCue::notFound) {
        return current;
    }
    const auto lists = cueLists();
    current = lists.isEmpty() ? nullptr : lists.first();
    m_currentCueList = current;
    return current;
}

void Workspace::setCurrentCueList(const std::shared_ptr<GroupCue>& list)
{
    if (!list || !m_cueListsCue || m_cueListsCue->indexOfCue(list.get()) == GroupCue::notFound) {
        TLog::error(QStringLiteral("Error: setCurrentCueList: given cue was not one of this workspace's cue lists: %1")
                        .arg(list ? list->displayName() : QStringLiteral("(null)")));
        return;
    }
    m_currentCueList = list;
    if (m_controller) {
        m_controller->reloadCueList();
    }
}

QList<CuePtr> Workspace::selectedCues() const
{
    // The controller's selection counts when there is one; a workspace without a window answers
    // from its own.
    return m_controller ? m_controller->selectedCues() : m_cueSelection->selectedCues();
}

void Workspace::setSelectedCues(const QList<CuePtr>& cues)
{
    selectionController().selectCues(cues);
}

void Workspace::movePlaybackPositionToNextSequenceInCueList(Cue& cueList)
{
    if (auto* list = dynamic_cast<GroupCue*>(&cueList); list && list->isCueList()) {
        WorkspaceCueSelection::movePlaybackPositionToNextSequenceInCueList(*list);
    }
}

void Workspace::movePlaybackPositionToPreviousSequenceInCueList(Cue& cueList)
{
    if (auto* list = dynamic_cast<GroupCue*>(&cueList); list && list->isCueList()) {
        WorkspaceCueSelection::movePlaybackPositionToPreviousSequenceInCueList(*list);
    }
}

QSet<QString> Workspace::expandedCueIDs() const
{
    QSet<QString> ids;
    for (const CuePtr& cue : flattenedCues()) {
        if (auto group = std::dynamic_pointer_cast<GroupCue>(cue); group && group->isExpanded()) {
            ids.insert(group->uniqueID());
        }
    }
    return ids;
}

// Sets the whole expansion state, not just additions: a group whose ID is not in the set is
// collapsed.
void Workspace::setExpandedCueIDs(const QSet<QString>& uniqueIDs)
{
    for (const CuePtr& cue : flattenedCues()) {
        if (auto group = std::dynamic_pointer_cast<GroupCue>(cue)) {
            group->setExpanded(uniqueIDs.contains(group->uniqueID()));
        }
    }
    if (m_controller) {
        m_controller->reloadCueListSyncingExpansion(true);
    }
}

void Workspace::tearDown()
{
    if (m_startedTeardown) {
        return;
    }
    // Set before the work begins, so a close triggered by one of the steps below returns at once.
    m_startedTeardown = true;
    // Without an application object (a tool, a fuzzer) there is no main thread to be off.
    const QCoreApplication* application = QCoreApplication::instance();
    if (application && QThread::currentThread() != application->thread()) {
        TLog::error(QStringLiteral("Error: tearing down Workspace off main thread: %1").arg(displayName()));
    }
    if (m_cueListsCue) {
        m_cueListsCue->setDead(true);
    }
    if (m_controller) {
        // The controller goes first, while the cues are still attached and registered.
        m_controller->tearDown();
    }
    m_settings.setWorkspace(nullptr);
    unregisterAllCues();
    if (m_controller) {
        m_controller->invalidateTimers();
    }
    // When the application is quitting the rest is left as it is, so the ID, the controller and
    // the tree remain until the object is destroyed.
    if (OrvEnvironment::objectForKey(QStringLiteral("applicationWillTerminate")).isValid()) {
        return;
    }
    m_uniqueID.clear();
    m_loadUniqueID.clear();
    // Methods that may run after closing test this pointer before using it, so it has to be null
    // from here on.
    m_controller = nullptr;
    // Lets go of the tree; the workspace's weak pointers to its cues then expire unless someone
    // else still holds the cues.
    m_cueListsCue.reset();
    m_highlightRelatedCues = false;
    m_runningCues.clear();
    m_theRunningCues.clear();
    m_runningOrPausedCues.clear();
    m_savedControllerState.reset();
    m_savedSettingsState.reset();
    m_lastSavedTime = QDateTime();
    m_savedTags.clear();
    m_hasSavedTags = false;
}

void Workspace::close()
{
    // The object itself lives on after closing, and its destructor then finds the teardown done.
    tearDown();
}

StateCollectionPtr Workspace::getOrCreateStateCollectionNamed(const QString& name)
{
    return m_stateController->getOrCreateStateCollectionNamed(name);
}

StateCollectionPtr Workspace::getCollectionNamed(const QString& name)
{
    return m_stateController->getCollectionNamed(name);
}

void Workspace::incrementSavingProgress(double amount)
{
    if (m_controller) {
        m_controller->incrementSavingProgress(amount);
    }
}

// Leaves out the asking workspace, which may already carry the ID. Empty IDs do not match, so
// closed workspaces, whose ID has been cleared, do not clash with one another.
bool Workspace::anotherWorkspaceHasUniqueID(const Workspace* except, const QString& uniqueID)
{
    for (const Workspace* workspace : openWorkspaces()) {
        if (workspace != except && !uniqueID.isEmpty() && workspace->uniqueID() == uniqueID) {
            return true;
        }
    }
    return false;
}
