/*
 * Loads the LV2 plug-ins into a lilv world and prepares the feature list that instances are given.
 * The constructor builds that list from tables that point at members of the same object, so the
 * world has to stay in place and outlive its instances. One world is shared by the process behind
 * a static mutex; URI numbers and load results have a mutex each. Saved state text is checked
 * separately: serd splits it into statements, which are then searched for a preset, its plug-in
 * and its port values.
 */
#include "audio/effects/OrvLv2World.h"

#include "log/TLog.h"

#include <QDir>
#include <QStandardPaths>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <serd/serd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Guards the three variables below, including the whole time a shared world takes to load.
std::mutex sharedMutex;
std::shared_ptr<OrvLv2World> sharedWorld;
QString sharedSearchPath;
bool sharedPathSet = false;

int logVPrintf(LV2_Log_Handle, LV2_URID, const char* format, va_list arguments)
{
    // A fixed stack buffer avoids allocation here; longer messages are cut to fit. The text is
    // then passed as an argument for "%s", so percent signs left in it are not read as a format
    // again.
    char text[TLog::realtimeTextCapacity];
    std::vsnprintf(text, sizeof text, format, arguments);
    TLog::realtime(TLogLevel::Log, "LV2: %s", text);
    return 0;
}

int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int result = logVPrintf(handle, type, format, arguments);
    va_end(arguments);
    return result;
}

// This host runs no worker thread: plug-ins that schedule work are told there is no room.
LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle, uint32_t, const void*)
{
    return LV2_WORKER_ERR_NO_SPACE;
}

// Files a plug-in makes for its state go below the program's own data folder.
char* makePath(LV2_State_Make_Path_Handle, const char* path)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                         + QStringLiteral("/effect-state");
    // Cleaning resolves ".." before the prefix is compared: "a/../../x" ends up beside the base
    // folder and gets null. The slash in the comparison matters as well, since
    // "../effect-state2/x" would otherwise pass as starting with the base.
    const QString full = QDir::cleanPath(base + QLatin1Char('/') + QString::fromUtf8(path));
    if (!full.startsWith(base + QLatin1Char('/'))) {
        return nullptr;  // no path outside the folder
    }
    // Creates the parent folder only; the file itself is left to the plug-in.
    QDir().mkpath(QFileInfo(full).absolutePath());
    // A C heap copy, because the byte array is gone after this statement and the plug-in keeps the
    // result.
    return strdup(full.toUtf8().constData());
}

}  // namespace

// Held by pointer in the world, so the addresses put into the feature list stay fixed. The handles
// are null because the callbacks need no state. The "::" reaches the function above, which the
// member of the same name would hide.
struct OrvLv2World::FeatureData {
    LV2_Log_Log log{nullptr, logPrintf, logVPrintf};
    LV2_Worker_Schedule schedule{nullptr, scheduleWork};
    LV2_State_Make_Path makePath{nullptr, ::makePath};
};

OrvLv2World::OrvLv2World(const QString& searchPath) : m_world(lilv_world_new())
{
    // The path has to be set before lilv_world_load_all, which reads it to find the bundles.
    if (!searchPath.isEmpty()) {
        LilvNode* path = lilv_new_string(m_world, searchPath.toUtf8().constData());
        lilv_world_set_option(m_world, LILV_OPTION_LV2_PATH, path);
        lilv_node_free(path);
    }
    lilv_world_load_all(m_world);

    auto uri = [this](const char* text) { return lilv_new_uri(m_world, text); };
    m_nodes.audioPort = uri(LV2_CORE__AudioPort);
    m_nodes.controlPort = uri(LV2_CORE__ControlPort);
    m_nodes.inputPort = uri(LV2_CORE__InputPort);
    m_nodes.outputPort = uri(LV2_CORE__OutputPort);
    m_nodes.atomPort = uri(LV2_ATOM__AtomPort);
    m_nodes.eventPort = uri("http://lv2plug.in/ns/ext/event#EventPort");
    m_nodes.midiEvent = uri(LV2_MIDI__MidiEvent);
    m_nodes.atomSupports = uri(LV2_ATOM__supports);
    m_nodes.reportsLatency = uri(LV2_CORE__reportsLatency);
    m_nodes.latencyDesignation = uri(LV2_CORE__latency);
    m_nodes.enabledDesignation = uri(LV2_CORE__enabled);
    m_nodes.designation = uri(LV2_CORE__designation);
    m_nodes.instrumentClass = uri(LV2_CORE__InstrumentPlugin);
    m_nodes.generatorClass = uri(LV2_CORE__GeneratorPlugin);
    m_nodes.oscillatorClass = uri(LV2_CORE__OscillatorPlugin);
    m_nodes.preset = uri(LV2_PRESETS__Preset);
    m_nodes.rdfsLabel = uri("http://www.w3.org/2000/01/rdf-schema#label");
    m_nodes.connectionOptional = uri(LV2_CORE__connectionOptional);

    // The handle is this object, which lets the static callbacks get back to the tables of map()
    // and unmap().
    m_mapFeature = LV2_URID_Map{this, mapUri};
    m_unmapFeature = LV2_URID_Unmap{this, unmapUri};
    m_featureData = std::make_unique<FeatureData>();

    const LV2_URID intType = map(LV2_ATOM__Int);
    // Each option holds the address of a member, not its value, and the zeroed entry ends the
    // array. The array must be complete before the feature table below takes its data pointer.
    m_options = {
        {LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__minBlockLength), sizeof(std::int32_t), intType, &m_minBlock},
        {LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t), intType, &m_maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__nominalBlockLength), sizeof(std::int32_t), intType,
         &m_nominalBlock},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    m_featureStorage = {
        {LV2_URID__map, &m_mapFeature},
        {LV2_URID__unmap, &m_unmapFeature},
        {LV2_OPTIONS__options, m_options.data()},
        {LV2_BUF_SIZE__boundedBlockLength, nullptr},
        {LV2_LOG__log, &m_featureData->log},
        {LV2_WORKER__schedule, &m_featureData->schedule},
        {LV2_STATE__makePath, &m_featureData->makePath},
        {LV2_STATE__loadDefaultState, nullptr},
    };
    // The list points into m_featureStorage, so that vector must not grow after this loop or the
    // pointers dangle.
    for (const LV2_Feature& feature : m_featureStorage) {
        m_featureList.push_back(&feature);
        // Names are kept apart from the list because pluginLoads() compares requirements against
        // them. The ones appended below count as met although no feature entry is handed over for
        // them.
        m_supportedFeatures.emplace_back(feature.URI);
    }
    m_featureList.push_back(nullptr);
    // Promises that need no data: the host never processes in place.
    m_supportedFeatures.emplace_back(LV2_CORE__isLive);
    m_supportedFeatures.emplace_back(LV2_CORE__hardRTCapable);
    m_supportedFeatures.emplace_back(LV2_CORE__inPlaceBroken);
}

OrvLv2World::~OrvLv2World()
{
    // Nodes belong to the world and go before it. A node added to Nodes has to be added here too,
    // or it leaks.
    for (LilvNode* node : {m_nodes.audioPort, m_nodes.controlPort, m_nodes.inputPort, m_nodes.outputPort,
                           m_nodes.atomPort, m_nodes.eventPort, m_nodes.midiEvent, m_nodes.atomSupports,
                           m_nodes.reportsLatency, m_nodes.latencyDesignation, m_nodes.enabledDesignation,
                           m_nodes.designation, m_nodes.instrumentClass, m_nodes.generatorClass,
                           m_nodes.oscillatorClass, m_nodes.preset, m_nodes.rdfsLabel, m_nodes.connectionOptional}) {
        lilv_node_free(node);
    }
    lilv_world_free(m_world);
}

// The world is built under the lock, so a second caller arriving during a slow first load waits
// for it instead of loading another.
std::shared_ptr<OrvLv2World> OrvLv2World::shared()
{
    const std::lock_guard lock(sharedMutex);
    if (!sharedWorld) {
        sharedWorld = std::make_shared<OrvLv2World>(sharedPathSet ? sharedSearchPath : QString());
    }
    return sharedWorld;
}

void OrvLv2World::setSharedSearchPath(const QString& searchPath)
{
    const std::lock_guard lock(sharedMutex);
    sharedSearchPath = searchPath;
    sharedPathSet = true;
    // Drops only this reference; the old world lives on until its last holder lets go.
    sharedWorld.reset();
}

const LilvPlugin* OrvLv2World::pluginForUri(const QString& uri) const
{
    if (uri.isEmpty()) {
        return nullptr;
    }
    // The node is just a lookup key. The plug-in returned belongs to the world and is valid only
    // as long as the world is.
    LilvNode* node = lilv_new_uri(m_world, uri.toUtf8().constData());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(m_world), node);
    lilv_node_free(node);
    return plugin;
}

std::vector<const LilvPlugin*> OrvLv2World::allPlugins() const
{
    std::vector<const LilvPlugin*> plugins;
    const LilvPlugins* all = lilv_world_get_all_plugins(m_world);
    // The first macro argument selects lilv's own iteration functions for plug-in collections; it
    // is not the local vector of that name.
    LILV_FOREACH (plugins, i, all) {
        plugins.push_back(lilv_plugins_get(all, i));
    }
    return plugins;
}

// Runs the checks from cheap to costly and remembers the answer by URI, failures included, for the
// life of this world. The lock is not held during the probe, so two threads may test the same
// plug-in at once; both then store their result.
bool OrvLv2World::pluginLoads(const LilvPlugin* plugin)
{
    if (plugin == nullptr) {
        return false;
    }
    const QString uri = QString::fromUtf8(lilv_node_as_uri(lilv_plugin_get_uri(plugin)));
    {
        const std::lock_guard lock(m_loadsMutex);
        const auto known = m_loads.constFind(uri);
        if (known != m_loads.constEnd()) {
            return *known;
        }
    }
    bool loads = lilv_plugin_verify(plugin);
    if (loads) {
        LilvNodes* required = lilv_plugin_get_required_features(plugin);
        // The loop goes on after a miss, so each missing feature is logged. The comparison is by
        // text, as the stored names are std::string.
        LILV_FOREACH (nodes, i, required) {
            const char* feature = lilv_node_as_uri(lilv_nodes_get(required, i));
            if (std::find(m_supportedFeatures.begin(), m_supportedFeatures.end(), feature) == m_supportedFeatures.end()) {
                TLog::error(QStringLiteral("Error: the effect %1 needs the host feature %2").arg(uri, QString::fromUtf8(feature)));
                loads = false;
            }
        }
        lilv_nodes_free(required);
    }
    // Reached only with all required features present, so a plug-in is not started without
    // something it depends on.
    if (loads) {
        // An instance made and dropped at once: a library that does not link fails here.
        LilvInstance* probe = lilv_plugin_instantiate(plugin, 48000, features());
        loads = probe != nullptr;
        if (probe != nullptr) {
            lilv_instance_free(probe);
        } else {
            TLog::error(QStringLiteral("Error: the effect %1 could not be loaded").arg(uri));
        }
    }
    const std::lock_guard lock(m_loadsMutex);
    m_loads.insert(uri, loads);
    return loads;
}

namespace {

// The statements of a Turtle text as plain strings, read by serd alone (no model, so
// nothing is left behind when the text breaks off).
struct StatementReader {
    // The type SERD_NOTHING marks a term that was absent or could not be resolved to an absolute
    // name.
    struct Term {
        std::string text;
        SerdType type = SERD_NOTHING;
    };
    struct Statement {
        Term subject;
        std::string predicate;
        Term object;
    };
    // Borrowed: stateTextIsSound() creates it before parsing and frees it afterwards.
    SerdEnv* env = nullptr;
    std::vector<Statement> statements;

    Term term(const SerdNode* node) const
    {
        Term t;
        if (node == nullptr) {
            return t;
        }
        t.type = node->type;
        if (node->type == SERD_CURIE || node->type == SERD_URI) {
            SerdNode expanded = serd_env_expand_node(env, node);
            // Only absolute names: a relative one has nothing to resolve against here.
            if (expanded.buf != nullptr && serd_uri_string_has_scheme(expanded.buf)) {
                t.text.assign(reinterpret_cast<const char*>(expanded.buf), expanded.n_bytes);
                t.type = SERD_URI;
            } else {
                t.type = SERD_NOTHING;
            }
            // The expanded node is a new allocation, released once its text has been copied.
            serd_node_free(&expanded);
        } else if (node->buf != nullptr) {
            t.text.assign(reinterpret_cast<const char*>(node->buf), node->n_bytes);
        }
        return t;
    }
};

SerdStatus onBase(void* handle, const SerdNode* uri)
{
    return serd_env_set_base_uri(static_cast<StatementReader*>(handle)->env, uri);
}

// Declarations in the text take effect for the statements after them, and may replace the prefixes
// set beforehand.
SerdStatus onPrefix(void* handle, const SerdNode* name, const SerdNode* uri)
{
    return serd_env_set_prefix(static_cast<StatementReader*>(handle)->env, name, uri);
}

SerdStatus onStatement(void* handle, SerdStatementFlags, const SerdNode*, const SerdNode* subject,
                       const SerdNode* predicate, const SerdNode* object, const SerdNode* datatype, const SerdNode*)
{
    auto* reader = static_cast<StatementReader*>(handle);
    const StatementReader::Term predicateTerm = reader->term(predicate);
    // Copied into strings because serd lends its nodes only for the duration of the call. The
    // predicate keeps no type, since anything but a URI is refused below.
    StatementReader::Statement statement{reader->term(subject), predicateTerm.text, reader->term(object)};
    // A name whose prefix is not declared does not resolve: the text is refused (the
    // plug-in library would read past it and lose memory).
    const bool unresolved = statement.subject.type == SERD_NOTHING || predicateTerm.type != SERD_URI
                            || statement.object.type == SERD_NOTHING
                            || (datatype != nullptr && reader->term(datatype).type != SERD_URI);
    if (unresolved) {
        return SERD_ERR_BAD_CURIE;
    }
    reader->statements.push_back(std::move(statement));
    return SERD_SUCCESS;
}

// Keeps serd from printing parse errors; the outcome is taken from the status of the read instead.
SerdStatus ignoreError(void*, const SerdError*)
{
    return SERD_SUCCESS;
}

}  // namespace

bool OrvLv2World::stateTextIsSound(const QByteArray& text, QString* reason)
{
    // Lets each check below set the reason and leave in one statement. The reason may be null, and
    // it is left untouched on success.
    auto fail = [&](const char* why) {
        if (reason != nullptr) {
            *reason = QString::fromLatin1(why);
        }
        return false;
    };
    // The reader takes a C string and would stop at a zero byte, leaving what follows it
    // unchecked.
    if (text.isEmpty() || text.contains('\0')) {
        return fail("the state text is empty or holds a zero byte");
    }
    StatementReader collected;
    collected.env = serd_env_new(nullptr);
    // The prefixes lilv reads state text with.
    const std::pair<const char*, const char*> prefixes[] = {
        {"atom", "http://lv2plug.in/ns/ext/atom#"},
        {"lv2", "http://lv2plug.in/ns/lv2core#"},
        {"pset", "http://lv2plug.in/ns/ext/presets#"},
        {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
        {"rdfs", "http://www.w3.org/2000/01/rdf-schema#"},
        {"state", "http://lv2plug.in/ns/ext/state#"},
        {"xsd", "http://www.w3.org/2001/XMLSchema#"},
    };
    for (const auto& [name, uri] : prefixes) {
        serd_env_set_prefix_from_strings(collected.env, reinterpret_cast<const std::uint8_t*>(name),
                                         reinterpret_cast<const std::uint8_t*>(uri));
    }
    SerdReader* reader =
        serd_reader_new(SERD_TURTLE, &collected, nullptr, onBase, onPrefix, onStatement, nullptr);
    // Strict reading reports bad syntax as a failure rather than skipping over it.
    serd_reader_set_strict(reader, true);
    serd_reader_set_error_sink(reader, ignoreError, nullptr);
    const SerdStatus status = serd_reader_read_string(reader, reinterpret_cast<const std::uint8_t*>(text.constData()));
    // Both are freed before the status is looked at, so the early return leaks nothing. The
    // collected terms own their strings and do not need the environment.
    serd_reader_free(reader);
    serd_env_free(collected.env);
    if (status != SERD_SUCCESS) {
        return fail("the state text is not well-formed");
    }

    const std::string rdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
    const std::string presetClass = LV2_PRESETS__Preset;
    // Points into the statements, which no longer change once parsing is over. The first subject
    // typed as a preset is the one examined.
    const StatementReader::Term* subject = nullptr;
    for (const auto& statement : collected.statements) {
        if (statement.predicate == rdfType && statement.object.type == SERD_URI && statement.object.text == presetClass
            && statement.subject.type != SERD_NOTHING) {
            subject = &statement.subject;
            break;
        }
    }
    if (subject == nullptr) {
        return fail("the state text names no state");
    }
    // Scans all statements for one subject and predicate and returns the objects in text order.
    // Type and text must both match, so a blank node is not confused with a URI of the same
    // spelling.
    auto about = [&](const StatementReader::Term& node, const std::string& predicate) {
        std::vector<const StatementReader::Term*> objects;
        for (const auto& statement : collected.statements) {
            if (statement.subject.type == node.type && statement.subject.text == node.text
                && statement.predicate == predicate) {
                objects.push_back(&statement.object);
            }
        }
        return objects;
    };
    const auto plugins = about(*subject, LV2_CORE__appliesTo);
    if (plugins.empty() || plugins.front()->type != SERD_URI) {
        return fail("the state text names no plug-in");
    }
    // A text without ports passes, as the loop then has nothing to check.
    for (const StatementReader::Term* port : about(*subject, LV2_CORE__port)) {
        const auto symbols = about(*port, LV2_CORE__symbol);
        // The preset value wins and the default stands in for it: a port with symbol "gain" and
        // only lv2:default 0.5 is accepted, while one with neither is refused. Only the first
        // symbol and first value are looked at.
        auto values = about(*port, LV2_PRESETS__value);
        if (values.empty()) {
            values = about(*port, LV2_CORE__default);
        }
        if (symbols.empty() || symbols.front()->type != SERD_LITERAL || values.empty()
            || values.front()->type != SERD_LITERAL) {
            return fail("a port value of the state text has no symbol or no value");
        }
    }
    return true;
}

// Numbers are handed out from 1 in order of first use and never withdrawn: the first URI gets 1,
// the next new one 2, and asking for the first again gives 1. The text must not be null, as it is
// turned into a std::string.
LV2_URID OrvLv2World::map(const char* uri)
{
    const std::lock_guard lock(m_uridMutex);
    const auto found = m_uris.find(uri);
    if (found != m_uris.end()) {
        return found->second;
    }
    // Each name has its own allocation, so pointers given out by unmap() stay valid when the
    // vector grows.
    m_uridNames.push_back(std::make_unique<std::string>(uri));
    const auto urid = static_cast<LV2_URID>(m_uridNames.size());
    m_uris.emplace(*m_uridNames.back(), urid);
    return urid;
}

const char* OrvLv2World::unmap(LV2_URID urid) const
{
    const std::lock_guard lock(m_uridMutex);
    // 0 is never assigned. With three URIs known, 0 and 4 give null and 2 reads index 1.
    if (urid == 0 || urid > m_uridNames.size()) {
        return nullptr;
    }
    return m_uridNames[urid - 1]->c_str();
}

LV2_URID OrvLv2World::mapUri(LV2_URID_Map_Handle handle, const char* uri)
{
    // Null is answered with 0 here, before map() would build a string from it.
    return uri == nullptr ? 0 : static_cast<OrvLv2World*>(handle)->map(uri);
}

const char* OrvLv2World::unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    return static_cast<OrvLv2World*>(handle)->unmap(urid);
}
