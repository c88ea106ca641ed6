/*
 * Passes a workspace's news to its remote-control server along three routes: the workspace's
 * playback event handler, a subscriber on the "cues" state collection, and a position observer on
 * each cue list. The constructor connects all three, and a change of the cues runs followCueLists
 * again so that a newly added list gets its observer too. The server is locked from its weak
 * pointer on every call, and a failed lock ends the call. The destructor undoes the connections,
 * touching the workspace only while its OSC handler still exists.
 */
#include "app/WorkspaceRemoteFeed.h"

#include "app/Workspace.h"
#include "remote/TovraServer.h"
#include "state/StateChangeSubscriber.h"
#include "state/StateCollection.h"
#include "state/StateController.h"
#include "state/StateTransaction.h"

#include <QSet>

#include <functional>

namespace {

// The root cue goes out under the shared ID instead of its own. The subscriber's duplicate check
// uses the plain uniqueID; only what is sent passes through here.
QString uniqueIDForOSC(const Cue& cue) { return cue.isRoot() ? Workspace::rootUniqueIDForOSC() : cue.uniqueID(); }

TovraPlaybackEventCue playbackEventValues(const Cue& cue)
{
    const QString number = cue.number();
    return {number.isNull() ? QString(QLatin1String("")) : number, cue.displayName(), uniqueIDForOSC(cue), cue.type()};
}

}  // namespace

// One update per cue a transaction of the "cues" collection touched; the server's queue
// merges the rest of a burst.
class WorkspaceCueChangeSubscriber : public StateChangeSubscriber {
public:
    WorkspaceCueChangeSubscriber(Workspace& workspace, std::weak_ptr<TovraServer> server, std::function<void()> cuesChanged)
        : m_workspace(workspace), m_server(std::move(server)), m_cuesChanged(std::move(cuesChanged))
    {
    }

    QString name() const override { return QStringLiteral("remote control updates"); }
    void collection(StateCollection* collection, const StateTransactionPtr& transaction) override
    {
        (void)collection;
        const std::shared_ptr<TovraServer> server = m_server.lock();
        if (!server || !transaction) {
            return;
        }
        // A new cue list may have come with the change.
        m_cuesChanged();
        // One transaction can hold several changes to the same cue: changes to A, A and B send two
        // updates, not three.
        QSet<QString> notified;
        for (const StateChangePtr& change : transaction->changes()) {
            // A null change, or an ID for which the workspace returns no cue, is passed over.
            const CuePtr cue = change ? m_workspace.cueWithUniqueID(change->objectID()) : nullptr;
            if (cue && !notified.contains(cue->uniqueID())) {
                notified.insert(cue->uniqueID());
                server->notifyOSCClientsOfChangesToCue(&m_workspace, uniqueIDForOSC(*cue));
            }
        }
    }

private:
    Workspace& m_workspace;
    std::weak_ptr<TovraServer> m_server;
    std::function<void()> m_cuesChanged;
};

WorkspaceRemoteFeed::WorkspaceRemoteFeed(Workspace& workspace, std::weak_ptr<TovraServer> server)
    : m_workspace(workspace),
      m_server(server),
      m_workspaceAlive(workspace.oscHandler()),
      m_cueChanges(std::make_shared<WorkspaceCueChangeSubscriber>(workspace, server, [this] { followCueLists(); }))
{
    workspace.setPlaybackEventHandler([&workspace, server](int code, const CuePtr& cue) {
        const std::shared_ptr<TovraServer> live = server.lock();
        // Codes of zero or less are dropped before the cast to unsigned, which would turn -1 into
        // a huge event number.
        if (!live || code <= 0) {
            return;
        }
        live->notifyOSCClientsWithPlaybackEvent(static_cast<unsigned>(code), cue ? std::optional(playbackEventValues(*cue)) : std::nullopt,
                                                &workspace);
        // Starting and stopping change the cue's status, which clients show.
        if (cue && (static_cast<unsigned>(code) == TovraPlaybackEvent::cueStart || static_cast<unsigned>(code) == TovraPlaybackEvent::cueStop)) {
            live->notifyOSCClientsOfChangesToCue(&workspace, uniqueIDForOSC(*cue));
        }
    });
    if (const StateCollectionPtr cues = workspace.getOrCreateStateCollectionNamed(QStringLiteral("cues"))) {
        cues->subscribe(m_cueChanges);
    }
    // The subscriber runs only on a later change, so lists that exist already must be followed
    // here.
    followCueLists();
}

// Expired entries must go before new lists are looked up. The map is keyed by raw address, and an
// address can be reused: a stale entry would make a new list look followed already.
void WorkspaceRemoteFeed::followCueLists()
{
    // Lists that have gone since are forgotten; their observers went with them.
    for (auto it = m_followedLists.begin(); it != m_followedLists.end();) {
        it = it->second.first.expired() ? m_followedLists.erase(it) : std::next(it);
    }
    for (const std::shared_ptr<GroupCue>& list : m_workspace.cueLists()) {
        if (!list || m_followedLists.contains(list.get())) {
            continue;
        }
        // The observer captures a plain pointer, because a shared one stored inside the list would
        // keep the list alive for good.
        const GroupCue* followed = list.get();
        const int token = list->addPlaybackPositionObserver([this, followed](const CuePtr& position) { playbackPositionDidChange(*followed, position); });
        m_followedLists.emplace(followed, std::pair{std::weak_ptr<GroupCue>(list), token});
    }
}

// Sends two messages for one move: the playhead event with the cue's values, then the position
// update that names the list. With no position both still go out, without a cue.
void WorkspaceRemoteFeed::playbackPositionDidChange(const GroupCue& list, const CuePtr& position)
{
    const std::shared_ptr<TovraServer> server = m_server.lock();
    if (!server) {
        return;
    }
    server->notifyOSCClientsWithPlaybackEvent(TovraPlaybackEvent::playhead, position ? std::optional(playbackEventValues(*position)) : std::nullopt,
                                              &m_workspace);
    server->notifyOSCClientsOfNewPlaybackPositionInCueList(&m_workspace, list.uniqueID(),
                                                           position ? std::optional(uniqueIDForOSC(*position)) : std::nullopt);
}

WorkspaceRemoteFeed::~WorkspaceRemoteFeed()
{
    // A list outlives the feed only while something else holds it; it must not call a
    // feed that has gone.
    for (const auto& [followed, entry] : m_followedLists) {
        (void)followed;
        if (const std::shared_ptr<GroupCue> list = entry.first.lock()) {
            list->removePlaybackPositionObserver(entry.second);
        }
    }
    // m_workspace is a plain reference and dangles once the workspace has gone, so this test must
    // precede its use. The lists are detached earlier because their own weak pointers guard them.
    if (m_workspaceAlive.expired()) {
        return;
    }
    m_workspace.setPlaybackEventHandler({});
    if (const StateCollectionPtr cues = m_workspace.getCollectionNamed(QStringLiteral("cues"))) {
        cues->unsubscribe(m_cueChanges.get());
    }
}
