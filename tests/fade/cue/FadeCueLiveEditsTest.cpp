// Live edits a collaborator sends while dragging, on a fade cue whose target is an audio
// cue: applied at once, announced to the widgets where they have one, and kept out of
// the recorded state that the collaborator's final value reaches on its own.
#include "FadeCueTestSupport.h"

#include "audio/spatial/AudioObjectActiveState.h"

#include <array>
#include <cmath>
#include <functional>
#include <limits>

using namespace fadecuetest;

namespace {

// Most edits consist of a single key, so this builds the map for one.
QVariantMap edit(const char* key, const QVariant& value) { return {{QString::fromLatin1(key), value}}; }

}  // namespace

// Sets up a fade cue on an audio target with one audio object, and collects everything the cue
// gives away about an edit: the keys it records and the notifications it posts to widgets.
class FadeCueLiveEdits : public FadeCueFixture {
protected:
    void SetUp() override
    {
        FadeCueFixture::SetUp();
        target = cueInWorkspace();
        auto objects = std::make_shared<AudioObjectCollection>();
        objects->addAudioObject(OrvAudioObject::create(QStringLiteral("A"), QPointF(0.0, 0.0), 10.0));
        target->setAudioObjectCollection(objects);
        // The ID is taken from the created object, since the level edits address objects by ID and
        // not by name.
        objectID = objects->audioObjectAtIndex(0)->uniqueID();
        cue = Cue::create<FadeCue>();
        recorded = RecordedKeys::attach(*cue, workspace);
        cue->setCueTarget(target);
        // Setting the target may record keys of its own; they are dropped so that each test sees
        // only what its edits cause.
        recorded->keys.clear();
        // Only these two names are observed, with no filter on the sender, so a notification from
        // a wrong object would be collected too.
        for (const char* name : {"TovraUpdateFadeCueLevelWidgets", "TovraUpdateCueObjectWidgets"}) {
            observers.push_back(OrvNotificationCenter::defaultCenter().addObserver(QString::fromLatin1(name), nullptr,
                                                                                     [this](const OrvNotification& n) { posted.push_back(n); }));
        }
    }
    void TearDown() override
    {
        // The observers go first, so nothing posted during the rest of the teardown is added to
        // the list.
        observers.clear();
        // The lookup is shared by the whole process. Left set, it would switch live preview on for
        // later tests.
        FadeCueLivePreviewLookup::set({});
        // Released before the base fixture takes down what the cue was using.
        cue.reset();
        FadeCueFixture::TearDown();
    }
    // What the cue holds, in one comparable text, to show an edit changed nothing.
    QString snapshot() const
    {
        QStringList parts;
        for (const auto& [index, cell] : cue->fade()->entries()) {
            (void)index;
            parts.append(QStringLiteral("%1,%2=%3").arg(cell.row()).arg(cell.column()).arg(cell.endValue()));
        }
        // One level per object, the one at row 0 and column 0, stands for the object in the text.
        // The number of objects is added below, so a newly created one shows as well.
        for (auto it = cue->theAudioObjectLevels().cbegin(); it != cue->theAudioObjectLevels().cend(); ++it) {
            parts.append(it.key() + QStringLiteral(":") + QString::number(it.value()->initialLevelEntryAtRow(0, 0).level()));
        }
        for (const double value : {double(cue->doOpacity()), double(cue->opacity()), double(cue->doTranslation()), cue->translationX(),
                                   cue->translationY(), double(cue->doScale()), cue->scaleX(), cue->scaleY(), double(cue->doRotation()),
                                   cue->rotation(), double(cue->theAudioObjectLevels().size())}) {
            parts.append(QString::number(value));
        }
        for (const float value : cue->rawQuaternion()) {
            parts.append(QString::number(value));
        }
        return parts.join(QLatin1Char(';'));
    }

    std::shared_ptr<AudioCue> target;
    QString objectID;
    std::shared_ptr<FadeCue> cue;
    std::shared_ptr<RecordedKeys> recorded;
    std::vector<OrvNotificationObserver> observers;
    std::vector<OrvNotification> posted;
};

TEST_F(FadeCueLiveEdits, EachEditChangesItsValueTellsItsWidgetsAndRecordsNoneOfItsSuspendedKeys)
{
    // Each case names an edit, the change it must cause and the traces it may leave. A new kind of
    // edit can be added as one more row.
    struct Case {
        const char* what;
        QVariantMap state;
        std::function<bool(const FadeCue&)> changed;
        const char* notification;  // none for edits without widgets to tell
        QStringList unrecorded;
    };
    const auto near = [](double a, double b) { return std::abs(a - b) < 1e-4; };
    const std::vector<Case> cases{
        {"fade level",
         edit("fadeLevel", QVariantMap{{QStringLiteral("row"), 0}, {QStringLiteral("column"), 2}, {QStringLiteral("level"), 0.25}}),
         [](const FadeCue& c) { return c.fade()->fadeValueEntryAtRow(0, 2).endValue() == 0.25; }, "TovraUpdateFadeCueLevelWidgets", {}},
        {"object level",
         edit("objectLevel", QVariantMap{{QStringLiteral("row"), 1}, {QStringLiteral("objectID"), objectID}, {QStringLiteral("level"), 0.5}}),
         [this](const FadeCue& c) {
             // An object level is kept in two places, the initial levels of the object and the
             // cell of its fade. Both have to change, or what is shown and what is faded would
             // differ.
             return c.theAudioObjectLevels().value(objectID)->initialLevelEntryAtRow(1, 0).level() == 0.5F &&
                    c.theAudioObjectLevelsFades().value(objectID)->fadeValueEntryAtRow(1, 0).endValue() == 0.5;
         },
         "TovraUpdateCueObjectWidgets", {}},
        {"opacity", edit("opacity", 0.4), [&](const FadeCue& c) { return c.doOpacity() && near(c.opacity(), 0.4); }, nullptr,
         {QStringLiteral("doOpacity"), QStringLiteral("opacity")}},
        {"translation x", edit("translationX", 12.0), [](const FadeCue& c) { return c.doTranslation() && c.translationX() == 12.0; }, nullptr,
         {QStringLiteral("doTranslation"), QStringLiteral("translationX")}},
        {"translation y", edit("translationY", -3.0), [](const FadeCue& c) { return c.doTranslation() && c.translationY() == -3.0; }, nullptr,
         {QStringLiteral("doTranslation"), QStringLiteral("translationY")}},
        {"scale x", edit("scaleX", 2.0), [](const FadeCue& c) { return c.doScale() && c.scaleX() == 2.0; }, nullptr,
         {QStringLiteral("doScale"), QStringLiteral("scaleX")}},
        {"scale y", edit("scaleY", 0.5), [](const FadeCue& c) { return c.doScale() && c.scaleY() == 0.5; }, nullptr,
         {QStringLiteral("doScale"), QStringLiteral("scaleY")}},
        // 90 degrees about z alone: the y and x deltas are missing and count nothing.
        {"rotation deltas", edit("deltaZ", 90.0),
         [&](const FadeCue& c) {
             const auto q = c.rawQuaternion();
             // Signs are ignored because a quaternion and its negative describe the same rotation.
             // Half of 90 degrees gives sine and cosine alike, the root of 0.5.
             return c.doRotation() && near(q[0], 0.0) && near(q[1], 0.0) && near(std::abs(q[2]), std::sqrt(0.5)) && near(std::abs(q[3]), std::sqrt(0.5));
         },
         nullptr, {QStringLiteral("doRotation"), QStringLiteral("quaternion")}},
        {"rotation", edit("rotation", 45.0), [](const FadeCue& c) { return c.doRotation() && c.rotation() == 45.0; }, nullptr,
         {QStringLiteral("doRotation"), QStringLiteral("quaternion"), QStringLiteral("rotation")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Returns the cue to its defaults, so that no case passes on what an earlier one switched
        // on. The target is set again afterwards.
        cue->initDefaults();
        cue->setCueTarget(target);
        // Cleared after the reset and the new target, as both may leave keys or notifications that
        // do not belong to the edit.
        recorded->keys.clear();
        posted.clear();
        cue->updateWithTransitionalState(c.state);
        EXPECT_TRUE(c.changed(*cue));
        if (c.notification != nullptr) {
            // Exactly one notification is expected; the assertion also protects the calls to
            // front() below.
            ASSERT_EQ(posted.size(), 1U);
            EXPECT_EQ(posted.front().name, QString::fromLatin1(c.notification));
            // The sender is compared as a Cue pointer, since a pointer to the derived class need
            // not hold the same address.
            EXPECT_EQ(posted.front().object, static_cast<const Cue*>(cue.get()));
            // The widgets receive the edit itself, so they can update the one cell concerned
            // without reading the whole cue.
            EXPECT_EQ(posted.front().userInfo, c.state);
        } else {
            EXPECT_TRUE(posted.empty());
        }
        for (const QString& key : c.unrecorded) {
            EXPECT_FALSE(recorded->keys.contains(key)) << key.toStdString();
        }
    }
}

TEST_F(FadeCueLiveEdits, RecordingResumesAfterTheEdit)
{
    cue->updateWithTransitionalState(edit("opacity", 0.3));
    EXPECT_FALSE(recorded->keys.contains(QStringLiteral("opacity")));
    // The suspension must end with the edit. If it lasted, this ordinary change would be lost to
    // the recorded state.
    cue->setOpacity(0.9);
    EXPECT_TRUE(recorded->keys.contains(QStringLiteral("opacity")));
}

TEST_F(FadeCueLiveEdits, TheFirstKnownKeyDecides)
{
    // The map sorts its keys, so the order written here has no effect. One edit applies one
    // quantity, and the other known keys are passed over.
    cue->updateWithTransitionalState({{QStringLiteral("rotation"), 30.0}, {QStringLiteral("opacity"), 0.5}, {QStringLiteral("scaleX"), 3.0}});
    EXPECT_TRUE(cue->doOpacity());
    EXPECT_FALSE(cue->doScale());
    EXPECT_FALSE(cue->doRotation());
    // A refused first key does not hand the edit on to the next.
    cue->updateWithTransitionalState({{QStringLiteral("translationX"), QStringLiteral("far")}, {QStringLiteral("rotation"), 30.0}});
    // The map would list rotation before translationX, yet rotation is not applied. So the cue
    // looks for keys in an order of its own, and stops at the first one present even if its value
    // is refused.
    EXPECT_FALSE(cue->doTranslation());
    EXPECT_FALSE(cue->doRotation());
}

TEST_F(FadeCueLiveEdits, MissingOrMistypedFieldsAndAbsentCellsOrObjectsChangeNothing)
{
    // A valid edit from which the cases are made by removing or replacing one field, so that each
    // refusal has one cause.
    const QVariantMap level{{QStringLiteral("row"), 0}, {QStringLiteral("column"), 1}, {QStringLiteral("level"), 0.5}};
    // Both helpers take the map by value and return the changed copy, leaving the valid one intact
    // for the next case.
    const auto without = [](QVariantMap map, const char* key) {
        map.remove(QString::fromLatin1(key));
        return map;
    };
    const auto with = [](QVariantMap map, const char* key, const QVariant& value) {
        map.insert(QString::fromLatin1(key), value);
        return map;
    };
    const QVariantMap object{{QStringLiteral("row"), 0}, {QStringLiteral("objectID"), objectID}, {QStringLiteral("level"), 0.5}};
    // The cases cover wrong containers, missing fields, values of the wrong type, numbers that are
    // not finite or not whole, and cells, objects or effects that do not exist. A refused edit
    // must not be applied in part: the good delta beside a mistyped one has no effect either.
    const std::vector<std::pair<const char*, QVariantMap>> cases{
        {"fade level not a dictionary", edit("fadeLevel", 0.5)},
        {"fade level without a row", edit("fadeLevel", without(level, "row"))},
        {"fade level without a level", edit("fadeLevel", without(level, "level"))},
        {"fade level of text", edit("fadeLevel", with(level, "level", QStringLiteral("loud")))},
        {"fade level beyond the matrix", edit("fadeLevel", with(level, "column", 5000))},
        {"fade level at a negative row", edit("fadeLevel", with(level, "row", -1))},
        {"fade level at a fractional column", edit("fadeLevel", with(level, "column", 1.5))},
        {"fade level of no number", edit("fadeLevel", with(level, "level", std::nan("")))},
        {"object level of an unknown object", edit("objectLevel", with(object, "objectID", QStringLiteral("gone")))},
        {"object level with a number for an ID", edit("objectLevel", with(object, "objectID", 7))},
        {"object level without a level", edit("objectLevel", without(object, "level"))},
        {"object level as a list", edit("objectLevel", QVariantList{object})},
        {"opacity of text", edit("opacity", QStringLiteral("half"))},
        {"opacity of none", edit("opacity", QVariant())},
        {"scale of a dictionary", edit("scaleY", QVariantMap{})},
        {"infinite translation", edit("translationY", std::numeric_limits<double>::infinity())},
        {"a mistyped delta with a good one", {{QStringLiteral("deltaX"), 10.0}, {QStringLiteral("deltaY"), QStringLiteral("up")}}},
        {"rotation of a list", edit("rotation", QVariantList{1, 2})},
        {"video effect on a target without video effects",
         {{QStringLiteral("effectID"), 1}, {QStringLiteral("effectKey"), QStringLiteral("brightness")}, {QStringLiteral("effectValue"), 0.5}}},
        {"audio effect not a dictionary", edit("audioEffect", QStringLiteral("gain"))},
        {"audio effect the target lacks",
         edit("audioEffect", QVariantMap{{QStringLiteral("effectID"), QStringLiteral("none")}, {QStringLiteral("parameterKey"), 0},
                                         {QStringLiteral("parameterValue"), 1.0}})},
        {"object collection not a list", edit("audioObjectCollection", QStringLiteral("spread"))},
        {"object collection of odd elements", edit("audioObjectCollection", QVariantList{1, QStringLiteral("x"), QVariantMap{}})},
        {"nothing known", edit("colour", 3)},
    };
    // Taken once for all cases. Every edit must leave the cue as it was at the start, so small
    // changes cannot add up unseen.
    const QString before = snapshot();
    for (const auto& [what, state] : cases) {
        cue->updateWithTransitionalState(state);
        EXPECT_EQ(snapshot(), before) << what;
    }
    // A refused edit is silent as well: widgets told of it would show a value the cue does not
    // hold.
    EXPECT_TRUE(posted.empty());
    EXPECT_TRUE(recorded->keys.isEmpty()) << recorded->keys.values().join(QLatin1Char(' ')).toStdString();
    // Looking up an unknown ID must not create an entry for it.
    EXPECT_FALSE(cue->theAudioObjectLevels().contains(QStringLiteral("gone")));
}

TEST_F(FadeCueLiveEdits, DraggedSpreadsArePreviewedOnTheTargetOnlyWithLivePreview)
{
    ASSERT_TRUE(wav(QStringLiteral("spread.wav"), 4.0));
    target->setFileTarget(OrvAlias::aliasWithPath(path(QStringLiteral("spread.wav"))));
    // The audio has to be loaded before the object's active state is requested below.
    ASSERT_TRUE(loadAndWait(*target));
    const AudioObjectActiveStatePtr state = target->activeStateForObjectID(objectID);
    ASSERT_TRUE(state);
    // Kept to show that the first drag changes nothing, whatever the spread was at the start.
    const double spread = state->spread();
    // The second element names an object the target does not have. It has to be skipped without
    // spoiling the first.
    const QVariantMap drag = edit("audioObjectCollection",
                                  QVariantList{QVariantMap{{QStringLiteral("uniqueID"), objectID}, {QStringLiteral("spread"), 60.0}},
                                               QVariantMap{{QStringLiteral("uniqueID"), QStringLiteral("gone")}, {QStringLiteral("spread"), 5.0}}});
    // No lookup is set yet, so live preview counts as off and the target keeps its spread.
    cue->updateWithTransitionalState(drag);
    EXPECT_EQ(state->spread(), spread);

    // The lookup decides for each workspace; this one agrees for any, and the same drag now
    // reaches the target.
    FadeCueLivePreviewLookup::set([](const CueWorkspace&) { return true; });
    cue->updateWithTransitionalState(drag);
    EXPECT_EQ(state->spread(), 60.0);
    // The preview acts on the target's active state alone, so the cue has nothing to record.
    EXPECT_TRUE(recorded->keys.isEmpty());
    // Stops the loaded audio before the fixture is taken down.
    target->audio()->hardStop();
}
