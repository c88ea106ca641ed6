/*
 * Answers a workspace's remote control (OSC) requests. A table declares the methods with their
 * types and access levels; conformedOscParameters brings older spellings and alternative forms
 * into one address form, which has to come first because the handlers know only the current keys.
 * oscActorsForMethod then finds the objects an address means, and gets, sets and actions each
 * choose their work by the method's key, so a key in the table has to match the one tested there.
 * Window state is reached through selectionController(), and many changes are read back before the
 * reply says they succeeded.
 */
#include "app/Workspace.h"

#include "audio/patch/AudioCueSettingsController.h"

#include "core/OrvEnvironment.h"
#include "log/TLog.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCAddressPattern.h"
#include "remote/TovraOSCMethod.h"
#include "remote/TovraOSCMethodParams.h"
#include "remote/TovraOSCResult.h"
#include "remote/TovraWorkspaceOSCMethods.h"
#include "state/StateController.h"
#include "state/StateUndoManager.h"

#include <QRandomGenerator>
#include <QSet>
#include <QStringList>

#include <array>
#include <exception>
#include <functional>
#include <vector>

namespace {

using M = TovraOSCMethod;
using Type = TovraOSCMethodType;
using Access = RemoteAccessLevel;

// The words that can follow a playhead key in an address. The method table makes each an action,
// and playheadReservedWords keeps them from being taken for cue numbers. A word added here also
// needs a case in oscPlayheadAction, which compares in lower case.
const QStringList playheadActionKeys = {QStringLiteral("none"),     QStringLiteral("next"),     QStringLiteral("previous"),
                                        QStringLiteral("nextSequence"), QStringLiteral("previousSequence"),
                                        QStringLiteral("selected"), QStringLiteral("active")};

// Makes a null string an empty one, so a cue without a number is answered with an empty text and
// not a null one.
QString textOrEmpty(const QString& text) { return text.isNull() ? QString(QLatin1String("")) : text; }

// Knows only the current spellings; playheadId and playbackPositionId must have been rewritten by
// conformedOscParameters before a key is tested here.
bool isPlayheadKey(const QString& key)
{
    return key == QStringLiteral("playhead") || key == QStringLiteral("playbackPosition") || key == QStringLiteral("playheadID") ||
           key == QStringLiteral("playbackPositionID");
}
bool isPlayheadByNumberKey(const QString& key) { return key == QStringLiteral("playhead") || key == QStringLiteral("playbackPosition"); }
bool isCurrentCueListKey(const QString& key) { return key == QStringLiteral("currentCueList") || key == QStringLiteral("currentCueListID"); }
bool isCueListsKey(const QString& key)
{
    return key == QStringLiteral("cueLists") || key == QStringLiteral("selectedCues") || key == QStringLiteral("runningCues") ||
           key == QStringLiteral("runningOrPausedCues");
}

// The playhead actions; deprecated copies carry advice naming their own key.
TovraOSCMethodTable playheadActions(std::int64_t deprecatedBuild = M::neverDeprecated, const QString& advice = QString())
{
    std::vector<TovraOSCMethodPtr> actions;
    for (const QString& key : playheadActionKeys) {
        // The advice is a template: its %1 becomes the action's key, so "Use /playheadID/%1
        // instead" reads /playheadID/next for the action next.
        actions.push_back(M::methodWithKey(key, Type::Action, Access::Control,
                                           {.notes = advice.isEmpty() ? QString() : advice.arg(key), .deprecatedBuildNumber = deprecatedBuild}));
    }
    return M::dictionaryFromMethodsArray(actions);
}

// The key itself can be read and set, while its children are actions: /playhead asks for or sets
// the position, and /playhead/next moves it.
TovraOSCMethodPtr playheadMethod(const QString& key, const TovraOSCMethodTable& children, std::int64_t deprecatedBuild = M::neverDeprecated,
                                 const QString& notes = QString())
{
    return M::methodWithKey(key, Type::ReadWrite, Access::Control,
                            {.supportsInternalQuery = true, .supportsUndo = false, .notes = notes, .childMethods = children,
                             .deprecatedBuildNumber = deprecatedBuild});
}

// A namespace whose selectors each lead to one action with the empty key.
TovraOSCMethodPtr targetNamespace(const QString& key, const QStringList& selectors, Access access, bool undo, const QString& notes = QString())
{
    // One leaf table serves all the selectors, so access, undo and notes are the same for every
    // address in the namespace.
    const TovraOSCMethodTable leaf(nullptr, {M::methodWithKey(QString(QLatin1String("")), Type::Action, access,
                                                              {.supportsUndo = undo, .notes = notes})});
    std::vector<TovraOSCMethodPtr> children;
    for (const QString& selector : selectors) {
        children.push_back(M::selectorWithKey(selector, leaf));
    }
    return M::namespaceWithKey(key, M::dictionaryFromMethodsArray(children));
}

// Describes the events a client can listen to or ignore. The go, auditionGo and playhead events
// lead straight to the four details, cue leads to start or stop first, and the events for all cues
// have no details.
TovraOSCMethodTable eventSelectors()
{
    const TovraOSCMethodTable details(nullptr, {M::selectorWithKey(QStringLiteral("uniqueID")), M::selectorWithKey(QStringLiteral("name")),
                                                M::selectorWithKey(QStringLiteral("number")), M::selectorWithKey(QStringLiteral("type"))});
    const TovraOSCMethodTable startStop(nullptr,
                                        {M::selectorWithKey(QStringLiteral("start"), details), M::selectorWithKey(QStringLiteral("stop"), details)});
    std::vector<TovraOSCMethodPtr> selectors{M::selectorWithKey(QStringLiteral("go"), details),
                                             M::selectorWithKey(QStringLiteral("auditionGo"), details),
                                             M::selectorWithKey(QStringLiteral("playhead"), details),
                                             M::selectorWithKey(QStringLiteral("cue"), startStop)};
    for (const char* key : {"pauseAll", "resumeAll", "stopAll", "hardStopAll", "resetAll", "panicAll"}) {
        selectors.push_back(M::selectorWithKey(QString::fromLatin1(key)));
    }
    return M::dictionaryFromMethodsArray(selectors);
}

// Declares each method's type, access level and options but not its work, which is found by key in
// oscValueForActor, setOscValueForActor or performOscActionForActor. A new entry therefore needs a
// branch there as well; without one the request ends in an error or a refusal.
std::vector<TovraOSCMethodPtr> workspaceOscMethods()
{
    std::vector<TovraOSCMethodPtr> m;
    const auto add = [&m](const char* key, Type type, Access access, const TovraOSCMethodOptions& options = {}) {
        m.push_back(M::methodWithKey(QString::fromLatin1(key), type, access, options));
    };
    // Shared by the plain values and switches: they support internal queries, and setting them
    // makes no undo step.
    const TovraOSCMethodOptions query{.supportsInternalQuery = true, .supportsUndo = false};
    const TovraOSCMethodTable numberSelector(nullptr, {M::selectorWithKey(QStringLiteral("{number}"))});
    const TovraOSCMethodTable cueIDSelector(nullptr, {M::selectorWithKey(QStringLiteral("{cue_id}"))});
    const TovraOSCMethodTable shallow(nullptr, {M::selectorWithKey(QStringLiteral("shallow"))});
    // Allows shallow, uniqueIDs and uniqueIDs/shallow after a list's key, the same three forms
    // oscValueForActor looks for in the address.
    const TovraOSCMethodTable listChildren(nullptr, {M::selectorWithKey(QStringLiteral("shallow")), M::selectorWithKey(QStringLiteral("uniqueIDs"), shallow)});
    // "connect", "listen", "ignore" and "eventFormat" are answered by remote control
    // itself (TovraWorkspaceOSCMethods); the table adds their notes and event selectors.
    const TovraOSCMethodTable events = eventSelectors();

    // These namespaces are declared without children, because what follows them is resolved by
    // oscActorsForMethod: cue patterns for cue and cue_id, the audio settings object for
    // settings/audio.
    m.push_back(M::namespaceWithKey(QStringLiteral("cue")));
    m.push_back(M::namespaceWithKey(QStringLiteral("cue_id")));
    m.push_back(M::namespaceWithKey(QStringLiteral("settings")));
    m.push_back(M::namespaceWithKey(QStringLiteral("dashboard")));
    // Needs no access level, since a client has to be able to call it before any passcode has
    // granted it one.
    m.push_back(M::methodWithKey(
        QStringLiteral("connect"), Type::Action, Access::None,
        {.notes = QStringLiteral("Upon success, returns a dictionary of permissions granted to this passcode for 'view', 'edit', and "
                                 "'control' roles. Upon failure, returns 'badpass'.")}));
    add("thump", Type::ReadWrite, Access::View, query);
    // The cue can be named in the address, as in /go/5; oscGo also accepts its number as the
    // single string argument.
    add("go", Type::Action, Access::Control, {.childMethods = numberSelector});
    add("auditionGo", Type::Action, Access::Control, {.childMethods = numberSelector});
    for (const char* key : {"stop", "hardStop", "panic", "panicInTime", "pause", "resume", "reset"}) {
        add(key, Type::Action, Access::Control);
    }
    m.push_back(targetNamespace(QStringLiteral("select"), {QStringLiteral("next"), QStringLiteral("previous"), QStringLiteral("{number}")},
                                Access::EditOrControl, false));
    m.push_back(targetNamespace(QStringLiteral("select_id"), {QStringLiteral("{cue_id}")}, Access::EditOrControl, false));
    for (const char* key : {"playhead", "playbackPosition", "playheadID", "playbackPositionID"}) {
        m.push_back(playheadMethod(QString::fromLatin1(key), playheadActions()));
    }
    // These change the document or its undo history, so they ask for edit access, unlike the
    // transport actions above, which ask for control.
    for (const char* key : {"save", "undo", "redo"}) {
        add(key, Type::Action, Access::Edit);
    }
    add("new", Type::Action, Access::Edit, {.supportsUndo = true, .notes = QStringLiteral("Returns unique ID of new cue created.")});
    m.push_back(targetNamespace(QStringLiteral("move"), {QStringLiteral("{cue_id}")}, Access::Edit, true,
                                QStringLiteral("Returns dictionary containing \"parent_cue_id\" and new \"index\" of cue moved.")));
    m.push_back(targetNamespace(QStringLiteral("delete"), {QStringLiteral("selected"), QStringLiteral("active"), QStringLiteral("{number}")},
                                Access::Edit, true));
    m.push_back(targetNamespace(QStringLiteral("delete_id"), {QStringLiteral("{number}")}, Access::Edit, true));
    add("renumber", Type::Action, Access::Edit, {.supportsUndo = true});
    add("currentCueList", Type::ReadWrite, Access::Control, {.supportsInternalQuery = true, .supportsUndo = false, .childMethods = numberSelector});
    add("currentCueListID", Type::ReadWrite, Access::Control, {.supportsInternalQuery = true, .supportsUndo = false, .childMethods = cueIDSelector});
    for (const char* key : {"cueLists", "selectedCues", "runningCues", "runningOrPausedCues"}) {
        add(key, Type::ReadOnly, Access::View, {.childMethods = listChildren});
    }
    for (const char* key : {"toggleFullScreen", "toggleEditShowMode", "toggleLightDashboard"}) {
        add(key, Type::Action, Access::Edit);
    }
    add("toggleAuditionMonitors", Type::Action, Access::EditOrControl);
    add("toggleLiveFadePreview", Type::Action, Access::EditOrControl);
    for (const char* key : {"fullScreen", "showMode", "lightDashboard", "alwaysAudition"}) {
        add(key, Type::ReadWrite, Access::Edit, query);
    }
    add("auditionMonitors", Type::ReadWrite, Access::EditOrControl,
        {.supportsInternalQuery = true, .supportsUndo = false, .notes = QStringLiteral("Returns TRUE only if all audition monitors are open.")});
    add("liveFadePreview", Type::ReadWrite, Access::EditOrControl, query);
    add("doubleGoWindowRemaining", Type::ReadOnly, Access::View, query);
    add("basePath", Type::ReadOnly, Access::View, query);
    for (const char* key : {"audioFiles", "videoFiles", "imageFiles", "imageAndVideoFiles", "midiFiles", "audioVisualFiles"}) {
        add(key, Type::ReadOnly, Access::View);
    }
    add("listen", Type::Action, Access::View, {.childMethods = events});
    add("ignore", Type::Action, Access::View, {.childMethods = events});
    add("eventFormat", Type::ReadWrite, Access::View, {.supportsUndo = false});
    // The spelling with a small d stays in the table so that conformedOscParameters can find the
    // method and pass its deprecation on before it continues with the ID key.
    m.push_back(playheadMethod(QStringLiteral("playheadId"),
                               playheadActions(5000, QStringLiteral("Use /playheadID/%1 instead (uppercase 'D').")), 5000,
                               QStringLiteral("Use /playheadID instead (uppercase 'D').")));
    m.push_back(playheadMethod(QStringLiteral("playbackPositionId"),
                               playheadActions(5000, QStringLiteral("Use /playbackPositionID/%1 instead (uppercase 'D').")), 5000,
                               QStringLiteral("Use /playbackPositionID instead (uppercase 'D').")));
    add("currentCueListId", Type::ReadWrite, Access::Control,
        {.supportsInternalQuery = true, .supportsUndo = false, .notes = QStringLiteral("Use /currentCueListID instead (uppercase 'D')."),
         .childMethods = cueIDSelector, .deprecatedBuildNumber = 5000});
    return m;
}

// The cues of a list whose number (or unique ID) matches an OSC pattern; a pattern that
// makes no valid match is logged and matches nothing.
QList<CuePtr> cuesMatching(const QList<CuePtr>& cues, const QString& key, const QString& pattern, bool byNumber)
{
    QList<CuePtr> found;
    try {
        const OrvOSCPatternPredicate predicate =
            TovraOSCAddressPattern::predicateForKey(byNumber ? QStringLiteral("number") : QStringLiteral("uniqueID"), pattern);
        for (const CuePtr& cue : cues) {
            // The number or unique ID tested here has to be the same property the predicate was
            // made for; byNumber chooses both.
            if (cue && predicate.matches(byNumber ? cue->number() : cue->uniqueID())) {
                found.append(cue);
            }
        }
    } catch (const std::exception& caught) {
        TLog::error(QStringLiteral("Workspace: invalid predicate for OSC key '%1' - %2, %3").arg(key, pattern, QString::fromUtf8(caught.what())));
        // Cues found before the exception are dropped too, so a failure halfway is no partial
        // match that a caller might select or delete.
        return {};
    }
    return found;
}

// Checks the stored type as well as the OSC kind, because QVariant::toString would also turn a
// number into text: the string "5" is accepted, the integer 5 is not. An index past the last
// argument gives nullopt.
std::optional<QString> stringArg(const TovraOSCMethodParams& params, qsizetype index)
{
    if (index >= params.args().size() || !TovraOSCMethodParams::isKindOfOSCArg(params.args().at(index), TovraOSCArgType::String) ||
        params.args().at(index).typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return params.args().at(index).toString();
}

QVariant okOrError(bool ok) { return ok ? kTovraOSCReplyStatusOK : kTovraOSCReplyStatusError; }

}  // namespace

// Built on the first call and shared by all workspaces; it holds declarations only and no state of
// a single workspace.
const TovraOSCMethodTable& Workspace::classOscMethods()
{
    static const TovraOSCMethodTable table(nullptr, workspaceOscMethods());
    return table;
}

const QSet<QString>& Workspace::playheadReservedWords()
{
    static const QSet<QString> words(playheadActionKeys.begin(), playheadActionKeys.end());
    return words;
}

// Uses the aliasing constructor: the pointer leads to this workspace but shares ownership of
// m_lifetimeToken only. Holding a handler therefore does not keep the workspace alive, and a weak
// pointer made from it expires with the token.
std::shared_ptr<TovraOSCHandler> Workspace::oscHandler()
{
    return std::shared_ptr<TovraOSCHandler>(m_lifetimeToken, static_cast<TovraOSCHandler*>(this));
}

// A workspace marked as remote refuses connections whatever its access settings allow.
bool Workspace::allowsRemoteOSCConnections() const { return !m_isRemote && m_oscAccessSettings.allowRemoteConnections(); }

// A script host secret is tried before the passcodes of the settings and gives the full mask. An
// unknown passcode gives nullopt, not an empty mask, so the caller can tell it from a known
// passcode that grants nothing.
std::optional<RemoteAccessMask> Workspace::oscAccessMaskForPasscode(const QString& passcode) const
{
    if (isScriptHostSecret(passcode)) {
        return RemoteAccess::fullMask;
    }
    const auto entry = m_oscAccessSettings.passcodeEntryWithPasscode(passcode);
    return entry ? std::optional(entry->accessMask()) : std::nullopt;
}

// Draws eight 32-bit words from the system's random generator and returns them as 64 hexadecimal
// digits. The secret is accepted from then on, until revokeScriptHostSecret is called with the
// same text.
QString Workspace::issueScriptHostSecret()
{
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QString secret;
    for (const quint32 word : words) {
        // Padded with zeros to eight digits, so 0x1f becomes 0000001f and every secret has the
        // same length.
        secret += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    }
    m_scriptHostSecrets.append(secret);
    return secret;
}

// Ends the recognition of the secret by isScriptHostSecret, and with it the full mask and the
// script connection; a text that was never issued changes nothing.
void Workspace::revokeScriptHostSecret(const QString& secret)
{
    m_scriptHostSecrets.removeAll(secret);
}

bool Workspace::isScriptHostSecret(const QString& text) const
{
    // Compared in full every time, so the answer's timing tells nothing of a secret.
    bool found = false;
    for (const QString& secret : m_scriptHostSecrets) {
        if (secret.size() != text.size()) {
            continue;
        }
        // Gathers the differing bits of all the characters, so it ends at zero only if every pair
        // is equal. The inner loop has no early exit and a match does not end the outer one;
        // adding either would break the rule stated above.
        unsigned difference = 0;
        for (qsizetype i = 0; i < secret.size(); ++i) {
            difference |= unsigned(secret.at(i).unicode() ^ text.at(i).unicode());
        }
        found = found || difference == 0;
    }
    return found;
}

// The default given through setDefaultOSCPorts applies only while the settings hold the built-in
// default port; any other port in the settings wins. A user's explicit choice of the built-in
// number looks the same as no choice and is replaced too.
quint16 Workspace::oscListenerPort() const
{
    const quint16 port = m_oscAccessSettings.oscListenerPort();
    return port == OSCAccessSettings::defaultOSCListenerPort && m_defaultOSCPort != 0 ? m_defaultOSCPort : port;
}

// Follows the same rule as oscListenerPort, for the plain text port.
quint16 Workspace::udpPlainTextPort() const
{
    const quint16 port = m_oscAccessSettings.udpPlainTextPort();
    return port == OSCAccessSettings::defaultUDPPlainTextPort && m_defaultPlainTextPort != 0 ? m_defaultPlainTextPort : port;
}

// Zero for either port means no override, and the settings' own port is then used.
void Workspace::setDefaultOSCPorts(quint16 oscPort, quint16 plainTextPort)
{
    m_defaultOSCPort = oscPort;
    m_defaultPlainTextPort = plainTextPort;
}

void Workspace::enqueueReloadWarnings()
{
    if (m_controller) {
        m_controller->enqueueReloadWarnings();
    }
}

void Workspace::restoreOSCAccessSettings()
{
    const QVariant stored = m_settings.state().value(OSCAccessSettings::keyForState());
    // Settings that are missing or stored as something other than a map leave the present access
    // settings untouched.
    if (stored.typeId() == QMetaType::QVariantMap) {
        m_oscAccessSettings.setState(stored.toMap());
    }
}

// --- Conforming and actors --------------------------------------------------------------

TovraOSCMethodParams Workspace::conformedOscParameters(TovraOSCMethodParams params)
{
    // Works on its own copy of the request and returns it in the form the lookup expects: a cue to
    // set travels as an argument, and a playhead action travels as an address part. A request
    // without a key part comes back unchanged.
    std::optional<QString> key = params.addressPartAtIndex(params.keyIndex());
    if (!key) {
        return params;
    }
    if (*key == QStringLiteral("playheadId") || *key == QStringLiteral("playbackPositionId") || *key == QStringLiteral("currentCueListId")) {
        // Looked up before the key is rewritten, because the deprecation belongs to the old
        // spelling's entry in the table.
        if (const TovraOSCMethodPtr method = classOscMethods().find(*key)) {
            params.populateDeprecated(method.get());
        }
        // Drops the last two letters and adds ID: playheadId becomes playheadID. The address is
        // changed along with the local key, so later steps see the new spelling too.
        key = key->left(key->size() - 2) + QStringLiteral("ID");
        params.replaceAddressPartAtIndex(params.keyIndex(), *key);
    }
    const std::optional<QString> next = params.addressPartAtIndex(params.keyIndex() + 1);
    if (isPlayheadKey(*key)) {
        if (next && params.args().isEmpty()) {
            // /playhead/5 becomes /playhead with the argument 5, which is a set, while
            // /playhead/next keeps its word and stays an action. The next part was copied out
            // above, so removing it from the address does not lose it.
            if (!playheadReservedWords().contains(*next)) {
                params.removeAddressPartAtIndex(params.keyIndex() + 1);
                params.setArgs({*next});
            }
        } else if (!next && params.args().size() == 1) {
            const std::optional<QString> word = stringArg(params, 0);
            // The opposite case: /playhead with the single string next becomes /playhead/next.
            // Left as an argument, the word would be looked up as a cue to set.
            if (word && playheadReservedWords().contains(*word)) {
                params.addAddressPart(*word);
                params.setArgs({});
            }
        }
    } else if (isCurrentCueListKey(*key) && next && params.args().isEmpty()) {
        // /currentCueList/2 becomes a set with the argument 2 in the same way; no words are
        // reserved here, so whatever part follows is taken as the list's number or ID.
        params.removeAddressPartAtIndex(params.keyIndex() + 1);
        params.setArgs({*next});
    }
    return params;
}

QList<TovraOSCActorPtr> Workspace::oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                                      const std::shared_ptr<TovraOSCHandler>& self)
{
    // Resolves the namespaces that lead to objects of this workspace and leaves other keys to the
    // general handler. The key index in params is moved past the parts used here, since the object
    // found reads its own key from that position; the caller sees this change because params is a
    // reference.
    const QString key = method ? method->key() : QString();
    if (key == QStringLiteral("settings") && params.addressPartAtIndex(params.keyIndex() + 1) == QStringLiteral("audio")) {
        // Skips two parts, settings and audio, so the audio settings start at their own key.
        params.setKeyIndex(params.keyIndex() + 2);
        return TovraOSCActor::oscActorsFromTarget(m_audioCueSettings, params);
    }
    if (key == QStringLiteral("settings") || key == QStringLiteral("dashboard")) {
        // The other settings and the light dashboard do not answer remote requests yet.
        params.setKeyIndex(params.keyIndex() + 1);
        return {};
    }
    if (key != QStringLiteral("cue") && key != QStringLiteral("cue_id")) {
        return TovraOSCHandler::oscActorsForMethod(method, params, self);
    }
    // cue reads the following part as a number pattern and cue_id reads it as a unique ID pattern;
    // the rest of the work is the same for both.
    const bool byNumber = key == QStringLiteral("cue");
    const qsizetype namespaceIndex = params.keyIndex();
    const qsizetype patternIndex = namespaceIndex + 1;
    params.setKeyIndex(patternIndex);
    const std::optional<QString> pattern = params.addressPartAtIndex(patternIndex);
    if (!pattern) {
        return {};
    }
    QList<CuePtr> cues = cuesMatchingOSCPattern(*pattern, byNumber);
    // When the address part matches no cue, the first argument is tried as the pattern. /cue/name
    // with the argument 5 becomes /cue/5/name: the argument moves into the address in front of
    // name, which becomes the key, and is taken off the arguments so that it is not read as a
    // value as well.
    if (cues.isEmpty() && !params.args().isEmpty()) {
        const QString argument = TovraOSCMethodParams::stringForArg(params.args().first(), false);
        cues = cuesMatchingOSCPattern(argument, byNumber);
        if (!cues.isEmpty()) {
            params.insertAddressPart(argument, patternIndex);
            QVariantList rest = params.args();
            rest.removeFirst();
            params.setArgs(rest);
        }
    }
    if (cues.isEmpty()) {
        // Logged only at a raised log level; the empty list returned is the answer either way.
        if (OrvEnvironment::logLevel() > 0) {
            TLog::error(QStringLiteral("Warning: Workspace received no cues: /%1").arg(params.addressParts().join(u'/')));
        }
        return {};
    }
    // The part after the pattern is the key each matched cue has to answer.
    params.setKeyIndex(patternIndex + 1);
    QList<TovraOSCActorPtr> actors;
    for (const CuePtr& cue : cues) {
        QList<TovraOSCActorPtr> found = TovraOSCActor::oscActorsFromTarget(cue, params);
        for (const TovraOSCActorPtr& actor : std::as_const(found)) {
            if (byNumber && cue->number().isEmpty()) {
                actor->replacePathComponentAtIndex(namespaceIndex, QStringLiteral("cue_id"));
                actor->replacePathComponentAtIndex(patternIndex, cue->uniqueID());
            } else {
                actor->replacePathComponentAtIndex(patternIndex, byNumber ? cue->number() : cue->uniqueID());
            }
        }
        // One cue, as nearly every request names: its own list is the answer.
        if (actors.isEmpty()) {
            actors = std::move(found);
        } else {
            actors.append(found);
        }
    }
    return actors;
}

// --- Gets -------------------------------------------------------------------------------

CuePtr Workspace::oscPlaybackPosition()
{
    return selectionController().currentPlaybackPosition();
}

// Answers from the workspace's present state, chosen by key. For the playhead and the current
// list, "none" says that there is no such cue, while an empty text says that the cue exists but
// has no number. A key without a branch, or an actor without a method, gives the error status.
QVariant Workspace::oscValueForActor(const TovraOSCActor& actor)
{
    const QString key = actor.method() ? actor.method()->key() : QString();
    if (key == QStringLiteral("thump")) {
        return QStringLiteral("thump");
    }
    if (isPlayheadKey(key)) {
        const CuePtr position = oscPlaybackPosition();
        if (!position) {
            return QStringLiteral("none");
        }
        return textOrEmpty(isPlayheadByNumberKey(key) ? position->number() : position->uniqueID());
    }
    if (isCurrentCueListKey(key)) {
        const std::shared_ptr<GroupCue> list = currentCueList();
        if (!list) {
            return QStringLiteral("none");
        }
        return textOrEmpty(key == QStringLiteral("currentCueList") ? list->number() : list->uniqueID());
    }
    if (isCueListsKey(key)) {
        QList<CuePtr> cues;
        if (key == QStringLiteral("cueLists")) {
            // Before there is a root cue the answer is an empty list, not an error.
            cues = m_cueListsCue ? m_cueListsCue->cues() : QList<CuePtr>{};
        } else if (key == QStringLiteral("selectedCues")) {
            cues = selectedCues();
        } else if (key == QStringLiteral("runningCues")) {
            cues = runningCues();
        } else {
            cues = runningOrPausedCues();
        }
        const QString shallow = QStringLiteral("shallow");
        const std::optional<QString> first = actor.nextAddressPartOffsetBy(1);
        if (first == QStringLiteral("uniqueIDs")) {
            // In uniqueIDs/shallow the word stands one part further on, hence the offset of 2. A
            // missing part is an empty optional and unequal to shallow, so the full form is what a
            // client gets unless it asks otherwise.
            return Cue::oscUniqueIDsForCues(cues, actor.nextAddressPartOffsetBy(2) != shallow);
        }
        return Cue::oscDataForCues(cues, first != shallow);
    }
    // A workspace without a window has no full screen, light dashboard or audition monitors.
    if (key == QStringLiteral("fullScreen") || key == QStringLiteral("lightDashboard") || key == QStringLiteral("auditionMonitors")) {
        return false;
    }
    if (key == QStringLiteral("showMode")) {
        // Without a controller there is no show mode, and the answer is false.
        return m_controller && m_controller->inShowMode();
    }
    if (key == QStringLiteral("alwaysAudition")) {
        return doAudition();
    }
    if (key == QStringLiteral("liveFadePreview")) {
        return selectionController().doLiveFadePreview();
    }
    if (key == QStringLiteral("doubleGoWindowRemaining")) {
        return doubleGoWindowRemaining();
    }
    if (key == QStringLiteral("basePath")) {
        return textOrEmpty(basePath());
    }
    using Files = QVariantList (Workspace::*)() const;
    // Maps each key to the member function that lists its files. Only the map is kept between
    // requests; the folder is walked anew for each one, so the reply shows the files as they are
    // now.
    static const QHash<QString, Files> files{
        {QStringLiteral("audioFiles"), &Workspace::audioFilesFromBasePath},
        {QStringLiteral("videoFiles"), &Workspace::videoFilesFromBasePath},
        {QStringLiteral("imageFiles"), &Workspace::imageFilesFromBasePath},
        {QStringLiteral("imageAndVideoFiles"), &Workspace::imageAndVideoFilesFromBasePath},
        {QStringLiteral("midiFiles"), &Workspace::midiFilesFromBasePath},
        {QStringLiteral("audioVisualFiles"), &Workspace::audioVisualFilesFromBasePath},
    };
    if (const auto found = files.constFind(key); found != files.constEnd()) {
        return (this->*found.value())();
    }
    if (key == QStringLiteral("eventFormat")) {
        return TovraWorkspaceOSCMethods::eventFormat(actor.params());
    }
    return kTovraOSCReplyStatusError;
}

// --- Sets -------------------------------------------------------------------------------

bool Workspace::oscSetPlayhead(const TovraOSCActor& actor, bool byNumber)
{
    const TovraOSCMethodParams& params = actor.params();
    // A set without an argument names no cue and changes nothing; clearing the playhead is left to
    // the action none.
    if (params.args().isEmpty()) {
        return false;
    }
    // The method can be used without a null check: setOscValueForActor comes here only after
    // reading a playhead key from it.
    const QString key = actor.method()->key();
    const QString argument = TovraOSCMethodParams::stringForArg(params.args().first(), false);
    const QList<CuePtr> cues = cuesMatchingOSCPattern(argument, byNumber);
    if (cues.isEmpty()) {
        TLog::log((byNumber ? QStringLiteral("Workspace could not find a cue to match '%1'; not setting %2.")
                            : QStringLiteral("Workspace could not find a cue to match ID '%1'; not setting %2."))
                      .arg(argument, key));
        return false;
    }
    // A pattern can match several cues; the first one becomes the playhead.
    const CuePtr cue = cues.first();
    selectionController().setPlaybackPositionToCue(cue);
    // Read back, because the controller may not have taken the cue; the client is told of success
    // only if the playhead is really there.
    if (oscPlaybackPosition() != cue) {
        TLog::error(QStringLiteral("Error setting cue '%1' as playhead.").arg(argument));
        return false;
    }
    return true;
}

bool Workspace::oscSetCurrentCueList(const TovraOSCActor& actor, bool byNumber)
{
    const TovraOSCMethodParams& params = actor.params();
    if (params.args().isEmpty()) {
        return false;
    }
    const QString argument = TovraOSCMethodParams::stringForArg(params.args().first(), false);
    const QList<CuePtr> cues = cuesMatchingOSCPattern(argument, byNumber);
    const auto list = cues.isEmpty() ? nullptr : std::dynamic_pointer_cast<GroupCue>(cues.first());
    // Only the first match is considered, and it has to be a cue list itself. An ordinary group or
    // a cue inside a list is refused and logged.
    if (!list || !list->isCueList()) {
        TLog::log((byNumber ? QStringLiteral("Workspace could not find a cue list to match '%1'; not setting %2.")
                            : QStringLiteral("Workspace could not find a cue list to match ID '%1'; not setting %2."))
                      .arg(argument, actor.method()->key()));
        return false;
    }
    setCurrentCueList(list);
    // Read back for the same reason as the playhead in oscSetPlayhead.
    if (currentCueList() != list) {
        TLog::error(QStringLiteral("Error setting cue '%1' as current cue list.").arg(argument));
        return false;
    }
    return true;
}

// Returns whether the value was taken. Keys that can be read but have no branch here are refused
// with false.
bool Workspace::setOscValueForActor(const TovraOSCActor& actor)
{
    const QString key = actor.method() ? actor.method()->key() : QString();
    // Declared as readable and writable, so setting it succeeds although there is nothing to
    // change.
    if (key == QStringLiteral("thump")) {
        return true;
    }
    if (isPlayheadKey(key)) {
        return oscSetPlayhead(actor, isPlayheadByNumberKey(key));
    }
    if (isCurrentCueListKey(key)) {
        return oscSetCurrentCueList(actor, key == QStringLiteral("currentCueList"));
    }
    if (key == QStringLiteral("eventFormat")) {
        return TovraWorkspaceOSCMethods::setEventFormat(actor.params());
    }
    if (key == QStringLiteral("showMode") || key == QStringLiteral("alwaysAudition") || key == QStringLiteral("liveFadePreview")) {
        return oscSetWindowSwitch(actor, key);
    }
    // Full screen and the light dashboard belong to a window this workspace does not have:
    // refused rather than faked.
    return false;
}

bool Workspace::oscSetWindowSwitch(const TovraOSCActor& actor, const QString& key)
{
    if (actor.params().args().isEmpty()) {
        return false;
    }
    WorkspaceController& window = selectionController();
    // Reads the switch anew on each call, once before the change and once after it. Whatever is
    // neither showMode nor alwaysAudition falls through to the fade preview, so this function may
    // only be given the three keys setOscValueForActor passes.
    const auto state = [&window, &key] {
        return key == QStringLiteral("showMode") ? window.inShowMode()
               : key == QStringLiteral("alwaysAudition") ? window.doAudition()
                                                          : window.doLiveFadePreview();
    };
    const bool current = state();
    // Yes only when the window then is as asked: a window that cannot switch (or none)
    // never reports a change that did not happen.
    return TovraOSCActor::setBooleanWithArgument(actor.params().args().first(), current, [&](bool value) {
        // Asking for the value the switch already has calls no setter and still counts as success,
        // since the state read below then agrees.
        if (value != current) {
            if (key == QStringLiteral("showMode")) {
                value ? window.setShowMode() : window.setEditMode();
            } else if (key == QStringLiteral("alwaysAudition")) {
                window.setDoAudition(value);
            } else {
                window.setDoLiveFadePreview(value);
            }
        }
        return state() == value;
    });
}

// --- Actions ----------------------------------------------------------------------------

QVariant Workspace::oscGo(const TovraOSCActor& actor, bool audition)
{
    const QString auditionWord = audition ? QStringLiteral("Audition ") : QString(QLatin1String(""));
    // The cue can come from the address, as in /go/5, or from a single non-empty string argument,
    // and the address is looked at first. If neither names one, the workspace's ordinary go runs.
    CuePtr cue;
    if (const std::optional<QString> pattern = actor.nextAddressPartOffsetBy(1)) {
        const QList<CuePtr> matches = cuesMatching(flattenedCues(), actor.method()->key(), *pattern, true);
        // A cue that was named but not found has to end here: falling through to the ordinary go
        // would start a cue the client did not ask for.
        if (matches.isEmpty()) {
            TLog::log(QStringLiteral("Could not find a cue to match '%1'; not setting playhead, not triggering %2GO.").arg(*pattern, auditionWord));
            return kTovraOSCReplyStatusError;
        }
        cue = matches.first();
    } else if (const std::optional<QString> number = stringArg(actor.params(), 0);
               actor.params().args().size() == 1 && number && !number->isEmpty()) {
        cue = cueWithNumber(*number);
        // The same rule for a number given as an argument: no cue, no go.
        if (!cue) {
            TLog::log(QStringLiteral("Could not find a cue with number '%1'; not setting playhead, not triggering %2GO.").arg(*number, auditionWord));
            return kTovraOSCReplyStatusError;
        }
    }
    if (!cue) {
        audition ? auditionGo(Cue::oscTriggerSource) : go(Cue::oscTriggerSource);
        return kTovraOSCReplyStatusOK;
    }
    CuePtr list = cue;
    // A cue list can be started directly. For another cue, the list it belongs to gets it as its
    // playhead first and is then started, so the order of the two calls matters; go would
    // otherwise run from the list's old position.
    if (!cue->isCueList()) {
        list = cueListForCue(*cue);
        const auto group = std::dynamic_pointer_cast<GroupCue>(list);
        if (!group) {
            return kTovraOSCReplyStatusError;
        }
        group->setPlaybackPosition(cue);
    }
    go(list, audition, Cue::oscTriggerSource);
    return kTovraOSCReplyStatusOK;
}

QVariant Workspace::oscSelect(const TovraOSCActor& actor, bool byNumber)
{
    const std::optional<QString> part = actor.nextAddressPartOffsetBy(1);
    if (!part) {
        return kTovraOSCReplyStatusError;
    }
    WorkspaceController& window = selectionController();
    const QString lowered = part->toLower();
    // These words have a meaning only in the number form; under select_id the part is matched as a
    // unique ID pattern. Case is ignored, and the test comes before any matching, so the words are
    // not tried as cue numbers.
    if (byNumber && (lowered == QStringLiteral("next") || lowered == QStringLiteral("previous"))) {
        lowered == QStringLiteral("next") ? window.selectNextCue() : window.selectPreviousCue();
        // Success means that exactly one cue is selected after the step.
        return okOrError(selectedCues().size() == 1);
    }
    // Matches keep the order of flattenedCues(). The comparison below is of two lists, so the
    // selection has to hold the same cues in the same order for the reply to be ok.
    const QList<CuePtr> matches = cuesMatching(flattenedCues(), actor.method()->key(), *part, byNumber);
    window.selectCues(matches);
    // The matched cues themselves: a selection left as it was (cues of two lists, a list
    // among them) is no success, even when it happens to be as large.
    return okOrError(!matches.isEmpty() && selectedCues() == matches);
}

// The word has to arrive in lower case, as performOscActionForActor passes it, which is why the
// keys below read nextsequence although the address says nextSequence.
QVariant Workspace::oscPlayheadAction(const TovraOSCActor& actor, const QString& word, bool byNumber)
{
    WorkspaceController& window = selectionController();
    if (word == QStringLiteral("none")) {
        // A null cue clears the playhead, and the reply is ok only if none is left.
        window.setPlaybackPositionToCue(nullptr);
        return okOrError(!oscPlaybackPosition());
    }
    using Move = void (WorkspaceController::*)();
    static const QHash<QString, Move> moves{
        {QStringLiteral("next"), &WorkspaceController::movePlaybackPositionToNextCue},
        {QStringLiteral("previous"), &WorkspaceController::movePlaybackPositionToPreviousCue},
        {QStringLiteral("nextsequence"), &WorkspaceController::movePlaybackPositionToNextSequence},
        {QStringLiteral("previoussequence"), &WorkspaceController::movePlaybackPositionToPreviousSequence},
    };
    if (const auto move = moves.constFind(word); move != moves.constEnd()) {
        (window.*move.value())();
        // Ok means that there is a playhead after the step, not that it has changed.
        return okOrError(oscPlaybackPosition() != nullptr);
    }
    if (word == QStringLiteral("selected") || word == QStringLiteral("active")) {
        // These words go through the workspace's own pattern lookup, and the first cue it gives
        // becomes the playhead; the reply again depends on reading it back.
        const QList<CuePtr> cues = cuesMatchingOSCPattern(word, byNumber);
        if (cues.isEmpty()) {
            TLog::log((byNumber ? QStringLiteral("Workspace could not find a cue to match '%1'; not setting %2.")
                                : QStringLiteral("Workspace could not find a cue to match ID '%1'; not setting %2."))
                          .arg(word, actor.method()->key()));
            return kTovraOSCReplyStatusError;
        }
        const CuePtr cue = cues.first();
        window.setPlaybackPositionToCue(cue);
        return okOrError(oscPlaybackPosition() == cue);
    }
    return kTovraOSCReplyStatusError;
}

// The arguments are the cue type, then optionally the unique ID of the cue to follow, then
// optionally a row and column when that cue is a cart. The reply is the new cue's unique ID, or
// the error status if it could not be built or placed.
QVariant Workspace::oscNewCue(const TovraOSCActor& actor)
{
    const TovraOSCMethodParams& params = actor.params();
    const std::optional<QString> type = stringArg(params, 0);
    if (!type) {
        return kTovraOSCReplyStatusError;
    }
    CuePtr after;
    if (params.args().size() >= 2) {
        const std::optional<QString> afterID = stringArg(params, 1);
        // A second argument that is not a string is an error. A string that matches no cue leaves
        // the place to the selection instead.
        if (!afterID) {
            return kTovraOSCReplyStatusError;
        }
        after = cueWithUniqueID(*afterID);
    }
    const CuePtr cue = buildCueOfType(*type);
    if (!cue) {
        return kTovraOSCReplyStatusError;
    }
    // A cue list is not placed inside another list, so it skips all of this. Any other cue is
    // placed here only if buildCueOfType left it without a parent.
    if (!cue->isGroup() || !std::static_pointer_cast<GroupCue>(cue)->isCueList()) {
        if (!cue->parent()) {
            // Placed after the given cue, else after the last selected cue, else at the end
            // of the current cue list.
            CuePtr anchor = after;
            if (!anchor && !selectedCues().isEmpty()) {
                anchor = selectedCues().last();
            }
            std::shared_ptr<GroupCue> group = anchor ? std::dynamic_pointer_cast<GroupCue>(anchor->parentCue()) : nullptr;
            if (anchor && anchor->isGroup() && !group) {
                group = nullptr;
            }
            // A new cue cannot stand beside a cue list, whose parent is the root, nor beside a cue
            // without a parent group. If that anchor is a group, the new cue goes inside it, else
            // into the current cue list. Clearing the anchor then puts it at the end.
            if (!group || group->isRoot()) {
                group = anchor && anchor->isGroup() && !std::static_pointer_cast<GroupCue>(anchor)->isRoot()
                            ? std::static_pointer_cast<GroupCue>(anchor)
                            : currentCueList();
                anchor = nullptr;
            }
            if (!group) {
                return kTovraOSCReplyStatusError;
            }
            // With the anchor at index 2 the new cue goes in at 3; without an anchor the count is
            // the index just past the last child.
            const qsizetype index = anchor ? group->indexOfCue(anchor.get()) + 1 : group->countOfCues();
            // A true result means the group refused the cue, and then no ID is returned.
            if (group->insertCueAtIndex(cue, static_cast<std::uint64_t>(index))) {
                return kTovraOSCReplyStatusError;
            }
            claimCue(cue);
        }
        if (after && params.args().size() >= 4) {
            // The cell is used only if the given cue is the cart itself; a cue inside a cart gives
            // no grid to place in.
            const auto cart = std::dynamic_pointer_cast<GroupCue>(after);
            // The cell stands third and fourth, after the type and the cart's unique ID.
            const std::optional<std::int64_t> row = TovraOSCMethodParams::integerForArg(params.args().at(2));
            const std::optional<std::int64_t> column = TovraOSCMethodParams::integerForArg(params.args().at(3));
            // Within the grid the operator could choose, as a remote move into a cart is.
            const auto reach = [](std::int64_t value, int size) { return value > 0 && value <= std::max(size, GroupCue::maxCartUserDimension); };
            // Rows and columns count from 1, so 0 is out of reach. The upper limit is the larger
            // of the cart's own size and the user maximum, so a cart already beyond that maximum
            // can still use all its cells. If the cell is not acceptable, the cue stays where it
            // was inserted and its ID is still returned.
            if (cart && cart->isCueCart() && row && column && reach(*row, cart->cartRows()) && reach(*column, cart->cartColumns())) {
                cart->moveCue(cue, static_cast<std::uint64_t>(*row), static_cast<std::uint64_t>(*column));
            }
        }
    }
    return cue->uniqueID();
}

// Moves the cue named by unique ID in the address. The first argument is the index it should have
// afterwards, and the optional second one is the unique ID of its new parent; without it the cue
// stays in its own group. The reply names the parent and the index the cue really has.
QVariant Workspace::oscMoveCue(const TovraOSCActor& actor)
{
    const TovraOSCMethodParams& params = actor.params();
    const std::optional<QString> uniqueID = actor.nextAddressPartOffsetBy(1);
    if (!uniqueID) {
        return kTovraOSCReplyStatusError;
    }
    const CuePtr cue = cueWithUniqueID(*uniqueID);
    if (!cue) {
        TLog::log(QStringLiteral("Could not find a cue matching ID '%1'; not moving cue.").arg(*uniqueID));
        return kTovraOSCReplyStatusError;
    }
    // A missing, unusable or negative index is refused before anything is looked up or moved.
    const std::optional<std::int64_t> requested = params.integerArgAtIndex(0);
    if (!requested || *requested < 0) {
        return kTovraOSCReplyStatusError;
    }
    std::shared_ptr<GroupCue> target = std::dynamic_pointer_cast<GroupCue>(cue->parentCue());
    if (params.args().size() >= 2) {
        const std::optional<QString> targetID = stringArg(params, 1);
        target = targetID ? std::dynamic_pointer_cast<GroupCue>(cueWithUniqueID(*targetID)) : nullptr;
        // The root can be named by either of these two IDs; they are compared only when the
        // ordinary lookup has found no group.
        if (!target && targetID && (*targetID == rootUniqueIDForOSC() || *targetID == GroupCue::rootUniqueID())) {
            target = m_cueListsCue;
        }
    }
    if (!target) {
        return kTovraOSCReplyStatusError;
    }
    // Limited in 64 bits before the conversion, so an index of 1000 in a group of four cues
    // becomes 4, the end, and a huge one cannot overflow.
    qsizetype index = static_cast<qsizetype>(std::min<std::int64_t>(*requested, target->countOfCues()));
    // The requested index describes the finished list, but the anchor is picked while the cue is
    // still in it. For children 1, 2, 3, 4 and a move of 1 to index 2, the index becomes 3 and the
    // anchor is 4, which gives 2, 3, 1, 4. A cue coming from further back or from another group
    // needs no correction.
    const qsizetype current = target->indexOfCue(cue.get());
    if (current != GroupCue::notFound && current < index) {
        ++index;
    }
    const QList<CuePtr> children = target->cues();
    const CuePtr anchor = index < children.size() ? children.at(index) : nullptr;
    // The cue already stands where it is wanted. moveCues would leave out a cue that is its own
    // anchor and return false, so this success has to be answered here; nothing is recorded.
    if (anchor == cue) {
        return QVariantMap{{QStringLiteral("parent_cue_id"), target->isRoot() ? rootUniqueIDForOSC() : target->uniqueID()},
                           {QStringLiteral("index"), current}};
    }
    // Through the workspace's own move, which refuses what cannot be (lists anywhere but
    // at the top, a group into itself) and records each group's children once: a cue
    // taken out and put back as two changes of one list would be lost by undoing them.
    if (!moveCues({cue}, target, anchor)) {
        return kTovraOSCReplyStatusError;
    }
    // The index is read back, so a request that was limited to the end is answered with the real
    // position. The root is reported under its OSC ID and not its internal one.
    return QVariantMap{{QStringLiteral("parent_cue_id"), target->isRoot() ? rootUniqueIDForOSC() : target->uniqueID()},
                       {QStringLiteral("index"), target->indexOfCue(cue.get())}};
}

QVariant Workspace::oscDeleteCues(const TovraOSCActor& actor, bool byNumber)
{
    const std::optional<QString> pattern = actor.nextAddressPartOffsetBy(1);
    if (!pattern) {
        return kTovraOSCReplyStatusError;
    }
    // The number form goes through the workspace's pattern lookup, which also serves the words
    // selected and active; the ID form compares with unique IDs only.
    const QList<CuePtr> cues = byNumber ? cuesMatchingOSCPattern(*pattern, true) : cuesMatching(flattenedCues(), actor.method()->key(), *pattern, false);
    if (cues.isEmpty()) {
        TLog::log((byNumber ? QStringLiteral("Could not find cue(s) matching '%1' to delete.")
                            : QStringLiteral("Could not find cue(s) matching ID '%1' to delete."))
                      .arg(*pattern));
        return kTovraOSCReplyStatusError;
    }
    // Refused, for example, for the last cue list.
    return okOrError(deleteCues(cues));
}

// Chooses the work by key, and each branch gives its own reply. An action declared in the table
// but without a branch here, such as toggleFullScreen, reaches the error status at the end.
QVariant Workspace::performOscActionForActor(const TovraOSCActor& actor)
{
    const QString key = actor.method() ? actor.method()->key() : QString();
    const TovraOSCMethodParams& params = actor.params();
    if (key == QStringLiteral("connect")) {
        // A script cue's own process, from this machine only. The attempt counter of the
        // host is left alone: a script run is no proof for the passcodes guessed beside it.
        const QVariant first = params.args().value(0);
        const TovraClientRecordPtr& client = params.clientRecord();
        // Without arguments the first value is an invalid QVariant and fails the type test. The
        // secret is stored as the client's passcode, the same text oscAccessMaskForPasscode maps
        // to the full mask. If one of the conditions fails, the request is handled as an ordinary
        // passcode.
        if (client != nullptr && client->isLocal() && first.typeId() == QMetaType::QString && isScriptHostSecret(first.toString())) {
            client->setConnectedPasscode(first.toString(), uniqueID());
            return QStringLiteral("ok:view|edit|control");
        }
        return TovraWorkspaceOSCMethods::connect(params, &m_oscAccessSettings, uniqueID());
    }
    if (key == QStringLiteral("listen") || key == QStringLiteral("ignore")) {
        // One function does both; the last argument is true to start listening and false to stop.
        return TovraWorkspaceOSCMethods::listen(params, uniqueID(), key == QStringLiteral("listen"));
    }
    if (key == QStringLiteral("go") || key == QStringLiteral("auditionGo")) {
        return oscGo(actor, key == QStringLiteral("auditionGo"));
    }
    // Transport actions that take no arguments and return nothing, so the reply to them is ok
    // without any check.
    static const QHash<QString, void (Workspace::*)()> transport{
        {QStringLiteral("stop"), &Workspace::stop},   {QStringLiteral("hardStop"), &Workspace::hardStop},
        {QStringLiteral("panic"), &Workspace::panic}, {QStringLiteral("pause"), &Workspace::pause},
        {QStringLiteral("resume"), &Workspace::resume}, {QStringLiteral("reset"), &Workspace::reset},
    };
    if (const auto found = transport.constFind(key); found != transport.constEnd()) {
        (this->*found.value())();
        return kTovraOSCReplyStatusOK;
    }
    if (key == QStringLiteral("panicInTime")) {
        // Without a usable number of seconds this becomes an ordinary panic, so the request still
        // takes effect.
        if (const std::optional<double> seconds = params.numericArgAtIndex(0)) {
            panicInTime(seconds);
        } else {
            panic();
        }
        return kTovraOSCReplyStatusOK;
    }
    if (key == QStringLiteral("select") || key == QStringLiteral("select_id")) {
        return oscSelect(actor, key == QStringLiteral("select"));
    }
    if (isPlayheadKey(key)) {
        const std::optional<QString> word = actor.nextAddressPartOffsetBy(1);
        // The action is the part after the key, in lower case as oscPlayheadAction needs it. A
        // playhead key without one is no action and gives an error.
        return word ? oscPlayheadAction(actor, word->toLower(), isPlayheadByNumberKey(key)) : kTovraOSCReplyStatusError;
    }
    if (key == QStringLiteral("save")) {
        return oscSave();
    }
    if (key == QStringLiteral("undo") || key == QStringLiteral("redo")) {
        StateUndoManager* manager = m_stateController ? m_stateController->undoManagerForStateCollectionNamed(QStringLiteral("cues")) : nullptr;
        // Ok only for a step really undone or redone: a client must not believe an edit
        // was taken back when there was nothing (or no undo at all) to take it back with.
        const bool done = manager && (key == QStringLiteral("undo") ? manager->undo() : manager->redo());
        return done ? kTovraOSCReplyStatusOK : kTovraOSCReplyStatusError;
    }
    if (key == QStringLiteral("new")) {
        return oscNewCue(actor);
    }
    if (key == QStringLiteral("move")) {
        return oscMoveCue(actor);
    }
    if (key == QStringLiteral("delete") || key == QStringLiteral("delete_id")) {
        return oscDeleteCues(actor, key == QStringLiteral("delete"));
    }
    if (key == QStringLiteral("renumber")) {
        return oscRenumber(actor);
    }
    if (key == QStringLiteral("toggleEditShowMode")) {
        WorkspaceController& window = selectionController();
        const bool wasShowMode = window.inShowMode();
        wasShowMode ? window.setEditMode() : window.setShowMode();
        // Ok only if the mode really changed, as for the switches set by value.
        return okOrError(window.inShowMode() != wasShowMode);
    }
    if (key == QStringLiteral("toggleLiveFadePreview")) {
        WorkspaceController& window = selectionController();
        const bool was = window.doLiveFadePreview();
        window.setDoLiveFadePreview(!was);
        return okOrError(window.doLiveFadePreview() != was);
    }
    // Full screen, the light dashboard and the audition monitors need a window.
    return kTovraOSCReplyStatusError;
}

QVariant Workspace::oscSave()
{
    // Asked first, because a workspace that needs a file chosen for it cannot go through the plain
    // save below.
    if (requiresSavePanelForSaveOperation()) {
        if (!m_savePanelRunner) {
            // Nobody can be asked where the file should go (an untitled workspace, or one
            // whose file an earlier version wrote and a plain save never overwrites).
            TLog::error(fileURL().isEmpty()
                            ? QStringLiteral("Not saving workspace '%1': it has never been saved, and there is no save panel to choose its "
                                             "file.").arg(displayName())
                            : QStringLiteral("Not saving workspace '%1': its file is from an earlier version, and there is no save "
                                             "panel to choose a new one.").arg(displayName()));
            return kTovraOSCReplyStatusError;
        }
        // The reply follows at once and tells that the save command was started, not which file
        // was chosen or whether it was written.
        saveDocumentCommand();
        return kTovraOSCReplyStatusOK;
    }
    std::optional<OrvError> failure;
    bool finished = false;
    saveDocument([&failure, &finished](const std::optional<OrvError>& error) {
        failure = error;
        finished = true;
    });
    // Only a failure that has been reported through the callback turns the reply into an error;
    // its message goes to the log, and the client gets just the status.
    if (finished && failure) {
        TLog::error(QStringLiteral("Workspace '%1' could not be saved: %2").arg(displayName(), failure->message()));
        return kTovraOSCReplyStatusError;
    }
    return kTovraOSCReplyStatusOK;
}

// Renumbers the selected cues. Start and increment are both required and have to be numeric;
// without either one nothing is renumbered.
QVariant Workspace::oscRenumber(const TovraOSCActor& actor)
{
    const TovraOSCMethodParams& params = actor.params();
    const std::optional<double> start = params.numericArgAtIndex(0);
    const std::optional<double> increment = params.numericArgAtIndex(1);
    if (!start || !increment) {
        return kTovraOSCReplyStatusError;
    }
    // The two texts are optional: an argument that is missing or not a string is passed on as
    // empty.
    const auto textAt = [&params](qsizetype index) {
        const std::optional<QString> text = stringArg(params, index);
        return text ? *text : QString(QLatin1String(""));
    };
    selectionController().renumberSelectedCues(static_cast<float>(*start), static_cast<float>(*increment), textAt(2), textAt(3));
    return kTovraOSCReplyStatusOK;
}
