// Fade cues on the video effect inputs of a target that offers its effects and their live
// state, pulled by the target's renderer as a video cue's sprite will pull it.
#include "FadeCueTestSupport.h"

#include "cues/CueActiveState.h"
#include "cues/CueStateEntry.h"
#include "support/LogCapture.h"
#include "video/cue/GeometryFadingProtocol.h"
#include "video/cue/VideoEffectFadingProtocol.h"
#include "video/render/OrvVideoEffect.h"

using namespace fadecuetest;

namespace {

// An effect whose inputs are known by key and by display name ("Brightness" for
// "brightness").
class FakeVideoEffect : public OrvVideoEffect {
public:
    FakeVideoEffect(std::uint64_t id, QStringList keys) : m_id(id), m_keys(std::move(keys)) {}
    std::uint64_t instanceID() const override { return m_id; }
    QStringList scalarParameterKeys() const override { return m_keys; }
    // Matching ignores case and gives back the effect's own spelling, so "Brightness" becomes
    // "brightness", the form used in the stored maps. The first match wins, and an unknown name
    // such as "hue" on effect 1 gives nullopt.
    std::optional<QString> validateKey(const QString& key) const override
    {
        for (const QString& own : m_keys) {
            if (own == key || own.compare(key, Qt::CaseInsensitive) == 0) {
                return own;
            }
        }
        return std::nullopt;
    }
    QString description() const override { return QStringLiteral("effect %1").arg(m_id); }
    // Extends the key list alone. A test that needs a stored value or a live cell for the new
    // input adds them to the target itself, under the "2.radius" form of key.
    void addInput(const QString& key) { m_keys.append(key); }

private:
    std::uint64_t m_id;
    QStringList m_keys;
};

// One cell per key, in rows from 1.
class FakeKeyedState : public CueActiveState {
public:
    // Keys and cells grow in step: the key at index i belongs to the cell at index i and to row i
    // + 1. The row is taken after the append, so the first key gets row 1. Adding a key twice
    // would leave the second cell out of reach of entryForKey, which stops at the first match.
    void addKey(const QString& key, float value)
    {
        m_keys.append(key);
        auto cell = std::make_unique<CueStateEntry>();
        cell->setRow(std::uint64_t(m_keys.size()));
        cell->setDefaultValue(value);
        cell->setAbsoluteValue(value);
        m_cells.push_back(std::move(cell));
    }
    QString keyForRow(std::uint64_t row, std::uint64_t column) const override
    {
        // Testing row >= 1 first keeps the unsigned row - 1 from wrapping at row 0. With four
        // keys, rows 1 to 4 in column 0 have a key, and any other cell gives a null string.
        return column == 0 && row >= 1 && row <= std::uint64_t(m_keys.size()) ? m_keys.at(qsizetype(row - 1)) : QString();
    }
    CueStateEntry* entryForKey(const QString& key) const override
    {
        const qsizetype i = m_keys.indexOf(key);
        return i < 0 ? nullptr : m_cells.at(std::size_t(i)).get();
    }
    QStringList keys() const override { return m_keys; }

private:
    QStringList m_keys;
    // The state owns the cells. Each is allocated on its own, so a pointer handed out by
    // entryForKey stays valid when the vector grows.
    std::vector<std::unique_ptr<CueStateEntry>> m_cells;
};

// A fade target that keeps three views of its inputs: the effect objects, the stored values and
// the live cells. Values and cells share one key, built by stateKeyForInput from instance ID and
// input name, such as "2.blur"; addEffect fills all three together.
class FakeEffectsVideoCue : public Cue, public GeometryFadingProtocol, public VideoEffectFadingProtocol {
public:
    static QString archiveClassName() { return QStringLiteral("FakeEffectsVideoCue"); }
    static QStringList archiveClassChain() { return {archiveClassName(), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<FakeEffectsVideoCue>(); }
    static std::shared_ptr<FakeEffectsVideoCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<FakeEffectsVideoCue>(coder); }
    QString type() const override { return QStringLiteral("Video"); }
    bool canBeFadeCueTarget() const override { return true; }

    std::shared_ptr<CueActiveState> geometryState() const override { return nullptr; }
    void attachFade(const std::shared_ptr<Fade>& fade) override { attached.push_back(fade); }
    // Removes every equal pointer, so one detach undoes repeated attaches of the same fade.
    void detachFade(const std::shared_ptr<Fade>& fade) override { std::erase(attached, fade); }

    QList<std::uint64_t> videoEffectInstanceIDs() const override { return order; }
    QMap<std::uint64_t, std::shared_ptr<OrvVideoEffect>> videoEffects() const override
    {
        // A map of FakeVideoEffect pointers does not convert to a map of base pointers, so the
        // entries are copied one by one. Both maps share the same effect objects.
        QMap<std::uint64_t, std::shared_ptr<OrvVideoEffect>> all;
        for (auto it = effects.cbegin(); it != effects.cend(); ++it) {
            all.insert(it.key(), it.value());
        }
        return all;
    }
    std::optional<double> valueForParameterWithKey(const QString& key, const OrvVideoEffect& effect) const override
    {
        // An input without a stored value reads as 0.0, not as nullopt. The key is used as given,
        // so callers must pass the effect's own spelling.
        return values.value(stateKeyForInput(effect.instanceID(), key), 0.0);
    }
    std::shared_ptr<CueActiveState> videoEffectState() const override { return state; }

    // An effect with its inputs at the given stored values, and a cell for each.
    void addEffect(std::uint64_t id, const std::vector<std::pair<QString, double>>& inputs)
    {
        QStringList keys;
        for (const auto& [key, value] : inputs) {
            keys.append(key);
            values.insert(stateKeyForInput(id, key), value);
            // The stored value stays a double while the live cell takes a float, which is why the
            // tests compare stored brightness with 0.2 and live brightness with 0.2F.
            state->addKey(stateKeyForInput(id, key), float(value));
        }
        effects.insert(id, std::make_shared<FakeVideoEffect>(id, keys));
        order.append(id);
    }
    float live(std::uint64_t id, const char* key) const { return state->valueForKey(stateKeyForInput(id, QString::fromLatin1(key))); }

    // The "rate" cell is made with the state, before any effect is added. It therefore takes row 1
    // and the inputs follow from row 2.
    std::shared_ptr<FakeKeyedState> state = [] {
        auto made = std::make_shared<FakeKeyedState>();
        made->addKey(QStringLiteral("rate"), 1.0F);
        return made;
    }();
    // Keeps the order in which effects were added; the map below would give them sorted by ID.
    QList<std::uint64_t> order;
    QMap<std::uint64_t, std::shared_ptr<FakeVideoEffect>> effects;
    QMap<QString, double> values;
    std::vector<std::shared_ptr<Fade>> attached;
};

// One fade cue aimed at a target with two effects: 1 with brightness 0.2 and contrast 1.0, and 2
// with blur 0.0. The clock is manual, so time passes for a fade just as far as a test says.
class FadeCueVideoEffects : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerFadeCueClasses();
        target = Cue::create<FakeEffectsVideoCue>();
        // The effects must be in place before setCueTarget below, because the cue takes its
        // starting end values from the target at that moment.
        target->addEffect(1, {{QStringLiteral("brightness"), 0.2}, {QStringLiteral("contrast"), 1.0}});
        target->addEffect(2, {{QStringLiteral("blur"), 0.0}});
        cue = Cue::create<FadeCue>();
        cue->setFadeTimeSource(clock);
        cue->setCueTarget(target);
    }
    void TearDown() override { cue->stop(); }
    TimelineTime now() const { return TimelineTime({}, 0.0, clock->now(), {}); }
    // Dereferences without a check, so the ID must be one the target has. The reference outlives
    // the temporary pointer because the target's map still holds the effect.
    const FakeVideoEffect& effect(std::uint64_t id) const { return *target->effects.value(id); }

    std::shared_ptr<FadeManualTimeSource> clock = std::make_shared<FadeManualTimeSource>();
    std::shared_ptr<FakeEffectsVideoCue> target;
    std::shared_ptr<FadeCue> cue;
};

}  // namespace

TEST_F(FadeCueVideoEffects, TheRendererPullsTheEnabledInputsAndTheRateToTheirEndValues)
{
    // A new target's current values are the end values to start from; nothing fades yet.
    EXPECT_EQ(cue->videoEffectInputs().value(QStringLiteral("1")).toMap().value(QStringLiteral("brightness")).toDouble(), 0.2);
    // End values and enabled flags live in separate maps: the first is filled from the target, the
    // second stays empty until an input is switched on.
    EXPECT_TRUE(cue->doVideoEffectInputs().isEmpty());
    EXPECT_FALSE(cue->anythingIsSetToFade());

    // Set by display name, stored under the input's key.
    cue->setValueForParameter(0.8, QStringLiteral("Brightness"), effect(1));
    cue->setEnabledForParameter(true, QStringLiteral("brightness"), effect(1));
    // Blur gets an end value but is not enabled, unlike brightness, so its live cell has to stay
    // at 0.0 through the whole fade.
    cue->setValueForParameter(5.0, QStringLiteral("blur"), effect(2));
    EXPECT_EQ(cue->videoEffectInputs().value(QStringLiteral("1")).toMap().value(QStringLiteral("brightness")).toDouble(), 0.8);
    EXPECT_TRUE(cue->anythingIsSetToFade());
    // The rate has a switch and an end value of its own, outside the input maps. It fades from the
    // cell's 1.0 to 2.0.
    cue->setDoRate(true);
    cue->setRate(2.0);

    cue->setDuration(2.0);
    cue->startAction(now());
    // Stops the test here if nothing was attached, since front() on an empty vector is undefined.
    ASSERT_EQ(target->attached.size(), 1U);
    const std::shared_ptr<Fade> fade = target->attached.front();
    EXPECT_EQ(fade, cue->videoEffectsFade());
    EXPECT_TRUE(fade->pullOnly());
    // Nothing moves until the renderer asks for a frame; then halfway is halfway.
    EXPECT_FLOAT_EQ(target->live(1, "brightness"), 0.2F);
    // Host times are in nanoseconds, so this asks for the frame one second into a two-second fade;
    // the clock itself stands still. The checks accept any value strictly between the two ends and
    // so do not depend on the shape of the fade curve.
    fade->updateValuesForHostTime(clock->now() + 1'000'000'000ULL);
    EXPECT_GT(target->live(1, "brightness"), 0.2F);
    EXPECT_LT(target->live(1, "brightness"), 0.8F);
    fade->updateValuesForHostTime(clock->now() + 2'000'000'000ULL);
    EXPECT_NEAR(target->live(1, "brightness"), 0.8F, 1e-5F);
    EXPECT_NEAR(target->state->valueForKey(QStringLiteral("rate")), 2.0F, 1e-5F);
    EXPECT_FLOAT_EQ(target->live(1, "contrast"), 1.0F) << "not enabled";
    EXPECT_FLOAT_EQ(target->live(2, "blur"), 0.0F) << "a value alone does not fade";

    // A new target takes the fade away from the old renderer and brings its own values.
    cue->stop();
    // This target has the rate cell but no effects, so the inputs taken from it are an empty map.
    auto other = Cue::create<FakeEffectsVideoCue>();
    cue->setCueTarget(other);
    EXPECT_TRUE(target->attached.empty());
    EXPECT_TRUE(cue->videoEffectInputs().isEmpty());
}

TEST_F(FadeCueVideoEffects, WithAPathNoInputAndNoRateFades)
{
    // Both kinds of fade are switched on first, so that the two negative results below follow from
    // the change of fade type.
    cue->setEnabledForParameter(true, QStringLiteral("brightness"), effect(1));
    cue->setDoRate(true);
    cue->setFadeType(2);
    EXPECT_FALSE(cue->videoEffectsFade()->containsLiveEntry());
    EXPECT_FALSE(cue->videoEffectsAreSetToFade());
}

TEST_F(FadeCueVideoEffects, AKeyThatDoesNotValidateChangesNothing)
{
    tovratest::LogCapture log;
    const QVariantMap before = cue->videoEffectInputs();
    cue->setValueForParameter(3.0, QStringLiteral("hue"), effect(1));
    cue->setEnabledForParameter(true, QStringLiteral("hue"), effect(1));
    EXPECT_EQ(cue->videoEffectInputs(), before);
    EXPECT_TRUE(cue->doVideoEffectInputs().isEmpty());
    // The doubled word is expected: the message says "effect" and then adds the description, which
    // is "effect 1". The value 3.0 is printed as 3.
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: unable to set value 3 for key 'hue' on effect effect 1. Key did not validate.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: unable to set enabled to true for key 'hue' on effect effect 1. Key did not validate.")));
}

TEST_F(FadeCueVideoEffects, ANewEffectHasNoInputsUntilTheyAreRebuiltAndAChangedOneIsRebuiltWhole)
{
    // Differs from the target's 0.2, so the later checks can tell a kept value from one read
    // again.
    cue->setValueForParameter(0.9, QStringLiteral("brightness"), effect(1));
    // The target gains an effect without telling the cue, whose input map still covers instances 1
    // and 2.
    target->addEffect(3, {{QStringLiteral("hue"), 0.1}, {QStringLiteral("saturation"), 0.5}});
    {
        tovratest::LogCapture log;
        // The log is read on the next line, so the test relies on the observer running within
        // post(). Instance 3 has two inputs, hue and saturation, and so gives two lines.
        OrvNotificationCenter::defaultCenter().post(QStringLiteral("CueDidUpdateVideoEffects"), target.get());
        const QStringList lines = log.messages().filter(QStringLiteral("updateVideoEffectsFadeForCue: had no inputs for instance 3"));
        EXPECT_EQ(lines.size(), 2) << "one per input of the new effect";
    }
    // Preserving: instance 1 keeps the user's value; a new input of instance 2 rebuilds
    // that entry from the target.
    target->effects.value(2)->addInput(QStringLiteral("radius"));
    target->values.insert(QStringLiteral("2.radius"), 4.0);
    target->state->addKey(QStringLiteral("2.radius"), 4.0F);
    // Blur was 0.0 when the cue took its values. Finding 7.0 afterwards shows that entry 2 was
    // read again as a whole and did not merely gain the radius.
    target->values.insert(QStringLiteral("2.blur"), 7.0);
    cue->updateVideoEffectsForCue(*target, true);
    const QVariantMap inputs = cue->videoEffectInputs();
    EXPECT_EQ(inputs.value(QStringLiteral("1")).toMap().value(QStringLiteral("brightness")).toDouble(), 0.9);
    EXPECT_EQ(inputs.value(QStringLiteral("2")).toMap().value(QStringLiteral("blur")).toDouble(), 7.0);
    EXPECT_EQ(inputs.value(QStringLiteral("3")).toMap().value(QStringLiteral("saturation")).toDouble(), 0.5);
    // Without preserving every entry comes from the target.
    cue->setVideoEffectsFromTarget();
    EXPECT_EQ(cue->videoEffectInputs().value(QStringLiteral("1")).toMap().value(QStringLiteral("brightness")).toDouble(), 0.2);
}

TEST_F(FadeCueVideoEffects, InputsOfTheOldFormBecomeThoseOfTheFirstEffectOnceTheTargetIsKnown)
{
    // The old form is a flat list that names no instance. Of its three entries, "Brightness"
    // validates on effect 1 as "brightness", "gamma" is no input of that effect and is dropped,
    // and the plain string is passed over.
    const QVariantMap oldForm{{QStringLiteral("inputs"),
                               QVariantList{QVariantMap{{QStringLiteral("key"), QStringLiteral("Brightness")}, {QStringLiteral("value"), 0.7},
                                                        {QStringLiteral("enabled"), true}},
                                            QVariantMap{{QStringLiteral("key"), QStringLiteral("gamma")}, {QStringLiteral("value"), 2.0},
                                                        {QStringLiteral("enabled"), true}},
                                            QStringLiteral("not a dictionary")}}};
    auto untargeted = Cue::create<FadeCue>();
    untargeted->setVideoEffectInputs(oldForm);
    // Read back before its target is known: kept as written.
    const auto back = roundTrip(*untargeted);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->videoEffectInputs(), oldForm);

    back->setCueTarget(target);
    // Just the converted input is there: contrast is not filled in from the target, and the
    // target's own 0.2 does not replace the 0.7.
    EXPECT_EQ(back->videoEffectInputs(), (QVariantMap{{QStringLiteral("1"), QVariantMap{{QStringLiteral("brightness"), 0.7}}}}));
    EXPECT_EQ(back->doVideoEffectInputs(), (QVariantMap{{QStringLiteral("1"), QVariantMap{{QStringLiteral("brightness"), true}}}}));
    EXPECT_TRUE(back->videoEffectsAreSetToFade());
}

TEST_F(FadeCueVideoEffects, ALiveEditSetsTheNamedEffectsInputWithoutRecordingIt)
{
    cuetest::TestWorkspace workspace;
    const auto recorded = RecordedKeys::attach(*cue, workspace);
    // Takes variants rather than typed arguments, so that the refused cases below can put a wrong
    // type in any field.
    const auto liveEdit = [](const QVariant& id, const QVariant& key, const QVariant& value) {
        return QVariantMap{{QStringLiteral("effectID"), id}, {QStringLiteral("effectKey"), key}, {QStringLiteral("effectValue"), value}};
    };
    cue->updateWithTransitionalState(liveEdit(2, QStringLiteral("blur"), 6.0));
    EXPECT_EQ(cue->videoEffectInputs().value(QStringLiteral("2")).toMap().value(QStringLiteral("blur")).toDouble(), 6.0);
    // An instance named as text, as the stored inputs name it, and an input by display name.
    cue->updateWithTransitionalState(liveEdit(QStringLiteral("1"), QStringLiteral("Brightness"), 0.6));
    EXPECT_EQ(cue->videoEffectInputs().value(QStringLiteral("1")).toMap().value(QStringLiteral("brightness")).toDouble(), 0.6);
    const QVariantMap before = cue->videoEffectInputs();
    // In turn: an instance the target lacks, an input the effect lacks, text that is no number, a
    // key that is not text, a list as the ID, and an edit without a key.
    for (const QVariantMap& refused : {liveEdit(9, QStringLiteral("blur"), 1.0), liveEdit(1, QStringLiteral("hue"), 1.0),
                                       liveEdit(1, QStringLiteral("brightness"), QStringLiteral("bright")), liveEdit(1, 3, 1.0),
                                       liveEdit(QVariantList{}, QStringLiteral("blur"), 1.0),
                                       QVariantMap{{QStringLiteral("effectID"), 1}, {QStringLiteral("effectValue"), 1.0}}}) {
        cue->updateWithTransitionalState(refused);
    }
    EXPECT_EQ(cue->videoEffectInputs(), before);
    // The edits above did change the inputs, yet neither state key may reach the subscriber.
    EXPECT_FALSE(recorded->keys.contains(QStringLiteral("videoEffectInputsForState")));
    EXPECT_FALSE(recorded->keys.contains(QStringLiteral("doVideoEffectInputsForState")));
    // The workspace is local to this test while the cue belongs to the fixture, so the cue must
    // let go of it before it is destroyed.
    cue->setWorkspace(nullptr);
}
