#pragma once

#include "audio/effects/OrvAudioComponentDescription.h"
#include "audio/engine/OrvAudioStreamDescription.h"
#include "audio/engine/OrvChainedEffect.h"
#include "audio/engine/OrvRenderInfo.h"
#include "core/OrvArchiveRegistry.h"
#include "core/OrvError.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class OrvLv2World;
class OrvKeyedArchiver;
class OrvKeyedUnarchiver;
class OrvEffect;

// Told of changes to an effect's bypass flag and parameters (the inspectors that show
// it). Called on the thread that made the change; both calls are optional.
class OrvEffectObserver {
public:
    virtual ~OrvEffectObserver() = default;
    virtual void propertyDidChangeForEffect(std::uint32_t /*propertyID*/, OrvEffect& /*effect*/) {}
    virtual void parameterDidChangeForEffect(std::uint32_t /*parameterID*/, OrvEffect& /*effect*/) {}
};

// The window that edits an effect, as far as the model needs it (the window itself is
// the user interface's).
class OrvEffectEditorHandle {
public:
    virtual ~OrvEffectEditorHandle() = default;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual void updateTitle() {}
};

// The entry through which another effect or a host pulls one output bus of an effect.
struct OrvEffectRenderMapEntry {
    OrvEffect* target = nullptr;
    OrvRenderMethod method = nullptr;
    std::uint32_t bus = 0;
};

// Calls the entry's render method for the entry's own bus (the one the caller names is
// ignored): the callback that links effects.
std::int32_t OrvEffectInternalRenderCallback(void* userData, std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                                             std::uint32_t bus, std::uint32_t frames, AudioBufferList* data);

// One effect plug-in on a cue or a bus: an LV2 plug-in hosted through lilv. The effect
// keeps its identity and its stored state (component, names, enabled flag and the plug-
// in's own state text, stored verbatim); the instance is made when first needed, and
// rebuilt off the render thread when its rate or state changes, then swapped in
// without the render thread waiting. A plug-in that is not installed, or that does not
// load, leaves the effect "missing": it keeps its stored state byte for byte, makes no
// instance and is left out of render chains.
class OrvEffect : public OrvChainedEffect, public std::enable_shared_from_this<OrvEffect> {
    struct PrivateTag {};

public:
    // Platform-style property numbers that observers are told about.
    static constexpr std::uint32_t propertyBypassEffect = 21;
    static constexpr std::uint32_t propertyPresentPreset = 36;
    // Statuses.
    static constexpr std::int32_t statusComponentMissing = -2005;
    static constexpr std::int32_t statusInitialized = -10849;
    static constexpr std::int32_t statusCannotDoInCurrentContext = -10863;
    static constexpr std::int32_t statusUninitialized = -10867;
    static constexpr std::int32_t statusTooManyFramesToProcess = -10874;
    static constexpr std::int32_t statusNoConnection = -10876;
    static constexpr std::int32_t statusInvalidElement = -10877;
    static constexpr std::int32_t statusInvalidPropertyValue = -10851;
    static QString errorDomain() { return QStringLiteral("OrvEffectErrorDomain"); }
    static QString audioUnitErrorDomain() { return QStringLiteral("AudioUnitErrorDomain"); }

    OrvEffect(PrivateTag, std::shared_ptr<OrvLv2World> world);
    ~OrvEffect() override;

    // --- Creation and identity
    // Also when the plug-in is missing: the error then says so (-2005).
    static std::shared_ptr<OrvEffect> effectWithDescription(const OrvAudioComponentDescription& description,
                                                            OrvError* error = nullptr,
                                                            std::shared_ptr<OrvLv2World> world = nullptr);
    static std::shared_ptr<OrvEffect> effectWithProperties(const QVariantMap& properties, OrvError* error = nullptr,
                                                           std::shared_ptr<OrvLv2World> world = nullptr);
    bool setComponentDescription(const OrvAudioComponentDescription& description, OrvError* error);
    // None while the plug-in is missing.
    std::optional<OrvAudioComponentDescription> componentDescription() const;
    bool componentIsMissing() const override { return m_componentIsMissing; }

    QString identifier() const;
    void setIdentifier(const QString& identifier);
    QString frameIdentifier() const;
    void setFrameIdentifier(const QString& identifier);
    QString v4LegacyUniqueIDofCopySource() const;
    void useV4LegacyFadeCueIdentifier();
    void useReplacementIdentifier(const QString& identifier);
    QString manufacturer() const;
    void setManufacturer(const QString& manufacturer);
    QString name() const;
    void setName(const QString& name);
    QString displayName() const;
    void setDisplayName(const QString& name);
    // "Manufacturer: Name": alike for the same plug-in on any machine.
    QString bundlingDescription() const;
    // The cue or patch that owns the effect; it outlives the effect's use of it.
    const void* owner() const { return m_owner; }
    void setOwner(const void* owner) { m_owner = owner; }
    QString description() const override;

    // --- The instance
    // Makes the instance (when there is none) and applies the stored state to it.
    void createAndInitializeAudioUnit();
    bool hasInstance() const { return m_runtime != nullptr; }
    bool initialize(OrvError* error) override;
    bool uninitialize(OrvError* error) override;
    bool reset(OrvError* error) override;
    bool isInitialized() const { return m_isInitialized; }
    // Rendering stops for good.
    void applicationWillTerminate() { m_applicationIsTerminating.store(true); }

    // --- Parameters: the control input ports, each known by a stable hash of its symbol
    QList<std::uint32_t> parameterList() const;
    float valueForParameter(std::uint32_t parameterID) const;
    void setValue(float value, std::uint32_t parameterID);
    // The same without telling the parameter observers: for values that come from the
    // owner's own live state, which must not come back to it as an edit.
    void setValueWithoutNotifying(float value, std::uint32_t parameterID);
    QString titleOfParameter(std::uint32_t parameterID) const;
    QString symbolOfParameter(std::uint32_t parameterID) const;
    // The parameter ID of a port symbol (whether or not the plug-in has the port).
    static std::uint32_t parameterIDForSymbol(const QString& symbol);
    // Tells every parameter observer of every parameter, the values unchanged.
    void updateParameters();

    // --- Formats, buses and channels
    bool setInputStreamFormat(const OrvAudioStreamDescription& format, OrvError* error) override;
    bool setOutputStreamFormat(const OrvAudioStreamDescription& format, OrvError* error) override;
    bool setInputStreamFormatForBus(const OrvAudioStreamDescription& format, std::uint32_t bus, OrvError* error);
    bool setOutputStreamFormatForBus(const OrvAudioStreamDescription& format, std::uint32_t bus, OrvError* error);
    void setStreamFormat(const OrvAudioStreamDescription& format);
    OrvAudioStreamDescription inputStreamFormat() const { return m_inputFormat; }
    OrvAudioStreamDescription outputStreamFormat() const { return m_outputFormat; }
    std::uint32_t inputBusCount() const;
    std::uint32_t outputBusCount() const;
    std::uint32_t inputChannels() const;
    std::uint32_t outputChannels() const;
    // The plug-in's channel configuration: signed 16-bit input and output counts.
    bool setup();
    QByteArray channelInfoData() const { return m_channelInfoData; }
    void setChannelInfoData(const QByteArray& data) { m_channelInfoData = data; }
    std::uint32_t supportedInputChannels(std::uint32_t requested);
    std::uint32_t supportedOutputChannels(std::uint32_t requested);

    // --- Bypass, latency, tail
    bool enabled() const override { return !m_bypassEffect.load(); }
    // Posts "OrvEffectBypassChanged" when the flag changes.
    void setEnabled(bool enabled);
    bool bypassEffect() const { return m_bypassEffect.load(); }
    void setBypassEffect(bool bypass) { m_bypassEffect.store(bypass); }
    // Seconds the plug-in reports through its latency port; 0 when disabled or none.
    double latency() const;
    double tailTime() const override;

    // --- Stored state
    QVariantMap properties() const;
    QVariantMap state() const;
    void saveState() override;
    void restoreState() override;
    // Takes the dictionary as the stored state; true when the plug-in is installed.
    bool setProperties(const QVariantMap& properties);
    bool setParameters(OrvError* error) override;
    bool audioUnitSettingsInitialized() const { return m_settingsInitialized; }
    // The plug-in's state text: the live instance's once the stored state was applied to
    // it, else the stored text.
    QString settings() const;
    // Refused with an error, changing nothing, when the text does not parse or belongs
    // to another plug-in.
    bool setSettings(const QString& settings, OrvError* error);
    // Takes over the live settings of an effect with the same identifier.
    void setFromEffect(const std::shared_ptr<OrvEffect>& other);

    // --- Presets
    struct FactoryPreset {
        int number = 0;
        QString name;
        QString uri;
    };
    QList<FactoryPreset> factoryPresets() const;
    bool setFactoryPreset(int number, const QString& name, OrvError* error = nullptr);
    // Loads a preset file (LV2 state text). A file that cannot be read, does not parse
    // or is another plug-in's is refused with "The preset could not be loaded".
    bool setUserPreset(const QString& path, OrvError* error = nullptr);
    // Writes the live state as a preset file; the old file stays whole when the write fails.
    bool saveUserPreset(const QString& path, OrvError* error = nullptr);
    QString currentPresetName() const;
    void setCurrentPresetName(const QString& name);

    // --- Editor
    OrvEffectEditorHandle* editor() const { return m_editor.get(); }
    void setEditor(std::unique_ptr<OrvEffectEditorHandle> editor) { m_editor = std::move(editor); }
    void closeEditor() override;
    void editorWillClose() { m_editor.reset(); }
    bool editorIsOpen() const { return m_editor != nullptr && m_editor->isOpen(); }
    QString titlePrefixForEditor() const { return m_titlePrefixForEditor; }
    void setTitlePrefixForEditor(const QString& prefix);
    // The name the editor window keeps its frame under.
    QString editorFrameName() const;

    // --- Rendering (the render thread) and wiring (off it)
    // Renders one output bus of the instance into the list, pulling its input through
    // the callback on input bus 0. No allocation, no lock, no waiting.
    std::int32_t render(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t bus,
                        std::uint32_t frames, AudioBufferList* data);
    void registerRenderInfo(OrvRenderInfo* info) override;
    bool setRenderCallback(OrvRenderMethod callback, void* userData, OrvError* error) override;
    bool setRenderCallbackForBus(OrvRenderMethod callback, std::uint32_t bus, void* userData, OrvError* error);
    void clearRenderCallbackForBus(std::uint32_t bus);
    void clearRenderCallbacks() override;
    // This effect's output bus feeds the other's input bus; false (no error) for an
    // output bus the effect does not have.
    bool connectBus(std::uint32_t outputBus, OrvEffect& other, std::uint32_t inputBus, OrvError* error);
    bool connectToInputOf(OrvChainedEffect& other, std::uint32_t bus, OrvError* error) override;
    bool connectToOutputOf(OrvEffect& other, OrvError* error) { return other.connectBus(0, *this, 0, error); }
    void refreshInternalRenderMap();
    std::uint32_t renderMapCount() const { return static_cast<std::uint32_t>(m_renderMap.size()); }

    // --- Observers
    bool addObserver(OrvEffectObserver* observer, std::uint32_t propertyID, OrvError* error = nullptr);
    bool removeObserver(OrvEffectObserver* observer, std::uint32_t propertyID, OrvError* error = nullptr);
    bool addParameterObserver(OrvEffectObserver* observer, OrvError* error = nullptr);
    bool removeParameterObserver(OrvEffectObserver* observer, OrvError* error = nullptr);
    bool enableNotifications() const { return m_enableNotifications; }
    void setEnableNotifications(bool enable) { m_enableNotifications = enable; }

    // --- Archive, copy, equality
    QString classNameForCoder() const override { return orvArchiveClassName<OrvEffect>(); }
    static QString archiveClassName() { return QStringLiteral("OrvEffect"); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<OrvEffect> initWithCoder(OrvKeyedUnarchiver& coder);
    std::shared_ptr<OrvEffect> copy() const;
    std::shared_ptr<OrvEffect> copyWithNewIdentifier() const;
    std::shared_ptr<OrvChainedEffect> copyEffect() const override { return copy(); }
    bool isEqual(const OrvEffect& other) const;
    bool isEqualToEffect(const OrvChainedEffect& other) const override;
    std::size_t hash() const;

    // --- Effect menus (model data a window shows)
    using EffectsByManufacturer = QMap<QString, QList<std::shared_ptr<OrvEffect>>>;
    static EffectsByManufacturer allEffectsOnThisMachineByManufacturer(std::shared_ptr<OrvLv2World> world = nullptr);
    // A collaboration client lists only the effects the primary has too.
    static EffectsByManufacturer allEffectsOnThisMachineAndOnPrimaryByManufacturer(
        const std::optional<EffectsByManufacturer>& primary, bool isPrimary = false,
        std::shared_ptr<OrvLv2World> world = nullptr);
    struct MenuItem {
        QString title;
        bool hasAction = false;
        int tag = 0;
        std::shared_ptr<OrvEffect> effect;  // what the item stands for
        QList<MenuItem> submenu;
    };
    struct Menu {
        QString title;
        QList<MenuItem> items;
    };
    static Menu menuOfAllEffectsByManufacturer(int tag, const EffectsByManufacturer& effects);

    struct Runtime;

private:
    struct Port;
    void setUpPorts();
    std::unique_ptr<Runtime> makeRuntime(double sampleRate);
    void swapRuntime(std::unique_ptr<Runtime> runtime);
    // The control inputs' symbols with their port indexes.
    std::vector<std::pair<QString, std::size_t>> controlInputs() const;
    // The state text of the live instance (the instance's state and the port values).
    QString snapshot(const QString& label = QString()) const;
    // Applies a parsed state: port values now, the plug-in's own state into a fresh
    // instance that replaces the running one.
    bool applyState(const QString& text, const char* stateUri, OrvError* error);
    Runtime* ensureInstance();
    int portIndexForParameter(std::uint32_t parameterID) const;
    void notifyProperty(std::uint32_t propertyID);
    void notifyParameter(std::uint32_t parameterID);
    bool formatIsAcceptable(const OrvAudioStreamDescription& format, std::uint32_t ports) const;
    static std::int32_t renderEntry(void* target, std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                                    std::uint32_t bus, std::uint32_t frames, AudioBufferList* data);
    void initFromArchive();

    std::shared_ptr<OrvLv2World> m_world;
    const struct LilvPluginImpl* m_plugin = nullptr;
    std::vector<Port> m_ports;
    std::vector<float> m_controlValues;  // per port index, main thread
    std::uint32_t m_audioInputs = 0;
    std::uint32_t m_audioOutputs = 0;
    int m_latencyPort = -1;
    int m_enabledPort = -1;

    std::unique_ptr<Runtime> m_runtime;
    std::atomic<Runtime*> m_live{nullptr};
    std::atomic<int> m_rendering{0};
    std::atomic<bool> m_applicationIsTerminating{false};

    std::vector<OrvEffectRenderMapEntry> m_renderMap;
    OrvRenderMethod m_input = nullptr;
    void* m_inputUserData = nullptr;

    mutable std::mutex m_mutex;  // the strings and the stored state, read from any thread
    QString m_identifier;
    QString m_frameIdentifier;
    QString m_manufacturer;
    QString m_name;
    QString m_displayName;
    QString m_v4LegacyUniqueIDofCopySource;
    mutable QVariantMap m_state;
    QString m_currentPresetName;
    QString m_titlePrefixForEditor;

    std::optional<OrvAudioComponentDescription> m_componentDescription;
    bool m_componentIsMissing = false;
    std::atomic<bool> m_bypassEffect{false};
    bool m_isInitialized = false;
    bool m_settingsInitialized = false;
    bool m_enableNotifications = false;
    const void* m_owner = nullptr;
    QByteArray m_channelInfoData;
    OrvAudioStreamDescription m_inputFormat;
    OrvAudioStreamDescription m_outputFormat;
    std::unique_ptr<OrvEffectEditorHandle> m_editor;
    QList<std::pair<OrvEffectObserver*, std::uint32_t>> m_propertyObservers;
    QList<OrvEffectObserver*> m_parameterObservers;
};
