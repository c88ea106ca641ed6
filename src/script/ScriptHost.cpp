/*
 * Runs one script in a process of its own and lets it work on a workspace through Tovra's remote
 * control on the local machine. runScriptHost reads a secret and the source, opens the connection,
 * and passes the script objects built by a JavaScript factory. Reading, setting or calling
 * something on these objects usually ends in ScriptHostBridge::request, which checks and converts
 * the values; ScriptHostConnection::request then sends them as SLIP frames and blocks until the
 * answer is complete. The deadline has to be set before open, since the socket waits are measured
 * against it. An empty reply status means the exchange itself failed, any other status is the
 * workspace's answer.
 */
#include "script/ScriptHost.h"

#include "cues/GroupCue.h"
#include "cues/ScriptCue.h"
#include "script/ScriptHostProtocol.h"
#include "script/ScriptModel.h"
#include "script/TovraScriptEngine.h"

#include <QHostAddress>
#include <QIODevice>
#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

// A request that gets no answer in this long fails, even with time left for the script.
constexpr std::chrono::milliseconds replyWait{10000};
// The request sent behind every other one; its reply marks the end of the answer in
// ScriptHostConnection::request.
const QString versionAddress = QStringLiteral("/version");

}  // namespace

// --- Connection -------------------------------------------------------------------------------

ScriptHostConnection::ScriptHostConnection(quint16 port, QString workspaceID) : m_port(port), m_workspaceID(std::move(workspaceID)) {}

ScriptHostConnection::~ScriptHostConnection()
{
    // abort closes the socket at once and drops what is still unsent, so the end of the process
    // does not wait for the server.
    m_socket.abort();
}

// Data arrives in pieces that need not end where a frame ends. m_frame and m_escaped therefore
// keep their values between calls, and the next piece continues the frame, even in the middle of
// an escape pair.
void ScriptHostConnection::decode(const QByteArray& data)
{
    // The server's SLIP frames; a frame that is no message is skipped.
    for (const char byte : data) {
        // Tested before the special bytes, because the byte after an escape belongs to the pair
        // and must not be read as a marker. The two known codes turn back into the END and ESC
        // bytes they stand for; any other byte is kept as it is.
        if (m_escaped) {
            m_escaped = false;
            m_frame.append(byte == OrvOSCParser::slipEscEnd ? OrvOSCParser::slipEnd : byte == OrvOSCParser::slipEscEsc ? OrvOSCParser::slipEsc : byte);
        } else if (byte == OrvOSCParser::slipEsc) {
            m_escaped = true;
        } else if (byte == OrvOSCParser::slipEnd) {
            // SLIP senders may put an END in front of a frame as well as behind it, so two in a
            // row are normal and the empty frame between them is passed over.
            if (!m_frame.isEmpty()) {
                if (OrvOSCMessagePtr message = OrvOSCParser::parseOscMessageData(m_frame)) {
                    m_received.push_back(std::move(message));
                }
                m_frame.clear();
            }
        } else if (m_frame.size() < OrvOSCParser::maximumSlipFrameSize) {
            // Plain bytes beyond the maximum frame size are dropped until the next END closes the
            // frame.
            m_frame.append(byte);
        }
    }
}

bool ScriptHostConnection::send(const QString& address, const QVariantList& arguments)
{
    const OrvOSCMessagePtr message = OrvOSCMessage::messageWithAddressPattern(address, arguments);
    if (message == nullptr) {
        return false;
    }
    const QByteArray frame = OrvOSCParser::slipEncode(message->packetData());
    // True means that the socket took the whole frame into its buffer, not that the server has it.
    // Without a running event loop the bytes go out at the latest while nextMessage waits for
    // input.
    return m_socket.write(frame) == frame.size();
}

OrvOSCMessagePtr ScriptHostConnection::nextMessage()
{
    // Messages already decoded are handed out first, even when the deadline has passed. Null means
    // that time ran out, that the connection is gone, or that nothing arrived during the wait.
    while (m_received.empty()) {
        const auto now = std::chrono::steady_clock::now();
        // Worked out anew in each round, so incomplete data does not extend the script's time.
        // With 25 s left the wait is 10 s, with 3 s left it is 3 s.
        const auto left = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - now), replyWait);
        // A time of zero or less has to end here: waitForReadyRead takes -1 as no limit at all.
        // The cast cuts off fractions, so less than a millisecond counts as nothing left.
        if (left.count() <= 0 || m_socket.state() != QAbstractSocket::ConnectedState) {
            return nullptr;
        }
        if (!m_socket.waitForReadyRead(static_cast<int>(left.count()))) {
            return nullptr;
        }
        // One read may bring several messages, or only part of one. In the second case the queue
        // is still empty and the loop waits again.
        decode(m_socket.readAll());
    }
    OrvOSCMessagePtr message = m_received.front();
    m_received.pop_front();
    return message;
}

bool ScriptHostConnection::open(const QString& secret, QString* problem)
{
    // Connects to the loopback address only, so the server has to run on the same machine. On
    // failure this method writes to problem without testing it, so callers must pass a valid
    // pointer.
    m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
    // The clamp keeps a passed deadline from becoming a negative timeout, which could mean waiting
    // without end: -50 ms becomes 0, and 60000 ms becomes 10000.
    if (!m_socket.waitForConnected(static_cast<int>(std::clamp<long long>(left.count(), 0, replyWait.count())))) {
        *problem = QStringLiteral("Could not reach Tovra's remote control on port %1: %2").arg(m_port).arg(m_socket.errorString());
        return false;
    }
    const Reply reply = request(QStringLiteral("connect"), {secret});
    // The status alone does not show that the script may read the workspace, because "badpass" and
    // "ok:" come back as data. The prefix test accepts "ok:view" as well as longer forms such as
    // "ok:view|edit".
    if (reply.status != QStringLiteral("ok") || !reply.data.toString().startsWith(QStringLiteral("ok:view"))) {
        *problem = reply.status.isEmpty() ? reply.problem
                                          : QStringLiteral("The workspace did not let the script in (%1).").arg(reply.data.toString().isEmpty() ? reply.status : reply.data.toString());
        return false;
    }
    return true;
}

ScriptHostConnection::Reply ScriptHostConnection::request(const QString& address, const QVariantList& arguments)
{
    // An address with a leading slash is sent as it stands. Others are placed under the workspace,
    // so "cue/5/name" becomes "/workspace/", the workspace ID and "/cue/5/name".
    const QString full = address.startsWith(QLatin1Char('/')) ? address : QStringLiteral("/workspace/%1/%2").arg(m_workspaceID, address);
    // A success without data is not answered, so every request is followed by one that
    // always is: what comes before its answer is the request's own. It also keeps two
    // equal requests in a row apart, which the server would take for one sent twice.
    if (!send(full, arguments) || !send(versionAddress, {})) {
        // The empty status tells callers that the exchange failed, as opposed to the workspace
        // saying no; only then does problem carry a text.
        return {{}, {}, QStringLiteral("Could not send to Tovra: %1").arg(m_socket.errorString())};
    }
    // Success is assumed until a reply says otherwise. If the version reply is the first to
    // arrive, the request went through and had no data to return.
    Reply answer{QStringLiteral("ok"), {}, {}};
    const QString versionReply = QStringLiteral("/reply") + versionAddress;
    for (;;) {
        const OrvOSCMessagePtr message = nextMessage();
        if (message == nullptr) {
            return {{}, {}, QStringLiteral("Tovra did not answer %1 in time.").arg(full)};
        }
        // The server also sends messages that answer nothing, such as playback events, and these
        // can arrive in between. They are skipped without ending the wait.
        if (!message->addressPattern().startsWith(QStringLiteral("/reply/"))) {
            continue;
        }
        if (message->addressPattern() == versionReply) {
            return answer;
        }
        // A reply carries one argument, a JSON text with the status and the data. With another
        // number of arguments, or a text that is no JSON object, the payload is empty. If several
        // replies precede the version reply, the last one counts.
        const QVariantMap payload = message->arguments().size() == 1
                                        ? QJsonDocument::fromJson(message->arguments().first().toString().toUtf8()).object().toVariantMap()
                                        : QVariantMap();
        answer.status = payload.value(QStringLiteral("status")).toString();
        answer.data = payload.value(QStringLiteral("data"));
        // An answer did arrive, so it must not keep the empty status, which callers read as a
        // failed exchange.
        if (answer.status.isEmpty()) {
            answer.status = QStringLiteral("error");
        }
    }
}

// --- Bridge -----------------------------------------------------------------------------------

bool ScriptHostBridge::isSafeAddressPart(const QString& part)
{
    // Decides whether a text can stand as one part of an address. An empty part would leave two
    // slashes in a row; the length is counted in UTF-16 units, and 256 is still accepted.
    if (part.isEmpty() || part.size() > 256) {
        return false;
    }
    // A slash would split one part into two, and most of the others have a meaning in OSC address
    // patterns, where a part could then match several names. "5.1" passes; "cue/5", "a*" and "a b"
    // do not, the last because of its space.
    static const QString special = QStringLiteral("/*?[]{},#!");
    return std::none_of(part.cbegin(), part.cend(), [](QChar c) { return special.contains(c) || c.isSpace() || c.category() == QChar::Other_Control; });
}

QStringList ScriptHostBridge::cueKeys() const
{
    // The list is built on the first call and kept for the life of the process. The script model
    // calls this for each cue object it makes and defines one accessor per key.
    static const QStringList keys = [] {
        QStringList all = Cue::classOscMethods().keys() + Cue::basePropertyTable().keys() + GroupCue::classOscMethods().keys() +
                          ScriptCue::scriptCueOscMethods().keys();
        // request would refuse such a key as an address part, so an accessor for it could not
        // work.
        all.removeIf([](const QString& key) { return !isSafeAddressPart(key); });
        // The tables may share keys, and the model needs each name once.
        all.removeDuplicates();
        return all;
    }();
    return keys;
}

void ScriptHostBridge::fail(int number, const QString& message)
{
    // The number is what the script model's attempt function looks at to tell a refusal, which it
    // rewords, from other errors, which it throws again unchanged.
    QJSValue error = m_engine.newErrorObject(QJSValue::GenericError, message);
    error.setProperty(QStringLiteral("number"), number);
    // The error is made in the model's code, whose lines are none of the script's.
    error.setProperty(QStringLiteral("lineNumber"), 0);
    // This only marks the engine as having an error; the C++ code runs on. Callers therefore have
    // to return right after fail, and what they return is not used by the script.
    m_engine.throwError(error);
}

// Serves the script model's ask and lookup, which differ only in nullWhenRefused: ask throws when
// the workspace refuses, lookup returns null. Both block the script until the answer is there.
QJSValue ScriptHostBridge::request(const QJSValue& parts, const QJSValue& arguments, bool nullWhenRefused)
{
    QStringList address;
    const int partCount = parts.property(QStringLiteral("length")).toInt();
    for (int i = 0; i < partCount; ++i) {
        const QJSValue part = parts.property(static_cast<quint32>(i));
        // The parts can come from the script, for example as a cue number. In a lookup an unusable
        // one counts as a cue that does not exist, so asking for the cue "a/b" gives null and
        // nothing is sent.
        if (!isSafeAddressPart(part.toString())) {
            if (nullWhenRefused) {
                return QJSValue(QJSValue::NullValue);
            }
            fail(ScriptModel::errorRefused, QStringLiteral("\"%1\" cannot be used in a remote-control address.").arg(part.toString()));
            return {};
        }
        address.append(part.toString());
    }
    QVariantList values;
    const int argumentCount = arguments.property(QStringLiteral("length")).toInt();
    for (int i = 0; i < argumentCount; ++i) {
        const QJSValue value = arguments.property(static_cast<quint32>(i));
        // Booleans travel as the integers 1 and 0.
        if (value.isBool()) {
            values.append(value.toBool() ? 1 : 0);
        } else if (value.isNumber()) {
            const double number = value.toNumber();
            // JavaScript has one number type, while OSC tells integers from floating point. 3 is
            // sent as an int; 2.5, 3000000000 and NaN stay doubles. The limit also keeps the cast
            // to int within its range.
            const bool whole = std::isfinite(number) && number == std::floor(number) && std::fabs(number) <= 2147483647.0;
            values.append(whole ? QVariant(static_cast<int>(number)) : QVariant(number));
        } else if (value.isString()) {
            values.append(value.toString());
        } else {
            // Null, undefined, objects and arrays end up here. This throws in a lookup too, since
            // it is a mistake in the call and not an answer from the workspace.
            fail(ScriptModel::errorRefused, QStringLiteral("Only numbers, texts and booleans can be sent to Tovra, not %1.").arg(value.toString()));
            return {};
        }
    }
    const ScriptHostConnection::Reply reply = m_connection.request(address.join(QLatin1Char('/')), values);
    // A failed exchange throws even with nullWhenRefused, because null would tell the script that
    // the workspace had answered. The error number differs from errorRefused, so the model does
    // not reword it.
    if (reply.status.isEmpty()) {
        fail(ScriptCue::errorProcess, reply.problem);
        return {};
    }
    // Any status but "ok" counts as a refusal; "denied" merely gets a wording of its own below.
    if (reply.status != QStringLiteral("ok")) {
        if (nullWhenRefused) {
            return QJSValue(QJSValue::NullValue);
        }
        fail(ScriptModel::errorRefused, reply.status == QStringLiteral("denied")
                                            ? QStringLiteral("The workspace refused %1: the script may not do that.").arg(address.join(QLatin1Char('/')))
                                            : QStringLiteral("The workspace could not do %1.").arg(address.join(QLatin1Char('/'))));
        return {};
    }
    // Success without data has to be undefined and not null: the model's undo, redo and delete
    // compare the result of a lookup with null to find out whether the workspace refused.
    if (!reply.data.isValid()) {
        return QJSValue(QJSValue::UndefinedValue);
    }
    // Lists and maps from the JSON reply become arrays and objects, which the model reads by index
    // and by names such as uniqueID.
    return m_engine.toScriptValue(reply.data);
}

// --- Model ------------------------------------------------------------------------------------

QString ScriptHostModel::factorySource()
{
    // Evaluates to a function that returns the workspace, the script's cue and the application.
    // The table made holds one object per cue ID, so equal cues are identical and isCue can
    // recognise them. The workspace's move counts places without the moving cue: among A, B, C, D,
    // moving A after C first finds place 3, then sends 2 because A stood before it, which leaves
    // B, C, A, D. The error numbers replace the two numbered markers, so the same markers must not
    // occur elsewhere in the text.
    return QStringLiteral(R"JS((function (bridge, cueID) {
    // The in-process model's error numbers.
    var errors = {refused: %1, cannotMake: %2, replacing: -1703, outOfRange: -1720};
    var made = {};
    var cueCommands = ["start", "stop", "pause", "resume", "hardStop", "hardPause", "togglePause", "reset", "panic",
                       "preview", "auditionPreview", "go", "auditionGo", "compileSource", "captureTimecode", "loadAndSetPlayhead"];
    // What a group does that other cues ignore: remote control refuses it for them, which
    // is no failure of the script's.
    var groupCommands = {expand: ["expand"], collapse: ["collapse"], movePlayheadUp: ["playhead", "previous"],
                         movePlayheadDown: ["playhead", "next"], movePlayheadUpASequence: ["playhead", "previousSequence"],
                         movePlayheadDownASequence: ["playhead", "nextSequence"]};
    // Scripting names that remote control knows by other keys.
    var readAliases = {scriptPreWaitElapsed: ["preWaitElapsed"], scriptActionElapsed: ["actionElapsed"],
                       scriptPostWaitElapsed: ["postWaitElapsed"], scriptPercentPreWaitElapsed: ["percentPreWaitElapsed"],
                       scriptPercentActionElapsed: ["percentActionElapsed"], scriptPercentPostWaitElapsed: ["percentPostWaitElapsed"],
                       scriptPlaylistCrossfadeDuration: ["playlist", "crossfade", "duration"]};
    var hidden = ["then", "toJSON", "valueOf", "constructor", "__proto__"];
    var cannotMove = "The cues could not be moved there.";
    function fail(number, message) {
        var error = new Error(message);
        error.number = number;
        error.lineNumber = 0;
        throw error;
    }
    function ask(parts, args) { return bridge.request(parts, args || [], false); }
    function lookup(parts, args) { return bridge.request(parts, args || [], true); }
    // A refusal of the workspace becomes the error the in-process model gives for it;
    // a workspace that cannot be reached stays that error.
    function attempt(parts, args, number, message) {
        try {
            return ask(parts, args);
        } catch (error) {
            if (error.number === errors.refused) { fail(number, message); }
            throw error;
        }
    }
    function idOf(value) {
        if (value === null || value === undefined || value === "") { return ""; }
        if (typeof value === "object" && typeof value.uniqueID === "string") { return value.uniqueID; }
        return String(value);
    }
    function argument(args, name) {
        var value = args.length > 0 ? args[0] : undefined;
        if (value !== null && typeof value === "object" && name in value) { value = value[name]; }
        return value;
    }
    function isCue(value) {
        return value !== null && typeof value === "object" && typeof value.uniqueID === "string" && made[value.uniqueID] === value;
    }
    // The cues among the arguments, each a cue or an array of them; anything else is dropped.
    function cueArguments(args) {
        var found = [];
        Array.prototype.forEach.call(args, function (arg) {
            (Array.isArray(arg) ? arg : [arg]).forEach(function (value) {
                if (isCue(value) && found.indexOf(value) < 0) { found.push(value); }
            });
        });
        return found;
    }
    // Remote control answers "none" where there is no cue.
    function listed(id) { return id === "none" ? null : cue(id); }
    function childIDs(groupID) {
        var list = groupID === "__root__" ? ask(["cueLists", "shallow"]) : ask(["cue_id", groupID, "children", "shallow"]);
        return (list || []).map(function (entry) { return entry.uniqueID; });
    }
    function cue(id) {
        if (id === null || id === undefined || id === "") { return null; }
        id = String(id);
        if (made[id]) { return made[id]; }
        function ask(parts, args) { return bridge.request(["cue_id", id].concat(parts), args || [], false); }
        function cues(list) {
            return (list || []).map(function (entry) { return cue(entry.uniqueID); }).filter(function (c) { return c !== null; });
        }
        function levelCell(args) {
            var cell = args.length > 0 && args[0] !== null && typeof args[0] === "object" ? args[0] : {};
            var row = cell.row === undefined ? 0 : Number(cell.row);
            var column = cell.column === undefined ? 0 : Number(cell.column);
            if (!(row >= 0 && Math.floor(row) === row)) { fail(errors.outOfRange, "Row out of range"); }
            if (!(column >= 0 && Math.floor(column) === column)) { fail(errors.outOfRange, "Column out of range"); }
            return {parts: ["level", String(row), String(column)], db: cell.db};
        }
        function level(parts, args) {
            return attempt(["cue_id", id].concat(parts), args, errors.refused,
                           "Remote control reaches no level of cue " + id + ".");
        }
        var special = {
            uniqueID: function () { return id; },
            parent: function () { return cue(ask(["parent"])); },
            cueTarget: function () { return cue(ask(["cueTargetID"])); },
            playbackPosition: function () { return listed(ask(["playheadId"])); },
            cues: function () { return cues(ask(["children", "shallow"])); },
            objectSpecifier: function () { return {workspace: bridge.workspaceID(), key: "cue", uniqueID: id}; },
            toString: function () { return function () { return "[cue " + id + "]"; }; },
            load: function () {
                return function () {
                    var time = argument(arguments, "time");
                    if (typeof time === "number") { ask(["loadAt"], [time]); } else { ask(["load"]); }
                };
            },
            getLevel: function () {
                return function () { return level(levelCell(arguments).parts, []); };
            },
            setLevel: function () {
                return function () {
                    var cell = levelCell(arguments);
                    if (typeof cell.db !== "number") { fail(errors.refused, "setLevel needs the level in decibels (db)."); }
                    level(cell.parts, [cell.db]);
                };
            },
        };
        Object.keys(groupCommands).forEach(function (key) {
            special[key] = function () { return function () { lookup(["cue_id", id].concat(groupCommands[key])); }; };
        });
        Object.keys(readAliases).forEach(function (key) {
            special[key] = function () { return ask(readAliases[key]); };
        });
        var setters = {
            cueTarget: function (value) { ask(["cueTargetID"], [idOf(value)]); },
            playbackPosition: function (value) { ask(["playheadId"], [idOf(value)]); },
            // A missing value counts as 0, which the group raises to its shortest crossfade.
            scriptPlaylistCrossfadeDuration: function (value) {
                ask(readAliases.scriptPlaylistCrossfadeDuration, [typeof value === "number" ? value : 0]);
            },
        };
        var handler = {
            get: function (target, key) {
                if (typeof key !== "string" || hidden.indexOf(key) >= 0) { return undefined; }
                if (special.hasOwnProperty(key)) { return special[key](); }
                if (cueCommands.indexOf(key) >= 0) { return function () { ask([key]); }; }
                return ask([key]);
            },
            set: function (target, key, value) {
                if (typeof key !== "string") { return false; }
                if (setters.hasOwnProperty(key)) { setters[key](value); return true; }
                if (special.hasOwnProperty(key) || cueCommands.indexOf(key) >= 0) {
                    fail(errors.refused, "The property \"" + key + "\" cannot be set.");
                }
                ask([key], [typeof value === "object" && value !== null ? idOf(value) : value]);
                return true;
            },
        };
        // The keys remote control knows are accessors of the object itself; the engine
        // reads some names ("name") past a proxy in code made by the Function
        // constructor. Any other key reaches the proxy behind it.
        var object = Object.create(new Proxy({}, handler));
        var keys = bridge.cueKeys().concat(Object.keys(special), Object.keys(setters), cueCommands);
        keys.forEach(function (key) {
            if (Object.prototype.hasOwnProperty.call(object, key)) { return; }
            Object.defineProperty(object, key, {
                get: function () { return handler.get(null, key); },
                set: function (value) { handler.set(null, key, value); },
                enumerable: true,
            });
        });
        made[id] = object;
        return object;
    }
    function command(parts) { return function () { ask(parts); }; }
    function refuseElementChange() { fail(errors.refused, "Cues are added and removed through their cue lists."); }
    function flattened(entries, into) {
        (entries || []).forEach(function (entry) {
            into.push(entry.uniqueID);
            flattened(entry.cues, into);
        });
        return into;
    }
    function cueLists() { return (ask(["cueLists", "shallow"]) || []).map(function (entry) { return cue(entry.uniqueID); }); }
    // Where a cue goes that is to stand at the position of the target: the group and the
    // index among its children as they are before the move; an index past the last child
    // is the end.
    function placement(movingID, target, where) {
        var group = where <= 1 ? attempt(["cue_id", target, "parent"], [], errors.refused, cannotMove) : target;
        if (typeof group !== "string" || group === "") { fail(errors.refused, cannotMove); }
        var siblings = childIDs(group);
        if (where >= 2) {
            return {group: group, siblings: siblings, at: where === 2 ? 0 : siblings.length};
        }
        var at = siblings.indexOf(target);
        if (where === 0) {
            for (++at; at < siblings.length && siblings[at] === movingID; ++at) { }
        } else {
            // Before the moving cue itself: before the first sibling that stays.
            for (; at >= 0 && siblings[at] === movingID; --at) { }
            if (at < 0) {
                for (at = 0; at < siblings.length && siblings[at] === movingID; ++at) { }
            }
        }
        return {group: group, siblings: siblings, at: at};
    }
    function movePosition(value) {
        var names = {after: 0, before: 1, beginning: 2, end: 3, replacing: 4};
        if (value === undefined || value === null) { return 0; }
        if (typeof value === "number") { return value >= 0 && value <= 4 && Math.floor(value) === value ? value : -1; }
        var name = String(value).toLowerCase();
        return names.hasOwnProperty(name) ? names[name] : -1;
    }
    var workspace = {
        uniqueID: bridge.workspaceID(),
        go: command(["go"]), auditionGo: command(["auditionGo"]),
        // Paused cues continue; nothing new starts.
        start: command(["resume"]), pause: command(["pause"]), stop: command(["stop"]), hardStop: command(["hardStop"]),
        reset: command(["reset"]), panic: command(["panic"]),
        movePlayheadUp: command(["playhead", "previous"]), movePlayheadDown: command(["playhead", "next"]),
        movePlayheadUpASequence: command(["playhead", "previousSequence"]),
        movePlayheadDownASequence: command(["playhead", "nextSequence"]),
        moveSelectionUp: function () { attempt(["select", "previous"], [], errors.refused, "The workspace has no window to move the selection in."); },
        moveSelectionDown: function () { attempt(["select", "next"], [], errors.refused, "The workspace has no window to move the selection in."); },
        cue: function () {
            var number = argument(arguments, "name");
            if (number === undefined || number === null || number === "") { return null; }
            return cue(lookup(["cue", String(number), "uniqueID"]));
        },
        cueWithUniqueID: function () {
            var id = argument(arguments, "uniqueID");
            if (id === undefined || id === null || id === "") { return null; }
            return cue(lookup(["cue_id", String(id), "uniqueID"]));
        },
        insertCue: refuseElementChange,
        removeCue: refuseElementChange,
        removeCueList: function () {
            var index = argument(arguments, "index");
            var lists = ask(["cueLists", "shallow"]) || [];
            // The workspace always keeps one cue list; removing the last is ignored.
            if (typeof index === "number" && lists.length > 1 && index >= 0 && index < lists.length) {
                lookup(["delete_id", lists[Math.floor(index)].uniqueID]);
            }
        },
        make: function () {
            var type = argument(arguments, "type");
            var name = typeof type === "string" || typeof type === "number" ? String(type) : "";
            var message = "Could not make cue of type '" + name + "'.";
            if (name === "") { fail(errors.cannotMake, message); }
            // Placed after the current cue list itself, a cue goes to the end of that
            // list, whatever the window has selected.
            var list = ask(["currentCueListID"]);
            attempt(["new"], typeof list === "string" && list !== "none" && list !== "" ? [name, list] : [name], errors.cannotMake, message);
        },
        "delete": function () {
            var doomed = cueArguments(arguments);
            if (doomed.length === 0) { fail(errors.refused, "There is nothing to delete."); }
            // One at a time, as the window deletes them.
            var refused = false;
            doomed.forEach(function (c) {
                refused = lookup(["delete_id", c.uniqueID]) === null || refused;
            });
            if (refused) { fail(errors.refused, "A cue could not be deleted: the workspace must keep at least one cue list."); }
        },
        // move(cues, target, position): position "after", "before", "beginning", "end" or
        // "replacing" (or 0 to 4); after the target when none is given. Remote control
        // moves one cue per step to undo, so only one cue moves at a time here.
        move: function () {
            var moving = arguments.length > 0 ? cueArguments([arguments[0]]) : [];
            var target = arguments.length > 1 ? arguments[1] : undefined;
            var where = movePosition(arguments.length > 2 ? arguments[2] : undefined);
            if (moving.length === 0 || !isCue(target) || where < 0) { fail(errors.refused, "Give the cues to move, a target cue and a position."); }
            if (where === 4) {
                fail(errors.replacing, "You cannot move/duplicate a cue with replacing. Try deleting the cue to be replaced first.");
            }
            if (moving.length > 1) { fail(errors.refused, "A script in a separate process moves one cue at a time."); }
            var id = moving[0].uniqueID;
            var place = placement(id, target.uniqueID, where);
            // A cue does not move next to itself.
            if (place.siblings[place.at] === id) { fail(errors.refused, cannotMove); }
            // Remote control counts the index among the children without the moving cue.
            var current = place.siblings.indexOf(id);
            var index = current >= 0 && current < place.at ? place.at - 1 : place.at;
            attempt(["move", id], [index, place.group], errors.refused, cannotMove);
        },
        load: function () {
            var time = argument(arguments, "time");
            var at = ask(["playheadID"]);
            if (typeof at !== "string" || at === "" || at === "none" || (typeof time === "number" && !isFinite(time))) { return; }
            if (typeof time !== "number") {
                ask(["cue_id", at, "load"]);
                return;
            }
            if (ask(["alwaysAudition"])) { fail(errors.refused, "A script in a separate process cannot load a cue auditioning."); }
            ask(["cue_id", at, "loadAt"], [time]);
        },
        // Whether a step was really taken back (or done again).
        undo: function () { return lookup(["undo"]) !== null; },
        redo: function () { return lookup(["redo"]) !== null; },
        toString: function () { return "[workspace]"; },
    };
    Object.defineProperty(workspace, "name", {get: function () { return ask(["name"]); }, enumerable: true});
    Object.defineProperty(workspace, "cueLists", {get: cueLists, enumerable: true});
    Object.defineProperty(workspace, "cueList", {get: cueLists, enumerable: true});
    Object.defineProperty(workspace, "cues", {
        get: function () { return flattened(ask(["cueLists"]), []).map(cue); },
        enumerable: true,
    });
    Object.defineProperty(workspace, "countOfCues", {get: function () { return flattened(ask(["cueLists"]), []).length; }, enumerable: true});
    Object.defineProperty(workspace, "currentCueListScripting", {
        get: function () { return listed(ask(["currentCueListID"])); },
        set: function (value) { ask(["currentCueListID"], [idOf(value)]); },
        enumerable: true,
    });
    Object.preventExtensions(workspace);
    var application = Object.preventExtensions({frontWorkspace: workspace, workspaces: [workspace]});
    return [workspace, cue(cueID), application];
}))JS")
        .arg(ScriptModel::errorRefused)
        .arg(ScriptModel::errorCannotMake);
}

// --- The process ------------------------------------------------------------------------------

int runScriptHost(const ScriptHostOptions& options, QIODevice& input, std::FILE* errors)
{
    // Writes each error as one line in the protocol's form. The flush gets it out of the stream's
    // buffer before the process goes on to end.
    const auto report = [errors](const ScriptCueError& error) {
        std::fprintf(errors, "%s\n", ScriptHostProtocol::errorLine(error).toUtf8().constData());
        std::fflush(errors);
    };
    // The workspace ID is put into addresses without passing through the bridge's check, so it is
    // checked here. The cue ID may be empty; the factory then gives null for the cue.
    if (options.port == 0 || !ScriptHostBridge::isSafeAddressPart(options.workspaceID) ||
        (!options.cueID.isEmpty() && !ScriptHostBridge::isSafeAddressPart(options.cueID))) {
        report({ScriptCue::errorLaunch, QStringLiteral("The script process was started without a port or workspace."), {}});
        return ScriptHostProtocol::exitUsage;
    }
    const QByteArray everything = input.readAll();
    // The first line is the secret, the rest the source: "abc", a line break and "workspace.go()"
    // give the secret "abc" and the source "workspace.go()". Trimming also removes a carriage
    // return. Without a line break everything is the secret and the source is empty.
    const qsizetype newline = everything.indexOf('\n');
    const QString secret = QString::fromUtf8(everything.left(newline < 0 ? everything.size() : newline)).trimmed();
    const QString source = newline < 0 ? QString() : QString::fromUtf8(everything.mid(newline + 1));

    // Taken before connecting, so the time spent on reaching and entering the workspace is missing
    // from what later requests may wait.
    const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
    ScriptHostConnection connection(options.port, options.workspaceID);
    connection.setDeadline(deadline);
    QString problem;
    // Covers both a server that cannot be reached and a workspace that does not accept the secret.
    // The script has not started at this point.
    if (!connection.open(secret, &problem)) {
        report({ScriptCue::errorProcess, problem, {}});
        return ScriptHostProtocol::exitUnreachable;
    }

    // Declared after the connection and before the bridge, which uses both. Locals are destroyed
    // in reverse order, so the bridge goes first.
    TovraScriptEngine engine;
    engine.setTimeLimit(options.timeLimit);
    ScriptHostBridge bridge(engine.jsEngine(), connection);
    // The callback supplies the arguments the source is run with, made inside the same engine,
    // since script values cannot be used across engines.
    const ScriptCueError error = engine.runSourceWithArguments(source, [&](QJSEngine& js) {
        const QJSValue factory = js.evaluate(ScriptHostModel::factorySource());
        // The bridge lives on this stack frame, past the run: never the engine's to delete.
        QJSEngine::setObjectOwnership(&bridge, QJSEngine::CppOwnership);
        // The indexes follow the order of the array that the factory returns. Making the cue
        // object asks the workspace for none of its properties; these are accessors that send a
        // request when they are read. An ID that belongs to no cue therefore goes unnoticed until
        // the script uses the cue.
        const QJSValue made = factory.call({js.newQObject(&bridge), QJSValue(options.cueID)});
        return QJSValueList{made.property(0), made.property(1), made.property(2)};
    });
    // Number 0 means that the script ended without an error. A cancel by the user is not reported
    // either and ends with the success code.
    if (error.number != 0 && error.number != ScriptHostProtocol::userCancelled) {
        report(error);
        return ScriptHostProtocol::exitScriptError;
    }
    return ScriptHostProtocol::exitSuccess;
}
