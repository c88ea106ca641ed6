/*
 * Gives the server tests a small workspace whose cues and handler answer OSC requests. The handler
 * turns a cue address into actors for the matching cues, and each actor then leads to a read, a
 * write or an action on its target. The method tables decide which keys exist, of what kind they
 * are and which access level they need. Writes and actions change plain fields that tests can
 * read, then tell the server, so the workspace's server pointer must be set first.
 */
#include "ServerTestSupport.h"

namespace servertest {

const TovraOSCMethodTable& ShowCue::classOscMethods()
{
    using M = TovraOSCMethod;
    using T = TovraOSCMethodType;
    // The table is built once, on the first call, and shared by all cues. Renaming needs the edit
    // level, reading the number just the view level, and start and stop the control level.
    static const TovraOSCMethodTable table(nullptr, {
                                                        M::methodWithKey(QStringLiteral("name"), T::ReadWrite, RemoteAccessLevel::Edit, {.supportsUndo = false}),
                                                        M::methodWithKey(QStringLiteral("number"), T::ReadOnly, RemoteAccessLevel::View),
                                                        M::methodWithKey(QStringLiteral("start"), T::Action, RemoteAccessLevel::Control),
                                                        M::methodWithKey(QStringLiteral("stop"), T::Action, RemoteAccessLevel::Control),
                                                    });
    return table;
}

QVariant ShowCue::oscValueForActor(const TovraOSCActor& actor)
{
    const QString key = actor.effectiveMethod()->key();
    if (key == QStringLiteral("name")) {
        return name;
    }
    if (key == QStringLiteral("number")) {
        return number;
    }
    return {};
}

bool ShowCue::setOscValueForActor(const TovraOSCActor& actor)
{
    const std::optional<QString> text = actor.params().stringForArgAtIndex(0, false);
    // Only the name can be written, and without a usable text argument the old name stays and no
    // client is told.
    if (actor.effectiveMethod()->key() != QStringLiteral("name") || !text) {
        return false;
    }
    // The new name is stored before the server is told, so whoever reads it in response gets the
    // new one.
    name = *text;
    workspace->server->notifyOSCClientsOfChangesToCue(workspace, uniqueID);
    return true;
}

QVariant ShowCue::performOscActionForActor(const TovraOSCActor& actor)
{
    // The method table has two actions, so whatever is not a start is a stop.
    const bool start = actor.effectiveMethod()->key() == QStringLiteral("start");
    running = start;
    workspace->server->notifyOSCClientsWithPlaybackEvent(start ? TovraPlaybackEvent::cueStart : TovraPlaybackEvent::cueStop,
                                                         TovraPlaybackEventCue{number, name, uniqueID, QStringLiteral("Memo")}, workspace);
    return kTovraOSCReplyStatusOK;
}

const TovraOSCMethodTable& ShowHandler::classOscMethods()
{
    using M = TovraOSCMethod;
    using T = TovraOSCMethodType;
    // The workspace methods under test come from the real code; only go and the two ways to
    // address a cue are added.
    std::vector<TovraOSCMethodPtr> own = TovraWorkspaceOSCMethods::methods();
    own.push_back(M::methodWithKey(QStringLiteral("go"), T::Action, RemoteAccessLevel::Control));
    own.push_back(M::namespaceWithKey(QStringLiteral("cue")));
    own.push_back(M::namespaceWithKey(QStringLiteral("cue_id")));
    static const TovraOSCMethodTable table(nullptr, own);
    return table;
}

QList<TovraOSCActorPtr> ShowHandler::oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                                        const std::shared_ptr<TovraOSCHandler>& self)
{
    // "cue" looks cues up by number and "cue_id" by unique ID. Other keys are left to the base
    // class.
    const bool byNumber = method->key() == QStringLiteral("cue");
    if (!byNumber && method->key() != QStringLiteral("cue_id")) {
        return TovraOSCHandler::oscActorsForMethod(method, params, self);
    }
    const std::optional<QString> pattern = params.addressPartAtIndex(params.keyIndex() + 1);
    if (!pattern) {
        return {};
    }
    // Moves past the key and its pattern: in /cue/1/name the index goes from 0 to 2, the place of
    // "name". This has to happen before the loop, where the actors are made from these parameters.
    params.setKeyIndex(params.keyIndex() + 2);
    const OrvOSCPatternPredicate predicate = TovraOSCAddressPattern::predicateForKey(QStringLiteral("id"), *pattern);
    QList<TovraOSCActorPtr> actors;
    for (const std::shared_ptr<ShowCue>& cue : workspace->cues) {
        // A pattern can match several cues, each giving its own actors; with no match the list is
        // empty.
        if (predicate.matches(byNumber ? cue->number : cue->uniqueID)) {
            actors.append(TovraOSCActor::oscActorsFromTarget(cue, params));
        }
    }
    return actors;
}

QVariant ShowHandler::oscValueForActor(const TovraOSCActor& actor)
{
    if (actor.effectiveMethod()->key() == QStringLiteral("eventFormat")) {
        return TovraWorkspaceOSCMethods::eventFormat(actor.params());
    }
    return {};
}

bool ShowHandler::setOscValueForActor(const TovraOSCActor& actor)
{
    return actor.effectiveMethod()->key() == QStringLiteral("eventFormat") && TovraWorkspaceOSCMethods::setEventFormat(actor.params());
}

QVariant ShowHandler::performOscActionForActor(const TovraOSCActor& actor)
{
    const QString key = actor.effectiveMethod()->key();
    if (key == QStringLiteral("connect")) {
        return TovraWorkspaceOSCMethods::connect(actor.params(), &workspace->settings, workspace->uniqueID());
    }
    if (key == QStringLiteral("listen") || key == QStringLiteral("ignore")) {
        return TovraWorkspaceOSCMethods::listen(actor.params(), workspace->uniqueID(), key == QStringLiteral("listen"));
    }
    if (key == QStringLiteral("go")) {
        // This is the counter the routing tests read to see which workspaces a request reached.
        ++workspace->gos;
        // The event describes the first cue, so a workspace needs at least one before a go reaches
        // it.
        const std::shared_ptr<ShowCue>& cue = workspace->cues.front();
        workspace->server->notifyOSCClientsWithPlaybackEvent(TovraPlaybackEvent::go, TovraPlaybackEventCue{cue->number, cue->name, cue->uniqueID, QStringLiteral("Memo")},
                                                             workspace);
        return kTovraOSCReplyStatusOK;
    }
    return {};
}

}  // namespace servertest
