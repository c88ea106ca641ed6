#pragma once

#include <QHash>
#include <QString>

#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The installed plug-ins: one lilv world, loaded once off the render thread, with the
// host features every instance gets (URID map and unmap, options, bounded block length,
// log, worker scheduling, state paths, default state loading).
class OrvLv2World {
public:
    // The most frames one render call hands a plug-in.
    static constexpr std::uint32_t maxBlockLength = 8192;

    // Loads every bundle on the search path; an empty path means lilv's own (LV2_PATH or
    // the system folders).
    explicit OrvLv2World(const QString& searchPath = QString());
    ~OrvLv2World();
    OrvLv2World(const OrvLv2World&) = delete;
    OrvLv2World& operator=(const OrvLv2World&) = delete;

    // The world of this process, loaded on first use.
    static std::shared_ptr<OrvLv2World> shared();
    // Tests load plug-ins from folders of their own: the next shared() loads this path.
    // Effects made before keep the world they were made with.
    static void setSharedSearchPath(const QString& searchPath);

    LilvWorld* world() const { return m_world; }
    // The installed plug-in with that URI, or null.
    const LilvPlugin* pluginForUri(const QString& uri) const;
    std::vector<const LilvPlugin*> allPlugins() const;
    // Whether an instance of the plug-in can be made here: it is valid, needs only the
    // features this host offers, and its library loads (found once, then remembered).
    bool pluginLoads(const LilvPlugin* plugin);

    // Whether state text is whole, well-formed Turtle naming one state of a plug-in, with
    // a symbol for every port value: lilv itself is not safe on anything less.
    static bool stateTextIsSound(const QByteArray& text, QString* reason);

    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID urid) const;
    LV2_URID_Map* mapFeature() { return &m_mapFeature; }
    LV2_URID_Unmap* unmapFeature() { return &m_unmapFeature; }
    // Null-terminated, for instantiation and state calls.
    const LV2_Feature* const* features() const { return m_featureList.data(); }

    // Nodes used throughout.
    struct Nodes {
        LilvNode* audioPort = nullptr;
        LilvNode* controlPort = nullptr;
        LilvNode* inputPort = nullptr;
        LilvNode* outputPort = nullptr;
        LilvNode* atomPort = nullptr;
        LilvNode* eventPort = nullptr;
        LilvNode* midiEvent = nullptr;
        LilvNode* atomSupports = nullptr;
        LilvNode* reportsLatency = nullptr;
        LilvNode* latencyDesignation = nullptr;
        LilvNode* enabledDesignation = nullptr;
        LilvNode* designation = nullptr;
        LilvNode* instrumentClass = nullptr;
        LilvNode* generatorClass = nullptr;
        LilvNode* oscillatorClass = nullptr;
        LilvNode* preset = nullptr;
        LilvNode* rdfsLabel = nullptr;
        LilvNode* connectionOptional = nullptr;
    };
    const Nodes& nodes() const { return m_nodes; }

private:
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri);
    static const char* unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid);

    LilvWorld* m_world = nullptr;
    Nodes m_nodes;

    mutable std::mutex m_uridMutex;
    std::unordered_map<std::string, LV2_URID> m_uris;
    std::vector<std::unique_ptr<std::string>> m_uridNames;  // index = URID - 1

    std::mutex m_loadsMutex;
    QHash<QString, bool> m_loads;

    LV2_URID_Map m_mapFeature{};
    LV2_URID_Unmap m_unmapFeature{};
    std::int32_t m_minBlock = 1;
    std::int32_t m_maxBlock = maxBlockLength;
    std::int32_t m_nominalBlock = 512;
    std::vector<LV2_Options_Option> m_options;
    struct FeatureData;
    std::unique_ptr<FeatureData> m_featureData;
    std::vector<LV2_Feature> m_featureStorage;
    std::vector<const LV2_Feature*> m_featureList;
    std::vector<std::string> m_supportedFeatures;
};
