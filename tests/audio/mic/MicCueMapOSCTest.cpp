// A mic cue's audio map over OSC, in process: chosen by name, number and ID, and the
// addresses below "audioMap" handed to the map itself.
#include "MicCueTestSupport.h"
#include "AudioMapTestSupport.h"

#include "remote/RemoteAccess.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethodParams.h"
#include "remote/TovraOSCResult.h"
#include "remote/TovraOSCWorkspace.h"

namespace {

using namespace mictest;

// Stands for the workspace a request is made on. It accepts remote connections and gives the full
// access mask whatever the passcode, so the refusals below come from the address or the value
// sent, not from access rights.
class OpenWorkspace : public TovraOSCWorkspace {
public:
    QString uniqueID() const override { return QStringLiteral("W1"); }
    bool allowsRemoteOSCConnections() const override { return true; }
    std::optional<RemoteAccessMask> oscAccessMaskForPasscode(const QString&) const override { return RemoteAccess::fullMask; }
};

// A map with an ID and a name and nothing to play: its object collection and states are empty and
// its algorithm is null. That is enough for choosing a map and for answering its own address.
class NamedMap : public AudioMap {
public:
    NamedMap(QString uniqueID, QString name) : m_uniqueID(std::move(uniqueID)), m_name(std::move(name)) {}
    QString uniqueID() const override { return m_uniqueID; }
    QString name() const override { return m_name; }
    AudioObjectCollectionPtr audioObjects() const override { return std::make_shared<AudioObjectCollection>(); }
    AudioObjectStates audioObjectStates() const override { return {}; }
    std::shared_ptr<AudioLevelsAlgorithm> algorithm() const override { return nullptr; }

private:
    QString m_uniqueID;
    QString m_name;
};

// "Foyer" then "Stage".
class TwoMaps : public ListedAudioMaps {
public:
    // The order sets the map numbers, which count from 1: Foyer is 1, Stage is 2, and 0 stands for
    // no map.
    QList<AudioMapPtr> audioMaps() const override { return {foyer, stage}; }
    AudioMapPtr foyer = std::make_shared<NamedMap>(QStringLiteral("MAP0"), QStringLiteral("Foyer"));
    AudioMapPtr stage = std::make_shared<NamedMap>(QStringLiteral("MAP"), QStringLiteral("Stage"));
};

class MicCueMapOSC : public MicCueFixture {
protected:
    void SetUp() override
    {
        MicCueFixture::SetUp();
        // The lookup is static and outlives a single test, while the lambda holds this fixture. It
        // answers for the fixture's own workspace and gives null for another one.
        AudioMapSettingsLookup::set([this](const CueWorkspace& w) -> AudioMapSettingsPtr { return &w == workspace.get() ? maps : nullptr; });
        cue = micCue();
    }
    void TearDown() override
    {
        // The cue goes while the lookup and the base fixture still stand. The lookup must then be
        // cleared before the fixture is destroyed, or its lambda would keep a dangling pointer.
        cue.reset();
        AudioMapSettingsLookup::set(nullptr);
        MicCueFixture::TearDown();
    }
    // The request's first answer; "error" when it failed, none when nothing answered.
    std::optional<QVariant> send(const QString& address, const QVariantList& args = {})
    {
        TovraOSCMethodParams params;
        // Each slash starts a new part, so "audioMap/uniqueID" arrives as two parts and
        // "audioMapName" as one.
        params.setAddressParts(address.split(u'/'));
        params.setArgs(args);
        params.setWorkspace(&served);
        const QList<TovraOSCActorPtr> actors = TovraOSCActor::oscActorsFromTarget(std::static_pointer_cast<TovraOSCHandler>(std::static_pointer_cast<Cue>(cue)), params);
        if (actors.isEmpty()) {
            return std::nullopt;
        }
        const std::optional<TovraOSCResult> result = actors.first()->result();
        // A failure is folded into the plain text "error", so a value that reads "error" could not
        // be told from one.
        if (!result || result->status() != TovraOSCReplyStatus::OK) {
            return QVariant(QStringLiteral("error"));
        }
        return result->data();
    }
    bool set(const QString& address, const QVariant& value)
    {
        // No answer at all counts as a failure here too, not only an answer of "error".
        const std::optional<QVariant> answer = send(address, {value});
        return answer && *answer != QVariant(QStringLiteral("error"));
    }

    std::shared_ptr<TwoMaps> maps = std::make_shared<TwoMaps>();
    std::shared_ptr<MicCue> cue;
    OpenWorkspace served;
};

TEST_F(MicCueMapOSC, TheMapIsChosenByNameNumberAndIDAndNoneMeansNoMap)
{
    // The same empty choice reads differently at each address: "none" as the name, 0 as the number
    // and an empty string as the ID.
    EXPECT_EQ(send(QStringLiteral("audioMapName")), QVariant(QStringLiteral("none")));
    EXPECT_EQ(send(QStringLiteral("audioMapNumber")), QVariant(qint64(0)));
    EXPECT_EQ(send(QStringLiteral("audioMapID")), QVariant(QString()));

    EXPECT_TRUE(set(QStringLiteral("audioMapName"), QStringLiteral("Stage")));
    EXPECT_EQ(cue->audioMapID(), QStringLiteral("MAP"));
    EXPECT_EQ(send(QStringLiteral("audioMapNumber")), QVariant(qint64(2)));
    // Stage is number 2 at this point, and the "-" address with 1 lands on number 1, Foyer.
    EXPECT_TRUE(set(QStringLiteral("audioMapNumber/-"), 1));
    EXPECT_EQ(send(QStringLiteral("audioMapName")), QVariant(QStringLiteral("Foyer")));
    // Numbers outside the list and unknown names or IDs change nothing.
    EXPECT_FALSE(set(QStringLiteral("audioMapNumber"), 3));
    EXPECT_FALSE(set(QStringLiteral("audioMapName"), QStringLiteral("Hall")));
    EXPECT_FALSE(set(QStringLiteral("audioMapID"), QStringLiteral("nope")));
    // The name address refuses a number, even though 2 would be a valid map number.
    EXPECT_FALSE(set(QStringLiteral("audioMapName"), 2));
    // Still Foyer, so none of the four refused requests cleared or moved the choice.
    EXPECT_EQ(cue->audioMapID(), QStringLiteral("MAP0"));
    EXPECT_TRUE(set(QStringLiteral("audioMapID"), QStringLiteral("MAP")));
    EXPECT_EQ(send(QStringLiteral("audioMapID")), QVariant(QStringLiteral("MAP")));
    // Zero is accepted, unlike 3, and clears the choice. Stage is chosen again afterwards so that
    // "none" has something to clear as well.
    EXPECT_TRUE(set(QStringLiteral("audioMapNumber"), 0));
    EXPECT_EQ(cue->audioMapID(), QString());
    EXPECT_TRUE(set(QStringLiteral("audioMapID"), QStringLiteral("MAP")));
    EXPECT_TRUE(set(QStringLiteral("audioMapName"), QStringLiteral("none")));
    EXPECT_EQ(cue->audioMapID(), QString());
}

TEST_F(MicCueMapOSC, AddressesBelowAudioMapAreTheMapsOwnAndTheArchiveKeepsTheChoice)
{
    // Without a map nothing answers.
    EXPECT_FALSE(send(QStringLiteral("audioMap/uniqueID")).has_value());
    cue->setAudioMapID(QStringLiteral("MAP"));
    // The part after "audioMap" is answered by the chosen map, so the ID returned is the map's and
    // not the cue's.
    EXPECT_EQ(send(QStringLiteral("audioMap/uniqueID")), QVariant(QStringLiteral("MAP")));
    const auto read = archivedAndRead(cue);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->audioMapID(), QStringLiteral("MAP"));
}

}  // namespace
