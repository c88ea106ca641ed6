#pragma once

#include "AudioCueRenderFixture.h"

#include "fade/cue/FadeCue.h"
#include "fade/FadeTimeSource.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "state/StateChange.h"
#include "state/StateChangeSubscriber.h"
#include "state/StateCollection.h"
#include "state/StateTransaction.h"
#include "CueTestSupport.h"

namespace fadecuetest {

// A fade cue read back from archive data, with the classes a workspace allows.
inline std::shared_ptr<FadeCue> decoded(const QByteArray& data)
{
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, nullptr);
    if (!unarchiver) {
        return nullptr;
    }
    QSet<QString> classes = Cue::decodingClasses();
    classes.insert(FadeCue::archiveClassName());
    classes.unite(FadeCue::fadeDecodingClasses());
    const QVariant root = unarchiver->decodeRootObjectOfClasses(classes);
    EXPECT_FALSE(unarchiver->hasError()) << (unarchiver->error() ? unarchiver->error()->description().toStdString() : std::string());
    return orvObjectCast<FadeCue>(root);
}

inline std::shared_ptr<FadeCue> roundTrip(const FadeCue& cue)
{
    bool ok = false;
    const QByteArray data = OrvKeyedArchiver::archivedData(
        QVariant::fromValue(OrvCodingPtr(std::const_pointer_cast<Cue>(cue.shared_from_this()))), &ok);
    EXPECT_TRUE(ok);
    return decoded(data);
}

// The keys a cue records in its workspace's "cues" collection from the moment this is
// made: the cue takes the ID and joins the collection, which must exist.
class RecordedKeys : public StateChangeSubscriber {
public:
    static std::shared_ptr<RecordedKeys> attach(Cue& cue, CueWorkspace& workspace, const QString& uniqueID = QStringLiteral("F1"))
    {
        cue.setUniqueID(uniqueID);
        const StateCollectionPtr collection = workspace.getOrCreateStateCollectionNamed(QStringLiteral("cues"));
        collection->addStateForObject(&cue);
        cue.setWorkspace(&workspace);
        auto recorded = std::make_shared<RecordedKeys>();
        collection->subscribe(recorded);
        return recorded;
    }
    QString name() const override { return QStringLiteral("recorded keys"); }
    void collection(StateCollection*, const StateTransactionPtr& transaction) override
    {
        for (const StateChangePtr& change : transaction->changes()) {
            keys.insert(change->changeKey());
        }
    }
    QSet<QString> keys;
};

// Output settings that also give the workspace's level scale.
class ScaledSettings : public audiocuetest::FakeSettings {
public:
    OrvAudioUtilitiesPtr audioUtilities() const override { return utilities; }
    OrvAudioUtilitiesPtr utilities = std::make_shared<OrvAudioUtilities>();
};

// Audio cues playing on the offline device and fade cues on them, all fades on one
// manual clock, so a test moves the fade to a time and then renders what it wrote.
class FadeCueFixture : public audiocuetest::AudioCueRenderFixture {
protected:
    void SetUp() override
    {
        AudioCueRenderFixture::SetUp();
        registerFadeCueClasses();
        auto scaled = std::make_shared<ScaledSettings>();
        scaled->patches = settings->patches;
        settings = scaled;
        scale = scaled->utilities;
    }
    void TearDown() override
    {
        fadeCues.clear();
        AudioCueRenderFixture::TearDown();
    }

    std::shared_ptr<FadeCue> fadeCueOn(const CuePtr& target)
    {
        auto cue = Cue::create<FadeCue>();
        cue->setWorkspace(&workspace);
        cue->setFadeTimeSource(clock);
        cue->setCueTarget(target);
        fadeCues.push_back(cue);
        return cue;
    }
    // A level cell to fade to, live.
    static FadeValueEntry cellTo(std::uint64_t row, std::uint64_t column, double level)
    {
        FadeValueEntry cell(row, column);
        cell.setEndValue(level);
        cell.setLive(true);
        return cell;
    }
    TimelineTime now() const { return TimelineTime({}, 0.0, clock->now(), {}); }

    std::shared_ptr<FadeManualTimeSource> clock = std::make_shared<FadeManualTimeSource>();
    OrvAudioUtilitiesPtr scale;
    std::vector<std::shared_ptr<FadeCue>> fadeCues;
};

}  // namespace fadecuetest
