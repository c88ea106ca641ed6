// Fade cues on the video geometry of a target that offers a geometry state, pulled by the
// target's renderer as a video cue's sprite will pull it.
#include "FadeCueTestSupport.h"

#include "cues/CueActiveState.h"
#include "cues/CueStateEntry.h"
#include "video/cue/GeometryFadingProtocol.h"

#include <cmath>

using namespace fadecuetest;

namespace {

// The live geometry of a video cue: rows 1 to 9 in the order of the quantities.
class FakeGeometryState : public CueActiveState {
public:
    // Gives each cell its row, one more than its index, and starts every quantity at its resting
    // value. Opacity and both scales rest at 1, so a fade that leaves them alone neither hides nor
    // shrinks the picture.
    FakeGeometryState()
    {
        for (std::size_t i = 0; i < m_cells.size(); ++i) {
            m_cells.at(i).setRow(i + 1);
        }
        m_cells.at(0).setDefaultValue(1.0F);
        m_cells.at(3).setDefaultValue(1.0F);
        m_cells.at(4).setDefaultValue(1.0F);
        for (CueStateEntry& cell : m_cells) {
            // Done after the defaults are set, so that a value read before any fade is the resting
            // one.
            cell.setAbsoluteValue(cell.defaultValue());
        }
    }
    // Only column 0 and rows 1 to 9 have a key; anything else gives a null string. The range is
    // tested before 1 is subtracted, since row 0 would otherwise wrap around.
    QString keyForRow(std::uint64_t row, std::uint64_t column) const override
    {
        return column == 0 && row >= 1 && row <= 9 ? keys().at(qsizetype(row - 1)) : QString();
    }
    // Hands out a pointer into the array of this object, so it stays valid only as long as the
    // state lives. An unknown key gives null.
    CueStateEntry* entryForKey(const QString& key) const override
    {
        const qsizetype i = keys().indexOf(key);
        return i < 0 ? nullptr : &m_cells.at(std::size_t(i));
    }
    // The order is binding: the position in this list plus one is the row, and the position is
    // also the index into the cells. A change here has to be made in the constructor's indexes
    // too.
    QStringList keys() const override
    {
        return {QStringLiteral("opacity"),   QStringLiteral("translationX"), QStringLiteral("translationY"),
                QStringLiteral("scaleX"),    QStringLiteral("scaleY"),       QStringLiteral("rotationX"),
                QStringLiteral("rotationY"), QStringLiteral("rotationZ"),    QStringLiteral("quaternion")};
    }

private:
    // Mutable because the const lookup returns a pointer through which the fade writes values.
    mutable std::array<CueStateEntry, 9> m_cells;
};

// Stands in for a video cue by offering a geometry state and noting which fades are attached,
// without drawing anything. The tests act as the renderer and ask the attached fade for values
// themselves.
class FakeVideoCue : public Cue, public GeometryFadingProtocol {
public:
    static QString archiveClassName() { return QStringLiteral("FakeVideoCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("FakeVideoCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<FakeVideoCue>(); }
    static std::shared_ptr<FakeVideoCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<FakeVideoCue>(coder); }
    QString type() const override { return QStringLiteral("Video"); }
    bool canBeFadeCueTarget() const override { return true; }

    std::shared_ptr<CueActiveState> geometryState() const override { return state; }
    void attachFade(const std::shared_ptr<Fade>& fade) override { attached.push_back(fade); }
    void detachFade(const std::shared_ptr<Fade>& fade) override { std::erase(attached, fade); }

    // A test may reset this pointer to make the target one without geometry.
    std::shared_ptr<FakeGeometryState> state = std::make_shared<FakeGeometryState>();
    std::vector<std::shared_ptr<Fade>> attached;
};

// Connects a fade cue to a fake video target and drives it by a clock set by hand, so that results
// do not depend on how long a test takes.
class FadeCueGeometry : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The classes are registered first, before any cue is created.
        registerFadeCueClasses();
        target = Cue::create<FakeVideoCue>();
        cue = Cue::create<FadeCue>();
        // The clock is in place before the target is set and before any start, so no fade begins
        // on real time.
        cue->setFadeTimeSource(clock);
        cue->setCueTarget(target);
    }
    void TearDown() override { cue->stop(); }
    TimelineTime now() const { return TimelineTime({}, 0.0, clock->now(), {}); }
    float live(const char* key) const { return target->state->valueForKey(QString::fromLatin1(key)); }

    std::shared_ptr<FadeManualTimeSource> clock = std::make_shared<FadeManualTimeSource>();
    std::shared_ptr<FakeVideoCue> target;
    std::shared_ptr<FadeCue> cue;
};

}  // namespace

TEST_F(FadeCueGeometry, OpacityIsKeptInRangeOnlyWhenAbsolute)
{
    ASSERT_EQ(cue->geoMode(), 0);
    struct Case {
        int mode;
        double sent;
        float stored;
    };
    // Mode 0 is absolute and holds opacity between 0 and 1. Mode 1 is relative, where 1.5 or -0.2
    // is a meaningful change and is stored as sent.
    for (const Case& c : std::vector<Case>{{0, 1.5, 1.0F}, {0, -0.2, 0.0F}, {1, 1.5, 1.5F}, {1, -0.2, -0.2F}}) {
        cue->setGeoMode(c.mode);
        cue->setOpacity(c.sent);
        EXPECT_EQ(cue->opacity(), c.stored) << c.mode << " " << c.sent;
    }
    // Back to absolute with 1.5 stored: lowered, and the cell with it.
    cue->setOpacity(1.5);
    // The last case left the cue in relative mode, which is why 1.5 could be stored just before.
    cue->setDoOpacity(true);
    cue->setGeoMode(0);
    EXPECT_EQ(cue->opacity(), 1.0F);
    EXPECT_EQ(cue->geoFade()->fadeValueEntryAtRow(1, 0).endValue(), 1.0);
}

TEST_F(FadeCueGeometry, ScalesFollowEachOtherWhileTheAspectRatioIsKept)
{
    cue->setScaleX(2.0);
    EXPECT_EQ(cue->scaleY(), 2.0);
    cue->setPreserveAspectRatio(false);
    // With the ratio released each scale stands alone: y becomes 3 while x stays at 2.
    cue->setScaleY(3.0);
    EXPECT_EQ(cue->scaleX(), 2.0);
    // Keeping the ratio again takes effect at once, and x is the one that wins: y drops from 3 to
    // 2.
    cue->setPreserveAspectRatio(true);
    EXPECT_EQ(cue->scaleX(), 2.0);
    EXPECT_EQ(cue->scaleY(), 2.0);
}

TEST_F(FadeCueGeometry, RotationCellsAndQuaternionsFollowTheRotationType)
{
    cue->setDoRotation(true);
    cue->setRotationType(3);
    cue->setRotation(90.0);
    const FadeValueEntry z = cue->geoFade()->fadeValueEntryAtRow(8, 0);
    // The cell holds the angle with its sign reversed, while the quaternion below turns the
    // positive way. Both have to be kept in step when either is changed.
    EXPECT_EQ(z.endValue(), -90.0);
    EXPECT_TRUE(z.live());
    // Rotation about one axis uses that axis's own cell, so the quaternion in row 9 must not be
    // faded as well.
    EXPECT_FALSE(cue->geoFade()->fadeValueEntryAtRow(9, 0).live());
    // The components are ordered x, y, z, w. A turn of 90 degrees about z gives the sine and
    // cosine of half the angle, 45 degrees, in the last two.
    const std::array<float, 4> q = cue->rawQuaternion();
    EXPECT_NEAR(q[2], std::sin(M_PI / 4), 1e-6);
    EXPECT_NEAR(q[3], std::cos(M_PI / 4), 1e-6);
    // Reset only acts on three-dimensional rotation.
    cue->resetRotation();
    EXPECT_NEAR(cue->rawQuaternion()[2], std::sin(M_PI / 4), 1e-6);

    // Deltas compose on the right, x then y then z.
    cue->setRotationType(0);
    // In three dimensions the reset does act. It has to clear the earlier 90 degrees, or the
    // deltas would be added to them.
    cue->resetRotation();
    cue->changeRotationWithDelta(30.0F, 40.0F, 50.0F);
    const auto axis = [](int a, double degrees) {
        // Dividing by 360 instead of 180 halves the angle, as a unit quaternion requires.
        std::array<double, 4> r{0, 0, 0, std::cos(degrees * M_PI / 360.0)};
        r.at(std::size_t(a)) = std::sin(degrees * M_PI / 360.0);
        return r;
    };
    // The quaternion product with w in the last place. It depends on the order of its factors, so
    // swapping a and b would describe another rotation.
    const auto times = [](const std::array<double, 4>& a, const std::array<double, 4>& b) {
        return std::array<double, 4>{a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
                                     a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
    };
    const std::array<double, 4> expected = times(times(axis(0, 30), axis(1, 40)), axis(2, 50));
    const std::array<float, 4> got = cue->rawQuaternion();
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(got.at(i), expected.at(i), 1e-5) << i;
    }
    // With rotation type 0 the quaternion's cell takes over from the single axis.
    EXPECT_TRUE(cue->geoFade()->fadeValueEntryAtRow(9, 0).live());
    // A quaternion of another length is ignored.
    cue->setQuaternion(QVariantList{1, 2, 3});
    EXPECT_NEAR(cue->rawQuaternion()[0], float(expected[0]), 1e-5);
}

TEST_F(FadeCueGeometry, TheRendererPullsTheGeometryFadeOnceItIsHandedOver)
{
    cue->setDuration(2.0);
    cue->setDoOpacity(true);
    cue->setOpacity(0.0);
    cue->setDoTranslation(true);
    cue->setTranslationX(100.0);
    cue->startAction(now());
    // Asserted, since front() on an empty vector would be undefined.
    ASSERT_EQ(target->attached.size(), 1U);
    const std::shared_ptr<Fade> fade = target->attached.front();
    // A fade that is only pulled has no timer of its own moving the values; it runs, but waits for
    // the renderer to ask.
    EXPECT_TRUE(fade->pullOnly());
    EXPECT_TRUE(fade->isRunning());
    // Nothing moves until the renderer asks for a frame.
    EXPECT_EQ(live("opacity"), 1.0F);
    // Host time counts in nanoseconds, so this is 2 seconds after the start, the full duration,
    // and every live value must have arrived.
    fade->updateValuesForHostTime(clock->now() + 2'000'000'000ULL);
    EXPECT_NEAR(live("opacity"), 0.0F, 1e-5F);
    EXPECT_NEAR(live("translationX"), 100.0F, 1e-3F);
    // No y was set, so translation switched on as a whole still leaves y at 0.
    EXPECT_NEAR(live("translationY"), 0.0F, 1e-6F);

    // A new target takes the fade away from the old one's renderer.
    cue->stop();
    // The cue is stopped first, and changing the target then has to detach the fade from the old
    // one, whose renderer would otherwise keep pulling it.
    cue->setCueTarget(Cue::create<FakeVideoCue>());
    EXPECT_TRUE(target->attached.empty());
}

TEST_F(FadeCueGeometry, ATargetWithoutGeometryLeavesTheFadeIdle)
{
    auto other = Cue::create<FakeVideoCue>();
    // The cue still implements the protocol but has no state to offer, so the fade cue has to
    // check the state and not only the type.
    other->state.reset();
    cue->setCueTarget(other);
    cue->setDoOpacity(true);
    cue->setOpacity(0.5);
    EXPECT_EQ(cue->geoFade()->target(), nullptr);
    EXPECT_FALSE(cue->anythingIsSetToFade());
    cue->setCueTarget(target);
    // The opacity settings were kept while there was nothing to apply them to, and count again as
    // soon as a target with geometry is set.
    EXPECT_TRUE(cue->anythingIsSetToFade());
    cue->setCueTarget(other);
    cue->startAction(now());
    // Starting must neither hand over nor run a fade that has no geometry to work on.
    EXPECT_TRUE(other->attached.empty());
    EXPECT_FALSE(cue->geoFade()->isRunning());
    EXPECT_EQ(cue->opacity(), 0.5F);
}

TEST_F(FadeCueGeometry, TheGeometryAndPathSettingsSurviveTheArchive)
{
    cue->setDoScale(true);
    cue->setPreserveAspectRatio(false);
    // Set after the ratio was released, so y stays at 1. In the other order both scales would be
    // 2.5, and the archive could mix them up unnoticed.
    cue->setScaleX(2.5);
    cue->setRotationType(2);
    cue->setRotation(30.0);
    cue->setPathWidth(800.0);
    cue->setPathLoop(true);
    const auto copy = roundTrip(*cue);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->doScale());
    EXPECT_FALSE(copy->preserveAspectRatio());
    EXPECT_EQ(copy->scaleX(), 2.5);
    EXPECT_EQ(copy->scaleY(), 1.0);
    EXPECT_EQ(copy->rotationType(), 2);
    EXPECT_EQ(copy->rotation(), 30.0);
    EXPECT_EQ(copy->pathWidth(), 800.0);
    // The height was not set, so the default has to come back next to the changed width.
    EXPECT_EQ(copy->pathHeight(), 500.0);
    EXPECT_TRUE(copy->pathLoop());
    ASSERT_TRUE(copy->quaternion());
    // Type 2 turns about y: half of 30 degrees is 15, or pi / 12, and its sine belongs in the
    // second component.
    EXPECT_NEAR(copy->rawQuaternion()[1], std::sin(M_PI / 12), 1e-6);
}

TEST_F(FadeCueGeometry, OnAPathTheMappedQuantitiesFollowItsAxes)
{
    // By default the path moves the translation: x along its x, y along its y.
    EXPECT_EQ(cue->pathParameterMappingForKey(QStringLiteral("translationX"), QStringLiteral("geometry")), 1);
    EXPECT_EQ(cue->pathParameterMappingForKey(QStringLiteral("translationY"), QStringLiteral("geometry")), 2);
    cue->setDoOpacity(true);
    // Type 2 is the fade along a path. From here the mapping decides which cells are live, not the
    // doTranslation or doOpacity flag.
    cue->setFadeType(2);
    // Asks the fade again at each call, so every check sees the cells as the latest setter left
    // them.
    const auto cell = [this](std::uint64_t row) { return cue->geoFade()->fadeValueEntryAtRow(row, 0); };
    EXPECT_TRUE(cell(2).live());
    EXPECT_EQ(cell(2).valueMapping(), 1);
    EXPECT_EQ(cell(3).valueMapping(), 2);
    // Opacity is not offered on a path, whatever its flag.
    EXPECT_FALSE(cell(1).live());
    EXPECT_FALSE(cell(9).live());

    // Mapping 1 ties the quantity to the path's x, here for rotation about z in row 8.
    cue->setPathParameterMapping(1, QStringLiteral("rotationZ"), QStringLiteral("geometry"));
    EXPECT_TRUE(cell(8).live());
    EXPECT_EQ(cell(8).valueMapping(), 1);
    // Neither axis nor nothing: refused, the mapping stays.
    cue->setPathParameterMapping(3, QStringLiteral("rotationZ"), QStringLiteral("geometry"));
    EXPECT_EQ(cue->pathParameterMappingForKey(QStringLiteral("rotationZ"), QStringLiteral("geometry")), 1);
    // Clearing a flag works the cells out again, and that must not drop the mapped translation.
    cue->setDoOpacity(false);
    EXPECT_FALSE(cell(1).live());
    EXPECT_TRUE(cell(2).live());
}

TEST_F(FadeCueGeometry, LiveEditsPutTheirCellsWithoutRecordingTheirKeys)
{
    cuetest::TestWorkspace workspace;
    // The recorder is attached before the first edit so that it sees every key the cue announces
    // from then on.
    const auto recorded = RecordedKeys::attach(*cue, workspace);
    // One live edit has to do two things: switch the quantity on and set its value. Otherwise the
    // cell would hold a value but not be live.
    cue->updateWithTransitionalState({{QStringLiteral("opacity"), 0.3}});
    cue->updateWithTransitionalState({{QStringLiteral("translationY"), 40.0}});
    cue->updateWithTransitionalState({{QStringLiteral("scaleX"), 2.0}});
    const auto cell = [this](std::uint64_t row) { return cue->geoFade()->fadeValueEntryAtRow(row, 0); };
    EXPECT_TRUE(cell(1).live());
    EXPECT_FLOAT_EQ(float(cell(1).endValue()), 0.3F);
    EXPECT_TRUE(cell(3).live());
    EXPECT_EQ(cell(3).endValue(), 40.0);
    // The aspect ratio is kept: both scales move.
    EXPECT_EQ(cell(4).endValue(), 2.0);
    EXPECT_EQ(cell(5).endValue(), 2.0);
    // The flags are listed next to the values because each edit changes both, and neither may
    // reach the recorded state.
    for (const char* key : {"doOpacity", "opacity", "doTranslation", "translationY", "doScale", "scaleX"}) {
        EXPECT_FALSE(recorded->keys.contains(QString::fromLatin1(key))) << key;
    }
    // The workspace is local to this test and is destroyed before the fixture's cue, so the cue
    // has to let go of it first.
    cue->setWorkspace(nullptr);
}
