// Doubles of the spatial model for the object tests of audio and mic cues: a map with a
// level algorithm that sends each object to the cue output its x names, and an
// object-state coordinator that records what it is asked.
#pragma once

#include "audio/engine/SNQMatrix.h"
#include "audio/spatial/AudioMap.h"

#include <QSet>
#include <QStringList>

#include <vector>

namespace objectmaptest {

// Sends each object row to the cue output its position's x names, at full gain.
class RoutingAlgorithm : public AudioLevelsAlgorithm {
public:
    void updateMatrix(Sondrel& mixer, std::uint32_t row, QPointF location, double spread, const QVariantList&, const QVariantList&) override
    {
        rows.push_back(row);
        spreads.push_back(spread);
        const std::size_t outputs = SNQMatrixGetOutputChannelCount(mixer.matrix());
        for (std::size_t o = 0; o < outputs; ++o) {
            SNQMatrixSetCrosspoint(mixer.matrix(), row, o, 0, o == std::size_t(location.x()) ? 1.0F : 0.0F);
        }
        SNQMatrixAdvanceSettings(mixer.matrix());
    }
    std::vector<std::uint32_t> rows;
    std::vector<double> spreads;
};

class TestMap : public AudioMap {
public:
    QString uniqueID() const override { return QStringLiteral("MAP"); }
    AudioObjectCollectionPtr audioObjects() const override { return objects; }
    AudioObjectStates audioObjectStates() const override { return states; }
    std::shared_ptr<AudioLevelsAlgorithm> algorithm() const override { return levels; }

    AudioObjectCollectionPtr objects = std::make_shared<AudioObjectCollection>();
    AudioObjectStates states;
    std::shared_ptr<RoutingAlgorithm> levels = std::make_shared<RoutingAlgorithm>();
};

class TestCoordinator : public AudioObjectActiveStateCoordinator {
public:
    bool beginTransaction(const QString& description, int tag) override
    {
        begun.append(QStringLiteral("%1/%2").arg(description).arg(tag));
        return true;
    }
    void endTransaction(bool flag) override { ended += flag ? 1 : 0; }
    void startTrackingActiveState(const AudioObjectActiveStatePtr& state) override { tracked.insert(state.get()); }
    void stopTrackingActiveState(const AudioObjectActiveStatePtr& state) override { tracked.remove(state.get()); }

    QStringList begun;
    int ended = 0;
    QSet<const AudioObjectActiveState*> tracked;
};

class TestMapSettings : public AudioMapSettings {
public:
    AudioMapPtr audioMapWithUniqueID(const QString& uniqueID) const override { return map && map->uniqueID() == uniqueID ? map : nullptr; }
    std::shared_ptr<AudioObjectActiveStateCoordinator> objectActiveStateCoordinator() const override { return coordinator; }

    std::shared_ptr<TestMap> map = std::make_shared<TestMap>();
    std::shared_ptr<TestCoordinator> coordinator = std::make_shared<TestCoordinator>();
};

inline AudioObjectCollectionPtr collection(const QStringList& ids)
{
    auto objects = std::make_shared<AudioObjectCollection>();
    for (qsizetype i = 0; i < ids.size(); ++i) {
        objects->addAudioObject(std::make_shared<OrvAudioObject>(ids.at(i), ids.at(i), QPointF(double(i), 0.0), 1.0));
    }
    return objects;
}

}  // namespace objectmaptest
