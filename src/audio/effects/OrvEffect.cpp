/*
 * Hosts one LV2 plug-in as an audio effect: finds it by URI, builds instances of it, renders
 * through them, and saves and restores their state. Control values and the stored property map
 * live outside the instance, so an effect can be read, copied and archived before it has one;
 * ensureInstance builds it on demand. The render thread reaches the instance through m_live, and
 * the m_rendering counter tells swapRuntime when an old one may go. A new rate, a reset or the
 * plug-in's own state goes onto a fresh instance, which then replaces the live one.
 */
#include "audio/effects/OrvEffect.h"

#include "audio/effects/OrvLv2World.h"
#include "audio/engine/OrvAudioBufferList.h"
#include "audio/engine/OrvAudioError.h"
#include "audio/engine/OrvAudioStatus.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvNotificationCenter.h"
#include "log/TLog.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace {

// The largest preset or state file read; real ones are a few kilobytes.
constexpr qint64 maxPresetFileBytes = 16 * 1024 * 1024;
// Size of each atom port's buffer. It is allocated as 1024 64-bit words, which gives the sequences
// the 8-byte alignment that atoms need.
constexpr std::size_t atomBufferBytes = 8192;
// The subject URI that snapshot gives to the state text; lilv needs one to write a state to a
// string.
constexpr const char* stateUri = "urn:tovra:effect-state";

QString newIdentifier()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

OrvError audioUnitError(std::int32_t status, const QString& message = QString())
{
    return OrvError(OrvEffect::audioUnitErrorDomain(), status, message);
}

// Lets callers pass null when they do not want the reason.
void setError(OrvError* out, const OrvError& error)
{
    if (out != nullptr) {
        *out = error;
    }
}

// Writes beside the old file and moves the new one over it only once every byte is on
// disk, so a failed write (a full disk, a file size limit, a short write) leaves the old
// file as it was and no partial file behind.
bool writeFileWhole(const QString& path, const QByteArray& bytes, QString* reason)
{
    // The temporary file lies in the same directory, so the later rename stays within one file
    // system. mkstemp replaces the six X characters in this buffer, which is why the name is used
    // from here afterwards.
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    qsizetype written = 0;
    bool ok = true;
    // A write may take only part of the bytes, so the loop goes on from where the last one ended.
    // An interrupted write is tried again; a result of 0 counts as a failure, as the loop would
    // otherwise spin without progress.
    while (ok && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<std::size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        written += ok ? n : 0;
    }
    if (!ok) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
    }
    // The bytes have to be on disk before the rename gives them the real name; otherwise a crash
    // could leave that name on an incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // Closed on failure too, so the descriptor does not leak. Some file systems report a late
    // write error only here, so a failed close also keeps the old file.
    if (::close(fd) != 0) {
        ok = false;
    }
    if (ok && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.constData());
        // A failed fsync or close sets no reason above, so it gets this general text.
        if (reason->isEmpty()) {
            *reason = QStringLiteral("the file could not be written");
        }
    }
    return ok;
}

}  // namespace

// ---------------------------------------------------------------- ports and instances

struct OrvEffect::Port {
    // Other stands for ports that are neither audio, control nor atom. They get memory in
    // makeRuntime, as every port must be connected, but take no part in parameters or in the audio
    // path.
    enum Kind { AudioIn, AudioOut, ControlIn, ControlOut, AtomIn, AtomOut, Other };
    Kind kind = Other;
    QString symbol;
    QString name;
    // The hash of the symbol from parameterIDForSymbol, set for control inputs only; it stays 0
    // for other kinds, so look at `addressable` before using it.
    std::uint32_t parameterID = 0;
    bool addressable = false;  // a control input whose ID no other port shares
};

// One instance with the memory it renders with. Made and dropped off the render thread;
// the render thread only uses the one that is live.
struct OrvEffect::Runtime {
    LilvInstance* instance = nullptr;
    // Fixed for the life of the instance; a different rate needs a new Runtime.
    double sampleRate = 0;
    // The plug-in holds pointers to these floats once makeRuntime has connected its ports, so the
    // vector must not be resized after that.
    std::vector<float> controls;                     // per port index
    std::vector<std::vector<float>> audio;           // per port index: audio ports' own buffers
    std::vector<std::vector<std::uint64_t>> atoms;   // per port index: atom sequences
    std::vector<std::uint32_t> audioInputPorts;
    std::vector<std::uint32_t> audioOutputPorts;
    std::vector<std::uint32_t> atomInputPorts;
    std::vector<std::uint32_t> atomOutputPorts;
    // inputList points into this vector, and each buffer points into `audio`; neither may grow
    // once the list has been set up.
    std::vector<AudioBuffer> inputBuffers;
    AudioBufferList inputList;
    LV2_URID sequenceType = 0;
    LV2_URID chunkType = 0;
    // The bypass setting that the previous block ended with. render compares it with the present
    // one to find the block in which it has to crossfade.
    bool lastBypassed = false;

    Runtime() = default;
    // The destructor frees the instance, so a copied Runtime would free it twice.
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime()
    {
        // Null when instantiation failed. An instance that makeRuntime returned has been
        // activated, so it is deactivated here before it is freed.
        if (instance != nullptr) {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }

    // Prepares the atom ports for a run. An input becomes an empty sequence whose size covers only
    // the sequence body and no events. An output announces its room to the plug-in, 8192 bytes
    // less the 8-byte atom header, so 8184, under the chunk type. The plug-in overwrites the
    // output header as it writes, so this has to be repeated for every block.
    void resetAtoms()
    {
        for (const std::uint32_t port : atomInputPorts) {
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atoms[port].data());
            sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
            sequence->atom.type = sequenceType;
            sequence->body.unit = 0;
            sequence->body.pad = 0;
        }
        for (const std::uint32_t port : atomOutputPorts) {
            auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atoms[port].data());
            sequence->atom.size = atomBufferBytes - sizeof(LV2_Atom);
            sequence->atom.type = chunkType;
        }
    }
};

// The input callback that connectBus installs in a downstream effect. `userData` is an entry of
// the upstream effect's render map. The bus argument is ignored because it counts the downstream
// inputs, while the entry holds the upstream output bus to render.
std::int32_t OrvEffectInternalRenderCallback(void* userData, std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                                             std::uint32_t /*bus*/, std::uint32_t frames, AudioBufferList* data)
{
    const auto* entry = static_cast<const OrvEffectRenderMapEntry*>(userData);
    return entry->method(entry->target, flags, timeStamp, entry->bus, frames, data);
}

// ---------------------------------------------------------------- creation

OrvEffect::OrvEffect(PrivateTag, std::shared_ptr<OrvLv2World> world) : m_world(std::move(world))
{
    m_identifier = newIdentifier();
    m_state.insert(QStringLiteral("enabled"), true);
    // Makes the first map entry at once, so the effect can be connected before it has an instance.
    refreshInternalRenderMap();
}

OrvEffect::~OrvEffect()
{
    // The editor is closed while the instance still exists; swapRuntime then waits for a block in
    // progress before it frees the instance.
    if (m_editor) {
        m_editor->close();
    }
    swapRuntime(nullptr);
}

std::shared_ptr<OrvEffect> OrvEffect::effectWithDescription(const OrvAudioComponentDescription& description,
                                                            OrvError* error, std::shared_ptr<OrvLv2World> world)
{
    auto effect = std::make_shared<OrvEffect>(PrivateTag{}, world ? std::move(world) : OrvLv2World::shared());
    // The result is not checked: a missing plug-in still gives an effect object, which keeps its
    // names. Callers learn of it from `error` or from an empty componentDescription().
    effect->setComponentDescription(description, error);
    return effect;
}

std::shared_ptr<OrvEffect> OrvEffect::effectWithProperties(const QVariantMap& properties, OrvError* error,
                                                           std::shared_ptr<OrvLv2World> world)
{
    const auto description =
        OrvAudioComponentDescription::descriptionWithState(properties.value(QStringLiteral("component")).toByteArray());
    // This first step is what reports a missing plug-in through `error`, which setProperties
    // cannot do. setProperties then stores the whole map and lets the stored names replace those
    // of the installed plug-in.
    auto effect = effectWithDescription(description, error, std::move(world));
    effect->setProperties(properties);
    return effect;
}

// Names the effect after the description and binds it to the installed plug-in. It does not build
// an instance; that waits for ensureInstance. When the plug-in is missing the names are already
// set, so the effect can still be shown and logged.
bool OrvEffect::setComponentDescription(const OrvAudioComponentDescription& description, OrvError* error)
{
    m_componentDescription = description;
    m_componentIsMissing = false;
    const QString fullName = description.name(*m_world);
    QStringList parts = fullName.split(QStringLiteral(": "));
    // "Maker: Amp" splits into "Maker" and "Amp". Anything but two parts is split again at bare
    // colons, and a name without a colon, such as "Amp", becomes the unit name of the manufacturer
    // "Unknown".
    if (parts.size() != 2) {
        parts = fullName.split(QLatin1Char(':'));
    }
    {
        const std::lock_guard lock(m_mutex);
        if (parts.size() < 2) {
            m_manufacturer = QStringLiteral("Unknown");
            m_name = fullName;
        } else {
            m_manufacturer = parts[0];
            m_name = parts[1];
        }
        m_displayName = m_name;
    }
    const LilvPlugin* plugin = m_world->pluginForUri(description.uri());
    // An installed plug-in that does not load is treated like one that is not installed.
    if (plugin == nullptr || !m_world->pluginLoads(plugin)) {
        m_componentIsMissing = true;
        swapRuntime(nullptr);
        m_plugin = nullptr;
        TLog::error(QStringLiteral("Error: %1 [%2] %3 | %4 [line %5]")
                        .arg(statusComponentMissing)
                        .arg(OrvAudioFourCharacters(statusComponentMissing), this->description(),
                             QStringLiteral("setComponentDescription"))
                        .arg(__LINE__));
        setError(error, OrvError(errorDomain(), statusComponentMissing,
                                 QStringLiteral("The effect %1 is not installed or does not load").arg(description.uri())));
        return false;
    }
    // Setting the same plug-in again keeps the instance and its values. For another one the
    // instance goes first, since its buffers are indexed by the old plug-in's ports, which
    // setUpPorts replaces.
    if (plugin != m_plugin) {
        swapRuntime(nullptr);
        m_isInitialized = false;
        m_plugin = plugin;
        setUpPorts();
    }
    return true;
}

std::optional<OrvAudioComponentDescription> OrvEffect::componentDescription() const
{
    if (m_componentIsMissing) {
        return std::nullopt;
    }
    return m_componentDescription;
}

std::uint32_t OrvEffect::parameterIDForSymbol(const QString& symbol)
{
    // FNV-1a: stable across runs and machines, so stored IDs keep meaning the same port.
    std::uint32_t hash = 2166136261u;
    for (const char byte : symbol.toUtf8()) {
        // The cast matters where char is signed: a byte from 0x80 up would otherwise be
        // sign-extended and flip the upper 24 bits, giving non-ASCII symbols a different ID on
        // such machines.
        hash ^= static_cast<unsigned char>(byte);
        hash *= 16777619u;
    }
    return hash;
}

// Rebuilds the port table from the plug-in's description. m_ports, m_controlValues and the vectors
// of a Runtime all share the LV2 port index. Control values go back to their defaults, so this may
// run only after the old plug-in's instance has been dropped.
void OrvEffect::setUpPorts()
{
    const OrvLv2World::Nodes& n = m_world->nodes();
    const std::uint32_t count = lilv_plugin_get_num_ports(m_plugin);
    m_ports.assign(count, Port{});
    m_controlValues.assign(count, 0.0F);
    std::vector<float> minimum(count), maximum(count), defaults(count);
    // lilv writes NaN where a port declares no such value, which the choice of the starting value
    // below relies on.
    lilv_plugin_get_port_ranges_float(m_plugin, minimum.data(), maximum.data(), defaults.data());
    m_audioInputs = 0;
    m_audioOutputs = 0;
    m_latencyPort = -1;
    m_enabledPort = -1;
    for (std::uint32_t i = 0; i < count; ++i) {
        const LilvPort* lilvPort = lilv_plugin_get_port_by_index(m_plugin, i);
        Port& port = m_ports[i];
        port.symbol = QString::fromUtf8(lilv_node_as_string(lilv_port_get_symbol(m_plugin, lilvPort)));
        // The name node is made for the caller and has to be freed; the symbol node above belongs
        // to lilv and must not be.
        if (LilvNode* name = lilv_port_get_name(m_plugin, lilvPort)) {
            port.name = QString::fromUtf8(lilv_node_as_string(name));
            lilv_node_free(name);
        }
        const bool input = lilv_port_is_a(m_plugin, lilvPort, n.inputPort);
        if (lilv_port_is_a(m_plugin, lilvPort, n.audioPort)) {
            port.kind = input ? Port::AudioIn : Port::AudioOut;
            ++(input ? m_audioInputs : m_audioOutputs);
        } else if (lilv_port_is_a(m_plugin, lilvPort, n.controlPort)) {
            port.kind = input ? Port::ControlIn : Port::ControlOut;
            // A declared default of 0.5 gives 0.5; no default but a minimum of 20 gives 20;
            // neither gives 0.
            const float value = !std::isnan(defaults[i]) ? defaults[i] : !std::isnan(minimum[i]) ? minimum[i] : 0.0F;
            m_controlValues[i] = value;
        } else if (lilv_port_is_a(m_plugin, lilvPort, n.atomPort)) {
            port.kind = input ? Port::AtomIn : Port::AtomOut;
        }
        if (port.kind == Port::ControlIn) {
            port.parameterID = parameterIDForSymbol(port.symbol);
            // Only earlier ports are searched, so of two ports with the same ID the first keeps
            // it. The later one cannot be reached as a parameter, but its value is still saved and
            // restored, as that goes by symbol.
            const bool taken = std::any_of(m_ports.begin(), m_ports.begin() + i, [&](const Port& other) {
                return other.addressable && other.parameterID == port.parameterID;
            });
            if (taken) {
                TLog::error(QStringLiteral("Error: the port %1 of %2 has the parameter ID of another port; it is left out")
                                .arg(port.symbol, description()));
            }
            port.addressable = !taken;
        }
    }
    // The index means something only for a plug-in that has a latency port, so m_latencyPort
    // otherwise stays -1 and latency() answers 0.
    if (lilv_plugin_has_latency(m_plugin)) {
        m_latencyPort = static_cast<int>(lilv_plugin_get_latency_port_index(m_plugin));
    }
    // With an enabled port the plug-in does its own bypassing and render only sets that port. With
    // -1, render switches between the processed and the dry signal itself.
    if (const LilvPort* enabled = lilv_plugin_get_port_by_designation(m_plugin, n.inputPort, n.enabledDesignation)) {
        m_enabledPort = static_cast<int>(lilv_port_get_index(m_plugin, enabled));
    }
    // The channel counts belonged to the previous plug-in; supportedInputChannels and
    // supportedOutputChannels fill them in again on demand.
    m_channelInfoData.clear();
}

// Builds an instance that is connected, activated and ready to render, but not yet visible to the
// render thread; swapRuntime publishes it. Null without a plug-in, without a positive rate or when
// the plug-in cannot be instantiated.
std::unique_ptr<OrvEffect::Runtime> OrvEffect::makeRuntime(double sampleRate)
{
    if (m_plugin == nullptr || sampleRate <= 0) {
        return nullptr;
    }
    auto runtime = std::make_unique<Runtime>();
    runtime->instance = lilv_plugin_instantiate(m_plugin, sampleRate, m_world->features());
    if (runtime->instance == nullptr) {
        return nullptr;
    }
    runtime->sampleRate = sampleRate;
    runtime->sequenceType = m_world->map(LV2_ATOM__Sequence);
    runtime->chunkType = m_world->map(LV2_ATOM__Chunk);
    const auto count = static_cast<std::uint32_t>(m_ports.size());
    // The new instance starts from the present control values, so replacing an instance does not
    // lose what was set on the old one.
    runtime->controls = m_controlValues;
    runtime->audio.resize(count);
    runtime->atoms.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        switch (m_ports[i].kind) {
        case Port::ControlIn:
        case Port::ControlOut: lilv_instance_connect_port(runtime->instance, i, &runtime->controls[i]); break;
        case Port::AtomIn:
        case Port::AtomOut:
            // Sized before the port is connected, because the plug-in keeps the address of this
            // memory.
            runtime->atoms[i].assign(atomBufferBytes / sizeof(std::uint64_t), 0);
            (m_ports[i].kind == Port::AtomIn ? runtime->atomInputPorts : runtime->atomOutputPorts).push_back(i);
            lilv_instance_connect_port(runtime->instance, i, runtime->atoms[i].data());
            break;
        case Port::AudioIn:
        case Port::AudioOut:
        case Port::Other:
            // Every other port (CV included) gets a block of its own, so nothing is left
            // unconnected.
            runtime->audio[i].assign(OrvLv2World::maxBlockLength, 0.0F);
            lilv_instance_connect_port(runtime->instance, i, runtime->audio[i].data());
            if (m_ports[i].kind == Port::AudioIn) {
                runtime->audioInputPorts.push_back(i);
            } else if (m_ports[i].kind == Port::AudioOut) {
                runtime->audioOutputPorts.push_back(i);
            }
            break;
        }
    }
    // One mono buffer for each audio input, over the memory the port is connected to: whatever the
    // input callback writes there is what the plug-in reads, without another copy.
    for (const std::uint32_t port : runtime->audioInputPorts) {
        runtime->inputBuffers.push_back(AudioBuffer{1, OrvLv2World::maxBlockLength, runtime->audio[port].data()});
    }
    // Taken only after the last push_back, which could still have moved the buffers.
    runtime->inputList.buffers = runtime->inputBuffers.data();
    runtime->inputList.bufferCount = runtime->inputBuffers.size();
    // Has to come before the run of no frames below, since the plug-in may look at its atom ports
    // in any run.
    runtime->resetAtoms();
    // Starts from the present setting, so replacing an instance does not set off a crossfade in
    // its first block.
    runtime->lastBypassed = m_bypassEffect.load();
    // LV2 requires activation before the first run.
    lilv_instance_activate(runtime->instance);
    if (m_latencyPort >= 0) {
        // Plug-ins report their latency from run(); a run of no frames asks for it.
        lilv_instance_run(runtime->instance, 0);
    }
    return runtime;
}

// Publishes `runtime`, or none for null, and frees the old one once the render thread has let go
// of it. It may wait for a block to end, so it must not be called from the render thread.
void OrvEffect::swapRuntime(std::unique_ptr<Runtime> runtime)
{
    // This store has to come before the load of m_rendering, and both use the default sequential
    // order. render does the reverse: it counts up first and then loads m_live. So either the odd
    // count is seen here, or that block already sees the new pointer.
    m_live.store(runtime.get());
    // A block that began before the swap may still use the old instance: wait for it
    // (at most one block) before the old one goes. New blocks take the new one.
    const int entered = m_rendering.load();
    if ((entered & 1) != 0) {
        // Waits for a change rather than for an even count. If 7 was read, both 8 and 9 end the
        // wait: block 7 is over, and a block counted as 9 began after the store and uses the new
        // instance.
        while (m_rendering.load() == entered) {
            std::this_thread::yield();
        }
    }
    m_runtime = std::move(runtime);
}

// Returns the live instance, building it on first use. Null means that the plug-in is missing, and
// a failed build marks it as missing, so later calls return at once instead of trying again.
OrvEffect::Runtime* OrvEffect::ensureInstance()
{
    if (m_componentIsMissing || m_plugin == nullptr) {
        return nullptr;
    }
    if (!m_runtime) {
        // The rate comes from the output format as it stands now; initialize compares the two
        // again later, in case the format has changed in between.
        std::unique_ptr<Runtime> runtime = makeRuntime(m_outputFormat.sampleRate());
        if (!runtime) {
            // A plug-in that stops loading is treated as a missing one.
            m_componentIsMissing = true;
            TLog::error(QStringLiteral("Error: %1 [%2] %3 | %4 [line %5]")
                            .arg(statusComponentMissing)
                            .arg(OrvAudioFourCharacters(statusComponentMissing), description(),
                                 QStringLiteral("instantiate"))
                            .arg(__LINE__));
            return nullptr;
        }
        swapRuntime(std::move(runtime));
        refreshInternalRenderMap();
    }
    return m_runtime.get();
}

// ---------------------------------------------------------------- identity

QString OrvEffect::identifier() const
{
    // The text is copied under the lock, so a setter on another thread cannot change it during the
    // read. The other identity getters do the same.
    const std::lock_guard lock(m_mutex);
    return m_identifier;
}

void OrvEffect::setIdentifier(const QString& identifier)
{
    const std::lock_guard lock(m_mutex);
    m_identifier = identifier;
}

QString OrvEffect::frameIdentifier() const
{
    const std::lock_guard lock(m_mutex);
    return m_frameIdentifier;
}

void OrvEffect::setFrameIdentifier(const QString& identifier)
{
    const std::lock_guard lock(m_mutex);
    m_frameIdentifier = identifier;
}

QString OrvEffect::v4LegacyUniqueIDofCopySource() const
{
    const std::lock_guard lock(m_mutex);
    return m_v4LegacyUniqueIDofCopySource;
}

void OrvEffect::useV4LegacyFadeCueIdentifier()
{
    const std::lock_guard lock(m_mutex);
    // Takes over the identifier that an old archive recorded as the source of the copy. It is
    // cleared afterwards, so a second call changes nothing.
    if (!m_v4LegacyUniqueIDofCopySource.isEmpty()) {
        m_identifier = m_v4LegacyUniqueIDofCopySource;
    }
    m_v4LegacyUniqueIDofCopySource.clear();
}

void OrvEffect::useReplacementIdentifier(const QString& identifier)
{
    // Only a null string is refused; an empty one that is not null would be set.
    if (!identifier.isNull()) {
        setIdentifier(identifier);
    }
}

QString OrvEffect::manufacturer() const
{
    const std::lock_guard lock(m_mutex);
    return m_manufacturer;
}

void OrvEffect::setManufacturer(const QString& manufacturer)
{
    const std::lock_guard lock(m_mutex);
    m_manufacturer = manufacturer;
}

QString OrvEffect::name() const
{
    const std::lock_guard lock(m_mutex);
    return m_name;
}

void OrvEffect::setName(const QString& name)
{
    const std::lock_guard lock(m_mutex);
    m_name = name;
}

QString OrvEffect::displayName() const
{
    const std::lock_guard lock(m_mutex);
    return m_displayName;
}

void OrvEffect::setDisplayName(const QString& name)
{
    const std::lock_guard lock(m_mutex);
    m_displayName = name;
}

QString OrvEffect::bundlingDescription() const
{
    return QStringLiteral("%1: %2").arg(manufacturer(), name());
}

QString OrvEffect::description() const
{
    // name(), identifier() and frameIdentifier() each lock m_mutex, so the methods here that log
    // this text do so outside their own locked blocks.
    return QStringLiteral("<OrvEffect %1 id:%2 frame-id:%3 (%4)>")
        .arg(name(), identifier(), frameIdentifier(), enabled() ? QStringLiteral("on") : QStringLiteral("off"));
}

// ---------------------------------------------------------------- the instance

void OrvEffect::createAndInitializeAudioUnit()
{
    if (m_componentIsMissing) {
        return;
    }
    ensureInstance();
    // The order matters: restoreState first binds the plug-in and names of the stored map, and
    // setParameters then applies its settings, which applyState refuses if they belong to another
    // plug-in.
    restoreState();
    setParameters(nullptr);
}

// Makes sure there is an instance running at the output format's rate. Calling it again once it
// has succeeded does nothing.
bool OrvEffect::initialize(OrvError* error)
{
    if (m_isInitialized) {
        return true;
    }
    if (m_componentIsMissing) {
        return false;
    }
    Runtime* runtime = ensureInstance();
    if (runtime == nullptr) {
        setError(error, OrvAudioError::cannotInitializeAudioEffect_CouldntGetAudioUnit());
        return false;
    }
    const double rate = m_outputFormat.sampleRate();
    // The instance may have been built earlier, for instance by setValue, before the format was
    // set.
    if (runtime->sampleRate != rate) {
        // An instance runs at one rate: a new one takes over the state of the old.
        const QString carried = snapshot();
        // The replacement is built before the old instance is given up, so a failure leaves the
        // old one live.
        std::unique_ptr<Runtime> fresh = makeRuntime(rate);
        if (!fresh) {
            setError(error, OrvAudioError::cannotInitializeAudioEffect_CouldntGetAudioUnit());
            return false;
        }
        swapRuntime(std::move(fresh));
        // Without a snapshot the new instance still has the control values, which makeRuntime
        // copied.
        if (!carried.isEmpty()) {
            applyState(carried, nullptr, nullptr);
        }
    }
    m_isInitialized = true;
    return true;
}

// Only closes the editor and lowers the flag. The instance stays with its values, so the next
// initialize can use it again or carry its state over to another rate.
bool OrvEffect::uninitialize(OrvError* /*error*/)
{
    closeEditor();
    m_isInitialized = false;
    return true;
}

bool OrvEffect::reset(OrvError* error)
{
    if (!m_runtime) {
        return false;
    }
    // LV2 resets by deactivating and activating, which may not overlap a render: a new
    // instance with the same state replaces the running one.
    const QString carried = snapshot();
    // Uses the running instance's own rate, not that of the output format, so a reset does not
    // change the rate.
    std::unique_ptr<Runtime> fresh = makeRuntime(m_runtime->sampleRate);
    if (!fresh) {
        setError(error, audioUnitError(statusCannotDoInCurrentContext));
        return false;
    }
    swapRuntime(std::move(fresh));
    // An empty snapshot still counts as success, because the new instance already holds the
    // control values.
    return carried.isEmpty() || applyState(carried, nullptr, error);
}

// ---------------------------------------------------------------- parameters

int OrvEffect::portIndexForParameter(std::uint32_t parameterID) const
{
    // The result indexes m_ports, m_controlValues and the Runtime vectors alike; -1 stands for an
    // unknown ID.
    for (std::size_t i = 0; i < m_ports.size(); ++i) {
        if (m_ports[i].addressable && m_ports[i].parameterID == parameterID) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

QList<std::uint32_t> OrvEffect::parameterList() const
{
    QList<std::uint32_t> list;
    if (m_componentIsMissing) {
        return list;
    }
    for (const Port& port : m_ports) {
        if (port.addressable) {
            list.append(port.parameterID);
        }
    }
    return list;
}

float OrvEffect::valueForParameter(std::uint32_t parameterID) const
{
    const int index = portIndexForParameter(parameterID);
    if (m_componentIsMissing || index < 0) {
        return 0;
    }
    // Read from the effect's own copy rather than from the instance, so the value is there before
    // an instance is built.
    return m_controlValues[static_cast<std::size_t>(index)];
}

void OrvEffect::setValue(float value, std::uint32_t parameterID)
{
    // Checked here as well as in the call below, so observers are not told of a parameter that
    // does not exist or could not be set.
    if (portIndexForParameter(parameterID) < 0 || ensureInstance() == nullptr) {
        return;
    }
    setValueWithoutNotifying(value, parameterID);
    notifyParameter(parameterID);
}

void OrvEffect::setValueWithoutNotifying(float value, std::uint32_t parameterID)
{
    const int index = portIndexForParameter(parameterID);
    if (index < 0 || ensureInstance() == nullptr) {
        return;
    }
    // The stored state goes onto the instance first: the instance's snapshot, which
    // copies and archives carry, then holds both it and this value.
    if (!m_settingsInitialized) {
        // Nothing changes for observers: the values were the stored ones all along.
        const bool notifying = m_enableNotifications;
        m_enableNotifications = false;
        setParameters(nullptr);
        m_enableNotifications = notifying;
    }
    // Asked for again because setParameters may have replaced the instance while it applied the
    // stored state; the earlier pointer would then be gone.
    Runtime* runtime = ensureInstance();
    if (runtime == nullptr) {
        return;
    }
    const auto i = static_cast<std::size_t>(index);
    // Both places are needed: m_controlValues feeds snapshots and new instances, and the
    // instance's own float is what the plug-in reads in its next run. Relaxed order is enough, as
    // the float stands alone and announces no other data.
    m_controlValues[i] = value;
    std::atomic_ref<float>(runtime->controls[i]).store(value, std::memory_order_relaxed);
}

QString OrvEffect::titleOfParameter(std::uint32_t parameterID) const
{
    const int index = portIndexForParameter(parameterID);
    if (index >= 0 && !m_ports[static_cast<std::size_t>(index)].name.isEmpty()) {
        return m_ports[static_cast<std::size_t>(index)].name;
    }
    // Widened before adding 1, so the largest ID, 4294967295, shows as 4294967296 instead of
    // wrapping to 0.
    return QStringLiteral("Parameter #%1").arg(static_cast<std::uint64_t>(parameterID) + 1);
}

QString OrvEffect::symbolOfParameter(std::uint32_t parameterID) const
{
    const int index = portIndexForParameter(parameterID);
    return index < 0 ? QString() : m_ports[static_cast<std::size_t>(index)].symbol;
}

void OrvEffect::updateParameters()
{
    // Without an instance observers are not told; values reported then would not be on any plug-in
    // yet.
    if (!m_runtime) {
        return;
    }
    for (const std::uint32_t id : parameterList()) {
        notifyParameter(id);
    }
}

// ---------------------------------------------------------------- formats

bool OrvEffect::formatIsAcceptable(const OrvAudioStreamDescription& format, std::uint32_t ports) const
{
    // The only layout that render can connect straight to LV2 audio ports: 32-bit floats in one
    // separate buffer per channel, with exactly as many channels as the plug-in has ports in that
    // direction.
    return format.isLinearPCMFormat() && format.isFloat() && format.isNonInterleaved() && format.bitsPerChannel() == 32
           && format.sampleRate() > 0 && format.channels() == ports;
}

bool OrvEffect::setInputStreamFormat(const OrvAudioStreamDescription& format, OrvError* error)
{
    return setInputStreamFormatForBus(format, 0, error);
}

bool OrvEffect::setOutputStreamFormat(const OrvAudioStreamDescription& format, OrvError* error)
{
    return setOutputStreamFormatForBus(format, 0, error);
}

bool OrvEffect::setInputStreamFormatForBus(const OrvAudioStreamDescription& format, std::uint32_t bus, OrvError* error)
{
    // A missing plug-in accepts any format and stores none; its bus and channel counts are 0
    // meanwhile.
    if (m_componentIsMissing) {
        return true;
    }
    if (bus != 0 || m_audioInputs == 0) {
        TLog::error(QStringLiteral("Error: Could not set input stream format %1 on bus %2 for %3 - invalid element.")
                        .arg(format.description())
                        .arg(bus)
                        .arg(name()));
        setError(error, audioUnitError(statusInvalidElement));
        return false;
    }
    if (!formatIsAcceptable(format, m_audioInputs)) {
        setError(error, audioUnitError(formatNotSupported));
        return false;
    }
    // With an instance running at 44100 and a format of 48000, the effect is set up again at
    // 48000, yet the answer is false with statusInitialized. Callers must not read that as a
    // refused format.
    if (m_isInitialized && m_runtime && m_runtime->sampleRate != format.sampleRate()) {
        // A running instance cannot change its rate: set up again, and tell the caller.
        uninitialize(nullptr);
        m_inputFormat = format;
        // initialize takes its rate from the output format, so without this line the instance
        // would stay at the old rate.
        m_outputFormat.setSampleRate(format.sampleRate());
        initialize(nullptr);
        setError(error, audioUnitError(statusInitialized));
        return false;
    }
    m_inputFormat = format;
    return true;
}

bool OrvEffect::setOutputStreamFormatForBus(const OrvAudioStreamDescription& format, std::uint32_t bus, OrvError* error)
{
    if (m_componentIsMissing) {
        return true;
    }
    if (bus != 0 || m_audioOutputs == 0) {
        TLog::error(QStringLiteral("Error: Could not set output stream format %1 on bus %2 for %3 - invalid element.")
                        .arg(format.description())
                        .arg(bus)
                        .arg(name()));
        setError(error, audioUnitError(statusInvalidElement));
        return false;
    }
    if (!formatIsAcceptable(format, m_audioOutputs)) {
        setError(error, audioUnitError(formatNotSupported));
        return false;
    }
    // As for the input, but the new format carries the rate itself, so storing it before
    // initialize is enough.
    if (m_isInitialized && m_runtime && m_runtime->sampleRate != format.sampleRate()) {
        uninitialize(nullptr);
        m_outputFormat = format;
        initialize(nullptr);
        setError(error, audioUnitError(statusInitialized));
        return false;
    }
    m_outputFormat = format;
    return true;
}

void OrvEffect::setStreamFormat(const OrvAudioStreamDescription& format)
{
    // If a running instance has to change its rate, the accepted input format already rebuilds it;
    // the output call then finds the rates equal and only stores its format.
    setInputStreamFormat(format, nullptr);
    setOutputStreamFormat(format, nullptr);
}

std::uint32_t OrvEffect::inputBusCount() const
{
    return !m_componentIsMissing && m_audioInputs > 0 ? 1 : 0;
}

std::uint32_t OrvEffect::outputBusCount() const
{
    return !m_componentIsMissing && m_audioOutputs > 0 ? 1 : 0;
}

std::uint32_t OrvEffect::inputChannels() const
{
    // With a bus present this is the count of the format last set, which formatIsAcceptable has
    // compared with the ports; without one it is 0.
    return inputBusCount() > 0 ? m_inputFormat.channels() : 0;
}

std::uint32_t OrvEffect::outputChannels() const
{
    return outputBusCount() > 0 ? m_outputFormat.channels() : 0;
}

// Records the plug-in's channel counts and sets both formats to match its ports, keeping their
// sample rates. A direction without audio ports keeps its format, since a format for it would be
// refused.
bool OrvEffect::setup()
{
    if (m_componentIsMissing || m_plugin == nullptr) {
        return false;
    }
    // An LV2 plug-in has one fixed configuration: its audio ports.
    const auto in = static_cast<std::int16_t>(m_audioInputs);
    const auto out = static_cast<std::int16_t>(m_audioOutputs);
    // One entry of two 16-bit integers, inputs first and then outputs; supportedChannels reads the
    // same layout.
    m_channelInfoData = QByteArray(4, '\0');
    std::memcpy(m_channelInfoData.data(), &in, 2);
    std::memcpy(m_channelInfoData.data() + 2, &out, 2);
    if (in > 0) {
        setInputStreamFormat(OrvAudioStreamDescription(m_inputFormat.sampleRate(), m_audioInputs), nullptr);
    }
    if (out > 0) {
        setOutputStreamFormat(OrvAudioStreamDescription(m_outputFormat.sampleRate(), m_audioOutputs), nullptr);
    }
    return true;
}

namespace {

// Answers `requested` if an entry allows it, otherwise the count of the first entry. For a plug-in
// with 2 inputs and 2 outputs, a request for 2 gives 2 and a request for 6 also gives 2. Without
// entries the answer is 0.
std::uint32_t supportedChannels(const QByteArray& info, std::uint32_t requested, bool output)
{
    const qsizetype entries = info.size() / 4;
    if (entries < 1) {
        return 0;
    }
    std::int16_t firstOffered = 0;
    for (qsizetype i = 0; i < entries; ++i) {
        std::int16_t in = 0;
        std::int16_t out = 0;
        // Copied byte by byte because the array's data need not be aligned for 16-bit integers.
        std::memcpy(&in, info.constData() + i * 4, 2);
        std::memcpy(&out, info.constData() + i * 4 + 2, 2);
        const std::int16_t count = output ? out : in;
        const std::int16_t other = output ? in : out;
        if (i == 0) {
            firstOffered = count;
        }
        const auto n = static_cast<std::int64_t>(requested);
        // Besides an exact match, a negative count is a rule: -1 takes any number, -2 takes any
        // number when the other side is -1, and other negative values are an upper bound, so -8
        // takes a request for 6 but not one for 10.
        if (count == -1 || count == n || (count == -2 && other == -1) || (count < 0 && -static_cast<std::int64_t>(count) >= n)) {
            return requested;
        }
    }
    // None takes the request: answer the first configuration's own count.
    return firstOffered > 0 ? static_cast<std::uint32_t>(firstOffered) : 0;
}

}  // namespace

std::uint32_t OrvEffect::supportedInputChannels(std::uint32_t requested)
{
    // setup fills the data in, and sets the stream formats as it does so. For a missing plug-in it
    // stays empty and the answer is 0.
    if (m_channelInfoData.isEmpty()) {
        setup();
    }
    return supportedChannels(m_channelInfoData, requested, false);
}

std::uint32_t OrvEffect::supportedOutputChannels(std::uint32_t requested)
{
    if (m_channelInfoData.isEmpty()) {
        setup();
    }
    return supportedChannels(m_channelInfoData, requested, true);
}

// ---------------------------------------------------------------- bypass, latency, tail

void OrvEffect::setEnabled(bool enabled)
{
    // Read before the flag changes, as the notification at the end goes out only on a real change.
    const bool was = this->enabled();
    // The render thread reads this flag at each block and fades over by itself; the copy in
    // m_state is what gets stored.
    m_bypassEffect.store(!enabled);
    {
        const std::lock_guard lock(m_mutex);
        m_state.insert(QStringLiteral("enabled"), enabled);
    }
    // Builds the instance if there is none yet. Observers of the bypass property are told on every
    // call, even when the setting stays the same.
    if (ensureInstance() != nullptr) {
        notifyProperty(propertyBypassEffect);
    }
    if (was != enabled) {
        OrvNotificationCenter::defaultCenter().post(QStringLiteral("OrvEffectBypassChanged"), this);
    }
}

// Seconds of delay that the plug-in reports: 480 frames at 48000 give 0.01. A bypassed effect, one
// without an instance and one without a latency port all answer 0.
double OrvEffect::latency() const
{
    if (!enabled() || !m_runtime || m_latencyPort < 0 || m_runtime->sampleRate <= 0) {
        return 0;
    }
    const float frames =
        std::atomic_ref<float>(m_runtime->controls[static_cast<std::size_t>(m_latencyPort)]).load(std::memory_order_relaxed);
    // A negative report counts as no delay.
    return std::max(0.0F, frames) / m_runtime->sampleRate;
}

double OrvEffect::tailTime() const
{
    // LV2 has no way to declare a tail.
    return 0;
}

// ---------------------------------------------------------------- stored state

QVariantMap OrvEffect::properties() const
{
    QVariantMap map;
    map.insert(QStringLiteral("class"), QStringLiteral("OrvEffect"));
    // A missing plug-in writes no component entry here; saveState then leaves the stored one in
    // place.
    if (!m_componentIsMissing && m_componentDescription) {
        map.insert(QStringLiteral("component"), m_componentDescription->state());
    }
    map.insert(QStringLiteral("manufacturer"), manufacturer());
    map.insert(QStringLiteral("name"), name());
    map.insert(QStringLiteral("displayName"), displayName());
    map.insert(QStringLiteral("enabled"), enabled());
    const QString text = settings();
    // An empty text is left out rather than stored, so it does not take the place of settings
    // saved earlier.
    if (!text.isEmpty()) {
        map.insert(QStringLiteral("settings"), text);
    }
    return map;
}

QVariantMap OrvEffect::state() const
{
    const std::lock_guard lock(m_mutex);
    return m_state;
}

void OrvEffect::saveState()
{
    // Gathered before locking, because properties() locks m_mutex itself through its getters.
    const QVariantMap live = properties();
    const std::lock_guard lock(m_mutex);
    if (m_componentIsMissing) {
        // What was stored stays exactly as it was; only a changed enabled flag is new.
        const auto stored = m_state.constFind(QStringLiteral("enabled"));
        if (stored == m_state.constEnd() || stored->toBool() != enabled()) {
            m_state.insert(QStringLiteral("enabled"), enabled());
        }
        return;
    }
    // Merged key by key instead of replacing the map, so entries that properties() does not write
    // survive.
    for (auto it = live.cbegin(); it != live.cend(); ++it) {
        m_state.insert(it.key(), it.value());
    }
}

void OrvEffect::restoreState()
{
    setProperties(state());
}

// Replaces the stored map and binds its plug-in, but puts no settings on an instance;
// setParameters does that. False when the plug-in is missing, and even then the map and names are
// taken over, so nothing stored is lost.
bool OrvEffect::setProperties(const QVariantMap& properties)
{
    {
        const std::lock_guard lock(m_mutex);
        m_state = properties;
    }
    // An earlier verdict does not count: the plug-in named in the new map is looked up afresh.
    m_componentIsMissing = false;
    const auto description =
        OrvAudioComponentDescription::descriptionWithState(properties.value(QStringLiteral("component")).toByteArray());
    m_componentDescription = description;
    const LilvPlugin* plugin = m_world->pluginForUri(description.uri());
    if (plugin == nullptr || !m_world->pluginLoads(plugin)) {
        m_componentIsMissing = true;
        swapRuntime(nullptr);
        m_plugin = nullptr;
        m_isInitialized = false;
    } else if (plugin != m_plugin) {
        swapRuntime(nullptr);
        m_isInitialized = false;
        m_plugin = plugin;
        setUpPorts();
    }
    // Locked only now, since setUpPorts may log description(), which takes the same mutex. Names
    // that the map lacks keep their present values.
    const std::lock_guard lock(m_mutex);
    if (properties.contains(QStringLiteral("manufacturer"))) {
        m_manufacturer = properties.value(QStringLiteral("manufacturer")).toString();
    }
    if (properties.contains(QStringLiteral("name"))) {
        m_name = properties.value(QStringLiteral("name")).toString();
    }
    if (properties.contains(QStringLiteral("displayName"))) {
        m_displayName = properties.value(QStringLiteral("displayName")).toString();
    }
    return !m_componentIsMissing;
}

bool OrvEffect::setParameters(OrvError* error)
{
    // Raised before anything is applied: an observer told by the steps below may set a value, and
    // that would otherwise lead back into this method.
    m_settingsInitialized = true;
    // A copy, so the change that setEnabled makes to m_state does not affect what is read here.
    const QVariantMap stored = state();
    // A map without the flag keeps the present setting.
    setEnabled(stored.contains(QStringLiteral("enabled")) ? stored.value(QStringLiteral("enabled")).toBool() : enabled());
    if (stored.contains(QStringLiteral("settings"))) {
        return setSettings(stored.value(QStringLiteral("settings")).toString(), error);
    }
    return true;
}

QString OrvEffect::settings() const
{
    // Until the stored settings have been put on it, an instance does not stand for them, so the
    // stored text is the answer.
    if (m_runtime && m_settingsInitialized) {
        return snapshot();
    }
    const std::lock_guard lock(m_mutex);
    return m_state.value(QStringLiteral("settings")).toString();
}

bool OrvEffect::setSettings(const QString& settings, OrvError* error)
{
    // Observers hear of all parameters only after a state that was applied; a refused one tells
    // them nothing.
    if (!applyState(settings, nullptr, error)) {
        return false;
    }
    updateParameters();
    return true;
}

// Takes over the properties of another object with the same identifier, such as a copy that was
// edited: first the stored map and plug-in, then the enabled flag and settings on the instance.
// Different identifiers are logged and change nothing.
void OrvEffect::setFromEffect(const std::shared_ptr<OrvEffect>& other)
{
    if (other == nullptr || other.get() == this) {
        return;
    }
    if (other->identifier() != identifier()) {
        TLog::error(QStringLiteral("Warning: setFromEffect: mismatched effects."));
        return;
    }
    if (!setProperties(other->properties())) {
        TLog::error(QStringLiteral("Warning: setFromEffect: Unable to set properties from %1").arg(other->description()));
        return;
    }
    if (!setParameters(nullptr)) {
        TLog::error(QStringLiteral("Warning: setFromEffect: Unable to set parameters from %1").arg(other->description()));
    }
}

namespace {

struct PortValueContext {
    const std::vector<std::pair<QString, std::size_t>>* ports;
    std::vector<float>* values;
    LV2_URID floatType;
    LV2_URID doubleType;
    LV2_URID intType;
    LV2_URID boolType;
};

// Called by lilv for each port value in a state. The value's type is given as a URID, so it is
// compared with the mapped types and its size is checked before the bytes are read. A type not
// handled here and a symbol that the plug-in lacks are skipped, which leaves that port's value as
// it was.
void setPortValue(const char* symbol, void* userData, const void* value, uint32_t size, uint32_t type)
{
    auto* context = static_cast<PortValueContext*>(userData);
    float number = 0;
    if (type == context->floatType && size == sizeof(float)) {
        std::memcpy(&number, value, sizeof number);
    } else if (type == context->doubleType && size == sizeof(double)) {
        double wide = 0;
        std::memcpy(&wide, value, sizeof wide);
        number = static_cast<float>(wide);
    } else if ((type == context->intType || type == context->boolType) && size == sizeof(std::int32_t)) {
        // LV2 stores booleans as 32-bit integers, so one branch serves both types.
        std::int32_t whole = 0;
        std::memcpy(&whole, value, sizeof whole);
        number = static_cast<float>(whole);
    } else {
        return;
    }
    const QString name = QString::fromUtf8(symbol);
    for (const auto& [portSymbol, index] : *context->ports) {
        if (portSymbol == name) {
            (*context->values)[index] = number;
        }
    }
}

struct SnapshotContext {
    const std::vector<std::pair<QString, std::size_t>>* ports;
    const std::vector<float>* values;
    LV2_URID floatType;
};

// Called by lilv for each control input while it makes a state. The pointer it returns leads into
// the effect's value vector, which therefore must not change until the state has been made. Null
// with a size of 0 means no value.
const void* getPortValue(const char* symbol, void* userData, uint32_t* size, uint32_t* type)
{
    auto* context = static_cast<SnapshotContext*>(userData);
    const QString name = QString::fromUtf8(symbol);
    for (const auto& [portSymbol, index] : *context->ports) {
        if (portSymbol == name) {
            *size = sizeof(float);
            *type = context->floatType;
            return &(*context->values)[index];
        }
    }
    *size = 0;
    *type = 0;
    return nullptr;
}

}  // namespace

std::vector<std::pair<QString, std::size_t>> OrvEffect::controlInputs() const
{
    std::vector<std::pair<QString, std::size_t>> controls;
    for (std::size_t i = 0; i < m_ports.size(); ++i) {
        // Goes by kind and not by `addressable`, so ports left out of the parameters for a shared
        // ID are still saved and restored.
        if (m_ports[i].kind == Port::ControlIn) {
            controls.emplace_back(m_ports[i].symbol, i);
        }
    }
    return controls;
}

// Writes the present control values and the plug-in's own state as text that applyState can read
// back. Empty without an instance or when lilv cannot make the state, so callers have to test for
// that.
QString OrvEffect::snapshot(const QString& label) const
{
    if (!m_runtime || m_plugin == nullptr) {
        return {};
    }
    const std::vector<std::pair<QString, std::size_t>> controls = controlInputs();
    // Port values come from m_controlValues rather than from the instance, so the snapshot does
    // not read floats that the render thread is using.
    SnapshotContext context{&controls, &m_controlValues, m_world->map(LV2_ATOM__Float)};
    // Saving may run beside the render thread's run(); restoring may not (see applyState).
    LilvState* state = lilv_state_new_from_instance(m_plugin, m_runtime->instance, m_world->mapFeature(), nullptr,
                                                    nullptr, nullptr, nullptr, getPortValue, &context,
                                                    LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, m_world->features());
    if (state == nullptr) {
        return {};
    }
    if (!label.isEmpty()) {
        // The label becomes the preset's name within the text.
        lilv_state_set_label(state, label.toUtf8().constData());
    }
    char* text = lilv_state_to_string(m_world->world(), m_world->mapFeature(), m_world->unmapFeature(), state,
                                      stateUri, nullptr);
    // The text is a separate allocation, so the state can go before the text is checked.
    lilv_state_free(state);
    if (text == nullptr) {
        return {};
    }
    QString result = QString::fromUtf8(text);
    // The string was allocated by lilv, so it is returned through lilv's own function.
    lilv_free(text);
    return result;
}

// Applies a preset from the plug-in world when `presetUri` is given, and otherwise the state in
// `text`. No control value changes until the state has been read, has proved to belong to this
// plug-in and there is an instance to take it. Observers are not told here; callers follow up with
// updateParameters where they should be.
bool OrvEffect::applyState(const QString& text, const char* presetUri, OrvError* error)
{
    if (m_componentIsMissing || m_plugin == nullptr) {
        setError(error, OrvError(errorDomain(), statusComponentMissing, QStringLiteral("The effect is not installed")));
        return false;
    }
    LilvState* state = nullptr;
    if (presetUri != nullptr) {
        LilvNode* node = lilv_new_uri(m_world->world(), presetUri);
        state = lilv_state_new_from_world(m_world->world(), m_world->mapFeature(), node);
        lilv_node_free(node);
    } else {
        const QByteArray bytes = text.toUtf8();
        QString reason;
        // The text may come from a show or a preset file, so it is checked before lilv parses it.
        if (!OrvLv2World::stateTextIsSound(bytes, &reason)) {
            setError(error, OrvError(errorDomain(), statusInvalidPropertyValue,
                                     QStringLiteral("The effect state could not be read: %1").arg(reason)));
            return false;
        }
        state = lilv_state_new_from_string(m_world->world(), m_world->mapFeature(), bytes.constData());
    }
    if (state == nullptr) {
        setError(error, OrvError(errorDomain(), statusInvalidPropertyValue,
                                 QStringLiteral("The effect state could not be read")));
        return false;
    }
    const LilvNode* owner = lilv_state_get_plugin_uri(state);
    // Another plug-in may use the same port symbols, so without this check its values could land
    // on unrelated controls.
    if (owner == nullptr || !lilv_node_equals(owner, lilv_plugin_get_uri(m_plugin))) {
        lilv_state_free(state);
        setError(error, OrvError(errorDomain(), statusInvalidPropertyValue,
                                 QStringLiteral("The effect state belongs to another plug-in")));
        return false;
    }
    Runtime* current = ensureInstance();
    if (current == nullptr) {
        lilv_state_free(state);
        setError(error, OrvAudioError::cannotInitializeAudioEffect_CouldntGetAudioUnit());
        return false;
    }
    const std::vector<std::pair<QString, std::size_t>> controls = controlInputs();
    // Starts from the present values, so a control that the state does not mention keeps its own.
    std::vector<float> values = m_controlValues;
    PortValueContext context{&controls, &values, m_world->map(LV2_ATOM__Float), m_world->map(LV2_ATOM__Double),
                             m_world->map(LV2_ATOM__Int), m_world->map(LV2_ATOM__Bool)};
    lilv_state_emit_port_values(state, setPortValue, &context);

    if (lilv_state_get_num_properties(state) == 0) {
        // Port values only: they go straight to the running instance.
        m_controlValues = values;
        for (const auto& [symbol, index] : controls) {
            // Each float is stored separately, so a block running at the same time may see some
            // new values and some old ones.
            std::atomic_ref<float>(current->controls[index]).store(values[index], std::memory_order_relaxed);
        }
    } else {
        // The plug-in's own state may not be restored while it runs: a new instance
        // takes it and then replaces the running one.
        m_controlValues = values;
        // makeRuntime copies m_controlValues, which is why they were set just before: the new
        // instance starts with the port values of this state.
        std::unique_ptr<Runtime> fresh = makeRuntime(current->sampleRate);
        if (!fresh) {
            lilv_state_free(state);
            setError(error, OrvAudioError::cannotInitializeAudioEffect_CouldntGetAudioUnit());
            return false;
        }
        // No port callback is passed, as the port values are already in place; this hands over
        // only the plug-in's own properties.
        lilv_state_restore(state, fresh->instance, nullptr, nullptr, 0, m_world->features());
        // Published after the restore, so the render thread does not run an instance that has
        // taken only part of its state.
        swapRuntime(std::move(fresh));
    }
    lilv_state_free(state);
    return true;
}

// ---------------------------------------------------------------- presets

QList<OrvEffect::FactoryPreset> OrvEffect::factoryPresets() const
{
    QList<FactoryPreset> presets;
    if (m_componentIsMissing || m_plugin == nullptr) {
        return presets;
    }
    // The collection owns its preset nodes, so they are read inside the loop and freed together at
    // the end.
    LilvNodes* related = lilv_plugin_get_related(m_plugin, m_world->nodes().preset);
    int number = 0;
    LILV_FOREACH (nodes, i, related) {
        const LilvNode* preset = lilv_nodes_get(related, i);
        // The world may know a preset only by its URI until its file is loaded; without this the
        // label below could be missing.
        lilv_world_load_resource(m_world->world(), preset);
        FactoryPreset entry;
        // The number is just the position in this list; setFactoryPreset builds the list again and
        // matches against it.
        entry.number = number++;
        entry.uri = QString::fromUtf8(lilv_node_as_uri(preset));
        if (LilvNode* label = lilv_world_get(m_world->world(), preset, m_world->nodes().rdfsLabel, nullptr)) {
            entry.name = QString::fromUtf8(lilv_node_as_string(label));
            lilv_node_free(label);
        }
        presets.append(entry);
    }
    lilv_nodes_free(related);
    return presets;
}

bool OrvEffect::setFactoryPreset(int number, const QString& name, OrvError* error)
{
    for (const FactoryPreset& preset : factoryPresets()) {
        if (preset.number == number) {
            if (!applyState(QString(), preset.uri.toUtf8().constData(), error)) {
                return false;
            }
            // The current name is the one the caller passed, not the label found in the preset.
            m_currentPresetName = name;
            updateParameters();
            return true;
        }
    }
    setError(error, audioUnitError(statusInvalidPropertyValue, QStringLiteral("No factory preset %1").arg(number)));
    return false;
}

bool OrvEffect::setUserPreset(const QString& path, OrvError* error)
{
    QFile file(path);
    QString text;
    // A file that cannot be opened or is larger than the limit leaves the text empty, which ends
    // in the same error as a state that is refused.
    if (file.open(QIODevice::ReadOnly) && file.size() <= maxPresetFileBytes) {
        text = QString::fromUtf8(file.read(maxPresetFileBytes));
    }
    OrvError cause;
    if (text.isEmpty() || !applyState(text, nullptr, &cause)) {
        auto informative = std::make_shared<OrvError>(
            errorDomain(), statusInvalidPropertyValue,
            QStringLiteral("Either the preset was not meant for this Audio Unit or the preset file is corrupted."));
        setError(error, OrvError(errorDomain(), statusInvalidPropertyValue, QStringLiteral("The preset could not be loaded"),
                                 informative));
        return false;
    }
    // Drops only the last suffix: "Warm.v2.ttl" gives "Warm.v2". saveUserPreset uses the same rule
    // for the label it writes.
    setCurrentPresetName(QFileInfo(path).completeBaseName());
    updateParameters();
    return true;
}

bool OrvEffect::saveUserPreset(const QString& path, OrvError* error)
{
    // A snapshot needs an instance, so one is built if the effect has not been used yet.
    if (ensureInstance() == nullptr) {
        setError(error, OrvAudioError::cannotInitializeAudioEffect_ComponentMissing());
        return false;
    }
    const QString text = snapshot(QFileInfo(path).completeBaseName());
    if (text.isEmpty()) {
        setError(error, audioUnitError(statusCannotDoInCurrentContext, QStringLiteral("The effect state could not be made")));
        return false;
    }
    QString reason;
    if (!writeFileWhole(path, text.toUtf8(), &reason)) {
        setError(error, OrvError(errorDomain(), statusCannotDoInCurrentContext,
                                 QStringLiteral("The preset could not be saved: %1").arg(reason)));
        return false;
    }
    return true;
}

QString OrvEffect::currentPresetName() const
{
    const std::lock_guard lock(m_mutex);
    return m_currentPresetName;
}

void OrvEffect::setCurrentPresetName(const QString& name)
{
    const std::lock_guard lock(m_mutex);
    m_currentPresetName = name;
}

// ---------------------------------------------------------------- editor

void OrvEffect::closeEditor()
{
    if (m_editor) {
        // The editor object is kept after closing; only its window goes.
        m_editor->close();
    }
}

void OrvEffect::setTitlePrefixForEditor(const QString& prefix)
{
    if (prefix != m_titlePrefixForEditor) {
        m_titlePrefixForEditor = prefix;
        if (m_editor) {
            m_editor->updateTitle();
        }
    }
}

QString OrvEffect::editorFrameName() const
{
    // With frame "F" and identifier "E" the name is "OrvAudioEffect-F-E", and without a frame
    // "OrvAudioEffect-E", so an effect's window position is kept separately for each frame.
    const QString frame = frameIdentifier();
    return frame.isEmpty() ? QStringLiteral("OrvAudioEffect-%1").arg(identifier())
                           : QStringLiteral("OrvAudioEffect-%1-%2").arg(frame, identifier());
}

// ---------------------------------------------------------------- rendering

std::int32_t OrvEffect::renderEntry(void* target, std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                                    std::uint32_t bus, std::uint32_t frames, AudioBufferList* data)
{
    // A static function, so it fits a plain callback pointer; `target` has to be the effect that
    // was stored with it.
    return static_cast<OrvEffect*>(target)->render(flags, timeStamp, bus, frames, data);
}

// Renders one block: pulls the input through the callback, points the plug-in's outputs at the
// caller's buffers, runs or bypasses the plug-in and silences the buffers left over. Every return
// after the first count on m_rendering has to count again; a count left odd would make swapRuntime
// wait for a block that is already over.
std::int32_t OrvEffect::render(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t bus,
                               std::uint32_t frames, AudioBufferList* data)
{
    if (m_applicationIsTerminating.load(std::memory_order_relaxed)) {
        return statusCannotDoInCurrentContext;
    }
    if (bus != 0 || data == nullptr) {
        return statusInvalidElement;
    }
    // The instance's own buffers hold maxBlockLength frames, so a longer block would run past
    // their end.
    if (frames > OrvLv2World::maxBlockLength) {
        return statusTooManyFramesToProcess;
    }
    m_rendering.fetch_add(1);  // odd while a block runs
    // Loaded once, after the count, so the whole block uses one instance and swapRuntime knows
    // that it is in use.
    Runtime* runtime = m_live.load();
    std::int32_t status = 0;
    if (runtime == nullptr) {
        // No instance (a plug-in that stopped loading): the stream passes dry.
        status = m_input != nullptr ? m_input(m_inputUserData, flags, timeStamp, 0, frames, data) : statusNoConnection;
        m_rendering.fetch_add(1);
        return status;
    }
    if (!runtime->audioInputPorts.empty()) {
        if (m_input == nullptr) {
            // Counted before clearing: the instance is no longer touched on this path.
            m_rendering.fetch_add(1);
            OrvAudioBufferListClearWholeBuffer(data);
            return statusNoConnection;
        }
        for (AudioBuffer& buffer : runtime->inputBuffers) {
            // The list is handed to an outside callback in each block, so its capacities are put
            // back to the full size first.
            buffer.frameCapacity = OrvLv2World::maxBlockLength;
        }
        // Cleared beforehand, so a source that fills less than asked leaves silence instead of the
        // last block's samples.
        OrvAudioBufferListClear(&runtime->inputList, 0, frames);
        // A failed input does not end the block: the plug-in still runs on what the buffers hold,
        // and the status goes back to the caller at the end.
        status = m_input(m_inputUserData, flags, timeStamp, 0, frames, &runtime->inputList);
    }
    const std::size_t outputs = runtime->audioOutputPorts.size();
    float* destinations[64] = {};
    // Outputs past the 64th stay connected to their own memory from makeRuntime and are left out
    // of the bypass handling below.
    for (std::size_t k = 0; k < outputs && k < 64; ++k) {
        const std::uint32_t port = runtime->audioOutputPorts[k];
        float* destination = runtime->audio[port].data();
        // The plug-in writes straight into the caller's buffer if that is mono, present and long
        // enough. Otherwise the output goes to the port's own memory, so that it still has
        // somewhere valid to write.
        if (k < data->bufferCount && data->buffers[k].channelCount == 1 && data->buffers[k].data != nullptr
            && data->buffers[k].frameCapacity >= frames) {
            destination = data->buffers[k].data;
        }
        destinations[k] = destination;
        // Connected anew in each block, because the caller may pass different buffers every time.
        lilv_instance_connect_port(runtime->instance, port, destination);
    }
    runtime->resetAtoms();

    const bool bypassed = m_bypassEffect.load(std::memory_order_relaxed);
    // The unprocessed signal for an output. Outputs beyond the last input repeat that input: with
    // one input and two outputs, both get input 0. Null means there is no audio input, which the
    // code below treats as silence.
    auto dry = [&](std::size_t k) -> const float* {
        if (runtime->audioInputPorts.empty()) {
            return nullptr;
        }
        const std::size_t in = std::min(k, runtime->audioInputPorts.size() - 1);
        return runtime->audio[runtime->audioInputPorts[in]].data();
    };
    if (m_enabledPort >= 0) {
        // The plug-in runs even when bypassed, so that it can make the change smoothly itself.
        // This overwrites, in each block, whatever value was set for that port.
        runtime->controls[static_cast<std::size_t>(m_enabledPort)] = bypassed ? 0.0F : 1.0F;
        lilv_instance_run(runtime->instance, frames);
    } else if (bypassed && runtime->lastBypassed) {
        // Bypassed for at least one whole block already, so the plug-in does not run and the dry
        // signal is copied through.
        for (std::size_t k = 0; k < outputs && k < 64; ++k) {
            const float* source = dry(k);
            if (source != nullptr) {
                std::memcpy(destinations[k], source, frames * sizeof(float));
            } else {
                std::memset(destinations[k], 0, frames * sizeof(float));
            }
        }
    } else {
        // Also reached in the first block after bypass is switched on, because the crossfade needs
        // one more processed block.
        lilv_instance_run(runtime->instance, frames);
        if (bypassed != runtime->lastBypassed && frames > 0) {
            // One block's crossfade between the processed and the dry signal.
            for (std::size_t k = 0; k < outputs && k < 64; ++k) {
                const float* source = dry(k);
                for (std::uint32_t f = 0; f < frames; ++f) {
                    // Counting from 1 makes the last sample reach the target fully. With 4 frames
                    // the dry share goes 0.25, 0.5, 0.75, 1 when bypass is switched on, and 0.75,
                    // 0.5, 0.25, 0 when it is switched off.
                    const float toDry = static_cast<float>(f + 1) / static_cast<float>(frames);
                    const float dryShare = bypassed ? toDry : 1.0F - toDry;
                    const float drySample = source != nullptr ? source[f] : 0.0F;
                    destinations[k][f] = destinations[k][f] * (1.0F - dryShare) + drySample * dryShare;
                }
            }
        }
    }
    runtime->lastBypassed = bypassed;
    // Buffers past the plug-in's outputs carry nothing.
    for (std::size_t b = outputs; b < data->bufferCount; ++b) {
        if (data->buffers[b].data != nullptr) {
            // Limited by the buffer's own capacity, which may be smaller than the block.
            std::memset(data->buffers[b].data, 0,
                        std::min(frames, data->buffers[b].frameCapacity) * data->buffers[b].channelCount * sizeof(float));
        }
    }
    // Makes the count even again, which releases a swapRuntime waiting for this block; the
    // instance must not be touched after this.
    m_rendering.fetch_add(1);
    return status;
}

void OrvEffect::registerRenderInfo(OrvRenderInfo* info)
{
    if (info == nullptr) {
        return;
    }
    // A plain pointer: whoever holds the info must stop using it before the effect is destroyed.
    info->target = this;
    info->renderMethod = renderEntry;
}

bool OrvEffect::setRenderCallback(OrvRenderMethod callback, void* userData, OrvError* error)
{
    return setRenderCallbackForBus(callback, 0, userData, error);
}

bool OrvEffect::setRenderCallbackForBus(OrvRenderMethod callback, std::uint32_t bus, void* userData, OrvError* error)
{
    // LV2 plug-ins are hosted here with a single input bus, which carries all their audio inputs.
    if (bus != 0) {
        TLog::error(QStringLiteral("Error: %1 [%2] %3 | %4 [line %5]")
                        .arg(statusInvalidElement)
                        .arg(OrvAudioFourCharacters(statusInvalidElement), description(), QStringLiteral("setRenderCallback"))
                        .arg(__LINE__));
        setError(error, OrvError(QStringLiteral("AUErrorDomain"), statusInvalidElement, QString()));
        return false;
    }
    m_input = callback;
    m_inputUserData = userData;
    return true;
}

void OrvEffect::clearRenderCallbackForBus(std::uint32_t bus)
{
    // Does nothing for an effect that is not initialized, nor for a bus other than 0.
    if (m_isInitialized && bus == 0) {
        m_input = nullptr;
        m_inputUserData = nullptr;
    }
}

void OrvEffect::clearRenderCallbacks()
{
    for (std::uint32_t bus = 0; bus < renderMapCount(); ++bus) {
        clearRenderCallbackForBus(bus);
    }
}

// Makes `other` pull its input from this effect. It receives the address of an entry in this
// effect's render map, so this effect has to outlive the connection and the map must not be
// reallocated meanwhile.
bool OrvEffect::connectBus(std::uint32_t outputBus, OrvEffect& other, std::uint32_t inputBus, OrvError* error)
{
    if (outputBus >= renderMapCount()) {
        return false;
    }
    return other.setRenderCallbackForBus(OrvEffectInternalRenderCallback, inputBus, &m_renderMap[outputBus], error);
}

bool OrvEffect::connectToInputOf(OrvChainedEffect& other, std::uint32_t bus, OrvError* error)
{
    if (auto* effect = dynamic_cast<OrvEffect*>(&other)) {
        return connectBus(0, *effect, bus, error);
    }
    // Other kinds of chained effects offer only a callback without a bus number, so only bus 0 can
    // be connected.
    return bus == 0 && other.setRenderCallback(OrvEffectInternalRenderCallback, &m_renderMap[0], error);
}

void OrvEffect::refreshInternalRenderMap()
{
    // At least one entry, even without an instance or an output bus, since connectToInputOf takes
    // the first one unasked.
    const std::size_t wanted = m_runtime ? std::max<std::size_t>(outputBusCount(), 1) : 1;
    // Left alone when the size fits, because connected effects hold addresses of these entries.
    if (m_renderMap.size() == wanted) {
        return;
    }
    if (!m_renderMap.empty()) {
        clearRenderCallbacks();
    }
    m_renderMap.assign(wanted, OrvEffectRenderMapEntry{});
    for (std::size_t i = 0; i < wanted; ++i) {
        m_renderMap[i] = OrvEffectRenderMapEntry{this, renderEntry, static_cast<std::uint32_t>(i)};
    }
}

// ---------------------------------------------------------------- observers

void OrvEffect::notifyProperty(std::uint32_t propertyID)
{
    if (!m_enableNotifications) {
        return;
    }
    // A copy, so an observer may add or remove observers while it is told. One that is removed
    // during the round is still called in it, and so has to stay alive until the round ends.
    const auto observers = m_propertyObservers;
    for (const auto& [observer, id] : observers) {
        if (id == propertyID) {
            observer->propertyDidChangeForEffect(propertyID, *this);
        }
    }
}

void OrvEffect::notifyParameter(std::uint32_t parameterID)
{
    if (!m_enableNotifications) {
        return;
    }
    const auto observers = m_parameterObservers;
    for (OrvEffectObserver* observer : observers) {
        observer->parameterDidChangeForEffect(parameterID, *this);
    }
}

bool OrvEffect::addObserver(OrvEffectObserver* observer, std::uint32_t propertyID, OrvError* error)
{
    if (observer == nullptr) {
        setError(error, audioUnitError(-1));
        return false;
    }
    // Observing needs a working instance, so a missing plug-in refuses observers; this path logs
    // the reason and leaves `error` alone.
    if (!initialize(nullptr)) {
        TLog::error(QStringLiteral("Warning: could not add property observer for %1; effect could not be initialized.")
                        .arg(description()));
        return false;
    }
    m_enableNotifications = true;
    // The same pair can be added twice and is then told twice; removeObserver takes out both at
    // once.
    m_propertyObservers.append({observer, propertyID});
    return true;
}

bool OrvEffect::removeObserver(OrvEffectObserver* observer, std::uint32_t propertyID, OrvError* /*error*/)
{
    m_propertyObservers.removeAll(std::pair<OrvEffectObserver*, std::uint32_t>{observer, propertyID});
    return true;
}

bool OrvEffect::addParameterObserver(OrvEffectObserver* observer, OrvError* error)
{
    if (observer == nullptr) {
        setError(error, audioUnitError(-1));
        return false;
    }
    if (!initialize(nullptr)) {
        TLog::error(QStringLiteral("Warning: could not add parameter observer for %1; effect could not be initialized.")
                        .arg(description()));
        return false;
    }
    m_enableNotifications = true;
    // Unlike property observers, an observer is listed once however often it is added, so a single
    // removal is enough.
    if (!m_parameterObservers.contains(observer)) {
        m_parameterObservers.append(observer);
    }
    return true;
}

bool OrvEffect::removeParameterObserver(OrvEffectObserver* observer, OrvError* /*error*/)
{
    m_parameterObservers.removeAll(observer);
    return true;
}

// ---------------------------------------------------------------- archive, copy

void OrvEffect::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    // Archiving has to hold the live values, so the stored map is brought up to date first,
    // although this method is const.
    const_cast<OrvEffect*>(this)->saveState();
    coder.encodeObject(identifier(), QStringLiteral("identifier"));
    const QString frame = frameIdentifier();
    // Null means that no frame was set and writes no key; an empty string would be written.
    if (!frame.isNull()) {
        coder.encodeObject(frame, QStringLiteral("frameIdentifier"));
    }
    coder.encodeObject(state(), QStringLiteral("state"));
}

// Reads an effect back without building an instance; its stored settings go onto one when it is
// first set up or given a value. Null when the archive reports an error.
std::shared_ptr<OrvEffect> OrvEffect::initWithCoder(OrvKeyedUnarchiver& coder)
{
    auto effect = std::make_shared<OrvEffect>(PrivateTag{}, OrvLv2World::shared());
    // Archives without this key hold the identifier under an older name, along with that of the
    // effect it was copied from, which useV4LegacyFadeCueIdentifier may take over.
    if (coder.containsValueForKey(QStringLiteral("identifier"))) {
        effect->m_identifier = coder.decodeString(QStringLiteral("identifier"));
    } else {
        effect->m_identifier = coder.decodeString(QStringLiteral("uniqueID"));
        effect->m_v4LegacyUniqueIDofCopySource = coder.decodeString(QStringLiteral("uniqueIDofCopySource"));
    }
    if (coder.containsValueForKey(QStringLiteral("frameIdentifier"))) {
        effect->m_frameIdentifier = coder.decodeString(QStringLiteral("frameIdentifier"));
    }
    const QVariant state = coder.decodeObjectOfClasses(
        {QStringLiteral("NSMutableDictionary"), QStringLiteral("NSDictionary"), QStringLiteral("NSMutableData"),
         QStringLiteral("NSString"), QStringLiteral("NSNumber"), QStringLiteral("NSData")},
        QStringLiteral("state"));
    if (coder.hasError()) {
        return nullptr;
    }
    const QVariantMap map = state.toMap();
    // A map without the flag reads as false, so such an effect comes back bypassed.
    effect->m_bypassEffect.store(!map.value(QStringLiteral("enabled")).toBool());
    effect->setProperties(map);
    return effect;
}

// Makes an effect with the same identifier, stored state and bypass setting. It gets no instance
// and no observers from this one, so it can be edited or archived without touching what is being
// rendered.
std::shared_ptr<OrvEffect> OrvEffect::copy() const
{
    // Brings the stored map up to date, because that map is what carries the live settings over to
    // the copy.
    const_cast<OrvEffect*>(this)->saveState();
    const QVariantMap stored = state();
    auto effect = std::make_shared<OrvEffect>(PrivateTag{}, m_world);
    effect->setComponentDescription(
        OrvAudioComponentDescription::descriptionWithState(stored.value(QStringLiteral("component")).toByteArray()),
        nullptr);
    effect->m_identifier = identifier();
    effect->m_frameIdentifier = frameIdentifier();
    effect->m_bypassEffect.store(m_bypassEffect.load());
    effect->m_enableNotifications = m_enableNotifications;
    effect->m_owner = m_owner;
    effect->m_channelInfoData = m_channelInfoData;
    // Comes after setComponentDescription so that the stored names replace those read from the
    // plug-in.
    effect->setProperties(stored);
    // The copy answers the values of this one before an instance of its own takes the
    // stored state.
    if (effect->m_plugin == m_plugin && effect->m_controlValues.size() == m_controlValues.size()) {
        effect->m_controlValues = m_controlValues;
    }
    return effect;
}

std::shared_ptr<OrvEffect> OrvEffect::copyWithNewIdentifier() const
{
    auto effect = copy();
    effect->setIdentifier(newIdentifier());
    return effect;
}

bool OrvEffect::isEqual(const OrvEffect& other) const
{
    if (this == &other) {
        return true;
    }
    // Compares the class and the stored maps, not the identifiers, so a copy with a new identifier
    // can still be equal. Parameter changes not yet saved into the map do not count.
    return typeid(*this) == typeid(other) && state() == other.state();
}

bool OrvEffect::isEqualToEffect(const OrvChainedEffect& other) const
{
    const auto* effect = dynamic_cast<const OrvEffect*>(&other);
    return effect != nullptr && isEqual(*effect);
}

std::size_t OrvEffect::hash() const
{
    return qHash(identifier());
}

// ---------------------------------------------------------------- effect menus

OrvEffect::EffectsByManufacturer OrvEffect::allEffectsOnThisMachineByManufacturer(std::shared_ptr<OrvLv2World> world)
{
    if (!world) {
        world = OrvLv2World::shared();
    }
    EffectsByManufacturer byManufacturer;
    // Only the two kinds that process incoming audio are listed; instruments and generators are
    // left out.
    QList<OrvAudioComponentDescription> descriptions =
        OrvAudioComponentDescription::componentDescriptionsOfType(OrvAudioComponentDescription::typeEffect, *world);
    descriptions += OrvAudioComponentDescription::componentDescriptionsOfType(OrvAudioComponentDescription::typeMusicEffect,
                                                                             *world);
    for (const OrvAudioComponentDescription& description : descriptions) {
        OrvError error;
        auto effect = effectWithDescription(description, &error, world);
        // effectWithDescription returns an object even for a plug-in that does not load, so the
        // error code is what tells the two apart.
        if (error.code() == 0 && !effect->displayName().isEmpty() && !effect->manufacturer().isEmpty()) {
            byManufacturer[effect->manufacturer()].append(effect);
        } else {
            TLog::log(QStringLiteral("Skipping over broken audio effect: %1, error %2").arg(effect->description()).arg(error.code()));
        }
    }
    return byManufacturer;
}

// Lists the effects that can be used on both machines. Without a list from the primary the answer
// is empty, and on the primary itself its own list is returned without a new scan.
OrvEffect::EffectsByManufacturer OrvEffect::allEffectsOnThisMachineAndOnPrimaryByManufacturer(
    const std::optional<EffectsByManufacturer>& primary, bool isPrimary, std::shared_ptr<OrvLv2World> world)
{
    if (isPrimary && primary) {
        return *primary;
    }
    if (!primary) {
        return {};
    }
    const EffectsByManufacturer mine = allEffectsOnThisMachineByManufacturer(std::move(world));
    // Compares position by position, so the same effects in another order do not count as equal;
    // the slower matching below then sorts that out.
    auto sameLists = [](const QList<std::shared_ptr<OrvEffect>>& a, const QList<std::shared_ptr<OrvEffect>>& b) {
        return a.size() == b.size()
               && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return x->isEqual(*y); });
    };
    bool same = mine.keys() == primary->keys();
    for (auto it = mine.cbegin(); same && it != mine.cend(); ++it) {
        same = sameLists(it.value(), primary->value(it.key()));
    }
    if (same) {
        return mine;
    }
    EffectsByManufacturer both;
    for (auto it = mine.cbegin(); it != mine.cend(); ++it) {
        if (!primary->contains(it.key())) {
            continue;
        }
        const QList<std::shared_ptr<OrvEffect>> theirs = primary->value(it.key());
        QList<std::shared_ptr<OrvEffect>> kept;
        for (const auto& effect : it.value()) {
            // Matched by manufacturer and name, so effects whose stored states differ still pair
            // up. If this machine has X and Y from one maker and the primary has Y and Z, only Y
            // is kept.
            const bool onPrimary = std::any_of(theirs.begin(), theirs.end(), [&](const auto& other) {
                return other->bundlingDescription() == effect->bundlingDescription();
            });
            if (onPrimary) {
                kept.append(effect);
            }
        }
        // A manufacturer without a common effect is left out, so the menu gets no empty submenu
        // for it.
        if (!kept.isEmpty()) {
            both.insert(it.key(), kept);
        }
    }
    return both;
}

OrvEffect::Menu OrvEffect::menuOfAllEffectsByManufacturer(int tag, const EffectsByManufacturer& effects)
{
    Menu menu;
    menu.title = QStringLiteral("Effects");
    // The first entry is a heading without an effect behind it; the manufacturers' submenus
    // follow.
    menu.items.append(MenuItem{QStringLiteral("Add audio effect..."), false, 0, nullptr, {}});
    QStringList manufacturers = effects.keys();
    // Ignores case, so "beta" comes between "Alpha" and "Gamma" instead of after both.
    std::sort(manufacturers.begin(), manufacturers.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    for (const QString& manufacturer : manufacturers) {
        MenuItem group{manufacturer, false, 0, nullptr, {}};
        for (const auto& effect : effects.value(manufacturer)) {
            // Every effect entry carries the caller's tag and the effect object itself, so whoever
            // handles the choice needs no second lookup.
            group.submenu.append(MenuItem{effect->displayName(), true, tag, effect, {}});
        }
        menu.items.append(group);
    }
    return menu;
}
