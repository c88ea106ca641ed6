/*
 * Implements a cue that fades another cue, or a patch, map or stage, through several Fade objects:
 * one for levels, one for rate and audio effects, one for geometry, one for video effects and more
 * for single audio objects. The setters store a value and run a refresh, which aims the fades at
 * the current target and hands them the cue's timing, mode and owner. Batches of changes raise
 * m_noLivePreview and update the preview once at the end. The rest reads and writes the archive,
 * describes the properties to the state system and gathers warnings.
 */
#include "fade/cue/FadeCue.h"

#include "audio/cue/AudioCue.h"
#include "audio/effects/OrvEffect.h"
#include "audio/patch/AudioOutputPatch.h"
#include "core/OrvEnvironment.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "cues/CuePropertyBuilders.h"
#include "cues/GroupCue.h"
#include "log/TLog.h"
#include "log/warnings/TovraWarning.h"
#include "log/warnings/TovraWarningTexts.h"
#include "state/CueSettingsTarget.h"

#include <QUuid>

#include <cmath>

namespace {

using namespace CuePropertyBuilders;

// A null pointer becomes an invalid QVariant, not a valid one that holds null, so tests with
// isValid() tell the two cases apart.
QVariant objectValue(const OrvCodingPtr& object) { return object ? QVariant::fromValue(object) : QVariant(); }

// Declares the property with the type QVariant, so the setter gets the raw value and has to
// convert it itself.
CueProperty plain(const QString& key, std::function<QVariant(const FadeCue&)> get, std::function<void(FadeCue&, const QVariant&)> set,
                  const char* singular, const char* plural)
{
    return stateProperty<FadeCue>(key, QMetaType::fromType<QVariant>(), std::move(get), std::move(set), singular, plural);
}

// Joins a converter to a setter. If the converter answers nothing, the setter is not called and
// the cue keeps its value, so a value of the wrong type does not become 0.
template <typename T>
std::function<void(FadeCue&, const QVariant&)> numberSetter(void (FadeCue::*set)(T), std::optional<T> (*convert)(const QVariant&))
{
    return [set, convert](FadeCue& cue, const QVariant& value) {
        if (const std::optional<T> converted = convert(value)) {
            (cue.*set)(*converted);
        }
    };
}

// Keys this build reads and writes back unchanged: the audio-object, video and path
// settings of the fade cue, which belong to subsystems not wired here yet.
const QStringList& keptKeys()
{
    static const QStringList keys = {
        QStringLiteral("pathParameterMap"), QStringLiteral("objectsSplitPosition"), QStringLiteral("canvasZoomScale"),
        QStringLiteral("canvasContentOffset"), QStringLiteral("audioEffects"), QStringLiteral("pathOriginPosition"), QStringLiteral("pathEaseInFraction"), QStringLiteral("pathZoomScale"),
        QStringLiteral("pathContentOffset"), QStringLiteral("pathShowCustomMapping"),
    };
    return keys;
}

std::shared_ptr<Fade> newLevelFade()
{
    // The shapes are taken out into locals, so each changed shape has to be set back to have an
    // effect.
    auto fade = std::make_shared<Fade>(FadeCue::matrixSize, FadeCue::matrixSize);
    FadeShape up = fade->shapes()->upShape();
    up.setType(1);
    fade->shapes()->setUpShape(up);
    FadeShape down = fade->shapes()->downShape();
    down.setType(1);
    fade->shapes()->setDownShape(down);
    return fade;
}

// Gangs tie level cells together. The effects fade uses rows and columns for parameter and effect
// numbers instead, where a gang taken over from the level fade would move unrelated values.
std::shared_ptr<Fade> copyWithoutGangs(const Fade& fade)
{
    std::shared_ptr<Fade> copy(fade.copy());
    copy->setHonorGangs(false);
    return copy;
}

// The matrix's stored cells as (row, column, initial level, gang).
template <typename Visit>
void forEachKnob(const AudioLevelMatrix& matrix, Visit visit)
{
    for (const auto& [index, knobs] : matrix.entries()) {
        (void)index;
        // An index may be stored without knobs; such cells are passed over.
        if (knobs) {
            visit(knobs->row(), knobs->column(), knobs->initialLevel(), knobs->gang());
        }
    }
}

}  // namespace

FadeCue::FadeCue() = default;

// Each fade is stopped before the members go, so that none is left running on behalf of a cue that
// no longer exists.
FadeCue::~FadeCue()
{
    m_panic->doPanic.store(false);
    for (const std::shared_ptr<Fade>& fade : allFades()) {
        fade->stop();
    }
}

// The archive classes that readFromCoder allows, besides plain values, for the settings it keeps
// unread.
QSet<QString> FadeCue::fadeDecodingClasses()
{
    return {orvArchiveClassName<Fade>(), orvArchiveClassName<AudioLevelMatrix>(), orvArchiveClassName<OrvEffect>()};
}

void FadeCue::initDefaults()
{
    Cue::initDefaults();
    m_fadeType = 1;
    m_duration = 3.0;
    // Calls the base setter directly. This class's own setDuration would go through the fades and
    // refresh them, and they are only made further down.
    Cue::setDuration(m_duration);
    m_stopTargetWhenDone = false;
    m_fade = newLevelFade();
    m_levelsMode = 0;
    m_audioDomain = 0;
    // This copy and the two below start from the level fade, so m_fade has to be made first.
    m_audioEffectsFade = copyWithoutGangs(*m_fade);
    m_doRate = false;
    m_rate = 1.0;
    m_geoFade = copyWithoutGangs(*m_fade);
    m_geoMode = 0;
    m_videoEffectsFade = copyWithoutGangs(*m_fade);
    m_doVideoEffectInputs.clear();
    m_videoEffectInputs.clear();
    // Assigning the whole map also drops what an earlier archive left in it. The default geometry
    // mapping matters to videoGeometryIsSetToFade, which asks for one that is not empty when the
    // fade follows a path.
    m_keptArchiveValues = {{QStringLiteral("pathParameterMap"),
                            QVariantMap{{QStringLiteral("geometry"),
                                         QVariantMap{{QStringLiteral("translationX"), 1}, {QStringLiteral("translationY"), 2}}}}}};
    m_effectParameters.clear();
    m_effectRepairBuild.reset();
    m_objectLevels.clear();
    m_objectLevelsFades.clear();
    m_objectPropertiesFades.clear();
    m_objectPathFades.clear();
    m_targetObjectIndices.clear();
    m_mapObjectIndices.clear();
    m_doOpacity = false;
    m_opacity = 1.0F;
    m_doTranslation = false;
    m_translationX = 0.0;
    m_translationY = 0.0;
    m_doScale = false;
    m_scaleX = 1.0;
    m_scaleY = 1.0;
    m_preserveAspectRatio = true;
    m_doRotation = false;
    m_rotationType = 0;
    m_rotation = 0.0;
    m_quaternion.reset();
    m_pathWidth.reset();
    m_pathHeight.reset();
    m_pathLoop = false;
    m_noLivePreview = false;
    m_actionWasPaused = false;
    m_panic->doPanic.store(false);
    initDefaultsObservers();
    // Comes last because it reads nearly all the settings above and hands them to the fades.
    refreshFadeParameters();
}

// --- Archive ---------------------------------------------------------------------------------

void FadeCue::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    Cue::encodeWithCoder(coder);
    coder.encodeObject(m_fadeType, QStringLiteral("fadeType"));
    coder.encodeObject(m_duration, QStringLiteral("duration"));
    coder.encodeObject(m_stopTargetWhenDone, QStringLiteral("stopTargetWhenDone"));
    coder.encodeObject(objectValue(m_fade), QStringLiteral("fade"));
    // The archive key is "mode", while the state key of the same setting is "levelsMode".
    // readFromCoder uses the same name, so the two must change together.
    coder.encodeObject(m_levelsMode, QStringLiteral("mode"));
    coder.encodeObject(m_audioDomain, QStringLiteral("audioDomain"));
    coder.encodeObject(m_doRate, QStringLiteral("doRate"));
    coder.encodeObject(m_rate, QStringLiteral("rate"));
    coder.encodeObject(m_geoMode, QStringLiteral("geoMode"));
    encodeObjects(coder);
    encodeGeometry(coder);
    coder.encodeObject(m_doVideoEffectInputs, QStringLiteral("doVideoEffectInputs"));
    coder.encodeObject(m_videoEffectInputs, QStringLiteral("videoEffectInputs"));
    for (auto it = m_keptArchiveValues.cbegin(); it != m_keptArchiveValues.cend(); ++it) {
        // An invalid value is left out, so its key is absent from the archive rather than present
        // and empty.
        if (it.value().isValid()) {
            coder.encodeObject(it.value(), it.key());
        }
    }
}

void FadeCue::readFromCoder(OrvKeyedUnarchiver& coder)
{
    Cue::readFromCoder(coder);
    if (coder.hasError()) {
        // After an error in the base class nothing of the fade is read. The later checks do the
        // same further on, so what was read before an error stays set.
        return;
    }
    const QSet<QString> numbers{QStringLiteral("NSNumber")};
    // An absent key gives an invalid value, from which the converters answer nothing. Most
    // settings below then keep the value they had.
    const auto read = [&coder](const QSet<QString>& classes, const QString& key) {
        return coder.containsValueForKey(key) ? coder.decodeObjectOfClasses(classes, key) : QVariant();
    };
    if (const auto type = CueValue::toInt(read(numbers, QStringLiteral("fadeType")))) {
        // Reading through the setters applies their checks to archived values too: a fade type of
        // 7 is ignored and the present type stays.
        setFadeType(*type);
    }
    // An archive without a duration has none: older builds wrote it whenever it was set.
    setDuration(CueValue::toDouble(read(numbers, QStringLiteral("duration"))).value_or(0.0));
    // Unlike most settings here, an absent value counts as false instead of leaving the present
    // one.
    setStopTargetWhenDone(CueValue::toBool(read(numbers, QStringLiteral("stopTargetWhenDone"))).value_or(false));
    if (const auto fade = orvObjectCast<Fade>(read({orvArchiveClassName<Fade>()}, QStringLiteral("fade")))) {
        setFade(fade);
    }
    if (const auto mode = CueValue::toInt(read(numbers, QStringLiteral("mode")))) {
        setLevelsMode(*mode);
    }
    if (const auto domain = CueValue::toInt(read(numbers, QStringLiteral("audioDomain")))) {
        setAudioDomain(*domain);
    }
    if (const auto doRate = CueValue::toBool(read(numbers, QStringLiteral("doRate")))) {
        setDoRate(*doRate);
    }
    if (const auto rate = CueValue::toDouble(read(numbers, QStringLiteral("rate")))) {
        setRate(*rate);
    }
    if (const auto mode = CueValue::toInt(read(numbers, QStringLiteral("geoMode")))) {
        setGeoMode(*mode);
    }
    readObjects(coder);
    readGeometry(coder);
    if (coder.hasError()) {
        return;
    }
    QSet<QString> anything{QStringLiteral("NSNumber"), QStringLiteral("NSString"), QStringLiteral("NSArray"), QStringLiteral("NSDictionary"),
                           QStringLiteral("NSMutableDictionary"), QStringLiteral("NSValue")};
    anything.unite(fadeDecodingClasses());
    for (const QString& key : keptKeys()) {
        const QVariant value = read(anything, key);
        if (coder.hasError()) {
            return;
        }
        if (value.isValid()) {
            m_keptArchiveValues.insert(key, value);
        }
    }
    // Has to follow the loop above, because the audio effects are among the values it stores.
    repairLegacyAudioEffects();
    readVideoEffectInputs(coder);
    refreshFadeParameters();
}

void FadeCue::readVideoEffectInputs(OrvKeyedUnarchiver& coder)
{
    const QSet<QString> plain{QStringLiteral("NSNumber"), QStringLiteral("NSString"), QStringLiteral("NSDictionary"),
                              QStringLiteral("NSMutableDictionary")};
    if (coder.containsValueForKey(QStringLiteral("doVideoEffectInputs"))) {
        const QVariant flags = coder.decodeObjectOfClasses(plain, QStringLiteral("doVideoEffectInputs"));
        // A value of another type is dropped, and the present flags stay.
        if (flags.metaType().id() == QMetaType::QVariantMap) {
            m_doVideoEffectInputs = flags.toMap();
        }
    }
    if (coder.containsValueForKey(QStringLiteral("videoEffectInputs"))) {
        // An array is allowed here but not for the flags above, since the conversion of old forms
        // comes next. Whatever that leaves, only a map is stored.
        QVariant inputs = coder.decodeObjectOfClasses(plain + QSet<QString>{QStringLiteral("NSArray")}, QStringLiteral("videoEffectInputs"));
        convertLegacyVideoEffectInputs(inputs);
        if (inputs.metaType().id() == QMetaType::QVariantMap) {
            m_videoEffectInputs = inputs.toMap();
        }
    }
}

// Takes the effects out of the archive values that are kept for writing back. The list holds
// shared pointers, so an identifier repaired through it is also the one that gets encoded later.
// Items of another class are left out.
QList<std::shared_ptr<OrvEffect>> FadeCue::audioEffects() const
{
    QList<std::shared_ptr<OrvEffect>> effects;
    for (const QVariant& item : m_keptArchiveValues.value(QStringLiteral("audioEffects")).toList()) {
        if (auto effect = orvObjectCast<OrvEffect>(item)) {
            effects.append(effect);
        }
    }
    return effects;
}

// Chooses the repair by the build that wrote the archive. Up to 4999 each effect can be repaired
// alone; from 5000 to 5005 the target's effects are needed for comparison, so the build is
// remembered until a target is there. Later builds, and a build number of 0, are left as they are.
void FadeCue::repairLegacyAudioEffects()
{
    const std::int64_t build = encodedByBuildNumber();
    m_effectRepairBuild.reset();
    const QList<std::shared_ptr<OrvEffect>> decoded = audioEffects();
    if (build == 0 || decoded.isEmpty()) {
        return;
    }
    if (build <= 4999) {
        for (const std::shared_ptr<OrvEffect>& effect : decoded) {
            effect->useV4LegacyFadeCueIdentifier();
        }
        return;
    }
    if (build <= 5005) {
        m_effectRepairBuild = build;
        // A target already known (a pasted cue's) is repaired from at once.
        repairEffectIdentifiersFromTarget();
    }
}

void FadeCue::repairEffectIdentifiersFromTarget()
{
    const CuePtr target = currentCueTarget();
    if (!m_effectRepairBuild || !target) {
        return;
    }
    // Cleared before the checks below, so the repair gets one attempt, with the first target that
    // appears. A target that is no audio cue uses it up too.
    m_effectRepairBuild.reset();
    const auto* audio = inCueTargetMode() ? dynamic_cast<const AudioCue*>(target.get()) : nullptr;
    const QList<std::shared_ptr<OrvEffect>> decoded = audioEffects();
    if (audio == nullptr || decoded.isEmpty()) {
        return;
    }
    // Both lists skip effects without a name.
    const auto named = [](const QList<std::shared_ptr<OrvEffect>>& effects) {
        QList<std::shared_ptr<OrvEffect>> kept;
        std::copy_if(effects.cbegin(), effects.cend(), std::back_inserter(kept),
                     [](const std::shared_ptr<OrvEffect>& effect) { return effect && !effect->name().isEmpty(); });
        return kept;
    };
    const QList<std::shared_ptr<OrvEffect>> own = named(audio->audioEffects());
    const QList<std::shared_ptr<OrvEffect>> ours = named(decoded);
    const auto listOf = [](const QList<std::shared_ptr<OrvEffect>>& effects, QString (OrvEffect::*get)() const) {
        QStringList values;
        for (const std::shared_ptr<OrvEffect>& effect : effects) {
            values.append(((*effect).*get)());
        }
        return values;
    };
    // Repairs only when the names agree in the same order and the identifiers do not. Names "A, B"
    // on both sides with other identifiers are the same chain; names "A, B" against "B, A" are
    // not, and copying by place would give effects the wrong identifiers.
    if (listOf(own, &OrvEffect::identifier) == listOf(ours, &OrvEffect::identifier) || listOf(own, &OrvEffect::name) != listOf(ours, &OrvEffect::name)) {
        return;
    }
    TLog::log(QStringLiteral("Attempting to fix corrupted Fade cue audio effects saved from version %1.")
                  .arg(OrvEnvironment::objectForKey(QStringLiteral("TovraOpeningFromVersionString")).toString()));
    // The name lists were equal, so both lists have the same length and place i means the same
    // effect in each.
    for (qsizetype i = 0; i < std::min(own.size(), ours.size()); ++i) {
        ours.at(i)->useReplacementIdentifier(own.at(i)->identifier());
    }
}

// --- State ---------------------------------------------------------------------------------

const CuePropertyTable& FadeCue::propertyTable() const
{
    // Built on first use on top of the base table and shared by all fade cues, which is why the
    // getters and setters take the cue as an argument. The two texts of an entry are its singular
    // and plural names.
    static const CuePropertyTable table(&Cue::basePropertyTable(), {
        plain(QStringLiteral("fadeType"), [](const FadeCue& c) { return QVariant(c.fadeType()); }, numberSetter(&FadeCue::setFadeType, &CueValue::toInt),
              "fade type", "fade types"),
        plain(QStringLiteral("stopTargetWhenDone"), [](const FadeCue& c) { return QVariant(c.stopTargetWhenDone()); },
              numberSetter(&FadeCue::setStopTargetWhenDone, &CueValue::toBool), "stop target when done", "stop target settings"),
        plain(QStringLiteral("fade"), [](const FadeCue& c) { return objectValue(c.fade()); },
              [](FadeCue& c, const QVariant& v) { c.setFade(orvObjectCast<Fade>(v)); }, "fade", "fade settings"),
        plain(QStringLiteral("levelsMode"), [](const FadeCue& c) { return QVariant(c.levelsMode()); },
              numberSetter(&FadeCue::setLevelsMode, &CueValue::toInt), "fade mode (absolute/relative)", "fade modes"),
        plain(QStringLiteral("audioDomain"), [](const FadeCue& c) { return QVariant(c.audioDomain()); },
              numberSetter(&FadeCue::setAudioDomain, &CueValue::toInt), "audio domain", "audio domains"),
        plain(QStringLiteral("doRate"), [](const FadeCue& c) { return QVariant(c.doRate()); }, numberSetter(&FadeCue::setDoRate, &CueValue::toBool),
              "fade rate", "fade rate settings"),
        plain(QStringLiteral("rate"), [](const FadeCue& c) { return QVariant(c.rate()); }, numberSetter(&FadeCue::setRate, &CueValue::toDouble),
              "rate", "rate settings"),
        plain(QStringLiteral("geoMode"), [](const FadeCue& c) { return QVariant(c.geoMode()); }, numberSetter(&FadeCue::setGeoMode, &CueValue::toInt),
              "geometry mode (absolute/relative)", "geometry modes"),
        doubleProperty<FadeCue>(QStringLiteral("duration"), &FadeCue::duration, &FadeCue::setDuration, "duration", "durations"),
        boolProperty<FadeCue>(QStringLiteral("doOpacity"), &FadeCue::doOpacity, &FadeCue::setDoOpacity, "fade opacity", "fade opacity settings"),
        plain(QStringLiteral("opacity"), [](const FadeCue& c) { return QVariant(double(c.opacity())); },
              numberSetter(&FadeCue::setOpacity, &CueValue::toDouble), "opacity", "opacity settings"),
        boolProperty<FadeCue>(QStringLiteral("doTranslation"), &FadeCue::doTranslation, &FadeCue::setDoTranslation, "fade translation",
                              "fade translation settings"),
        doubleProperty<FadeCue>(QStringLiteral("translationX"), &FadeCue::translationX, &FadeCue::setTranslationX, "translation x",
                                "translation x settings"),
        doubleProperty<FadeCue>(QStringLiteral("translationY"), &FadeCue::translationY, &FadeCue::setTranslationY, "translation y",
                                "translation y settings"),
        boolProperty<FadeCue>(QStringLiteral("doScale"), &FadeCue::doScale, &FadeCue::setDoScale, "fade scale", "fade scale settings"),
        doubleProperty<FadeCue>(QStringLiteral("scaleX"), &FadeCue::scaleX, &FadeCue::setScaleX, "scale x", "scale x settings"),
        doubleProperty<FadeCue>(QStringLiteral("scaleY"), &FadeCue::scaleY, &FadeCue::setScaleY, "scale y", "scale y settings"),
        boolProperty<FadeCue>(QStringLiteral("preserveAspectRatio"), &FadeCue::preserveAspectRatio, &FadeCue::setPreserveAspectRatio,
                              "preserve aspect ratio", "preserve aspect ratio settings"),
        boolProperty<FadeCue>(QStringLiteral("doRotation"), &FadeCue::doRotation, &FadeCue::setDoRotation, "fade rotation", "fade rotation settings"),
        intProperty<FadeCue>(QStringLiteral("rotationType"), &FadeCue::rotationType, &FadeCue::setRotationType, "rotation type", "rotation types"),
        doubleProperty<FadeCue>(QStringLiteral("rotation"), &FadeCue::rotation, &FadeCue::setRotation, "rotation", "rotation settings"),
        plain(QStringLiteral("quaternion"), [](const FadeCue& c) { return c.quaternion() ? QVariant(*c.quaternion()) : QVariant(); },
              [](FadeCue& c, const QVariant& v) {
                  // An invalid value stands for no quaternion and clears it, so undoing the first
                  // setting of one can return to none.
                  c.setQuaternion(v.isValid() ? std::optional<QVariantList>(v.toList()) : std::nullopt);
              },
              "rotation", "rotation settings"),
        plain(QStringLiteral("doVideoEffectInputsForState"), [](const FadeCue& c) { return QVariant(c.doVideoEffectInputs()); },
              [](FadeCue& c, const QVariant& v) { c.setDoVideoEffectInputsForState(v.toMap()); }, "fade video effect", "fade video effect"),
        plain(QStringLiteral("videoEffectInputsForState"), [](const FadeCue& c) { return QVariant(c.videoEffectInputs()); },
              [](FadeCue& c, const QVariant& v) { c.setVideoEffectInputsForState(v.toMap()); }, "video effect parameters",
              "video effect parameters"),
        doubleProperty<FadeCue>(QStringLiteral("pathWidth"), &FadeCue::pathWidth, &FadeCue::setPathWidth, "path width", "path widths"),
        doubleProperty<FadeCue>(QStringLiteral("pathHeight"), &FadeCue::pathHeight, &FadeCue::setPathHeight, "path height", "path heights"),
        boolProperty<FadeCue>(QStringLiteral("pathSmooth"), &FadeCue::pathSmooth, &FadeCue::setPathSmooth, "smooth path", "smooth path settings"),
        boolProperty<FadeCue>(QStringLiteral("pathLoop"), &FadeCue::pathLoop, &FadeCue::setPathLoop, "loop path", "loop path settings"),
    });
    return table;
}

// Several keys can name parts of one stored state. Levels, gangs, shapes and path all live in the
// fade object, so a change to "justGangs" is tracked as "fade". Four more keys have their own
// state form, and the rest are left to the base class.
QString FadeCue::canonicalStateKeyForKey(const QString& key) const
{
    static const QSet<QString> fadeKeys{QStringLiteral("levels"), QStringLiteral("justLevels"), QStringLiteral("justFadeShapes"),
                                        QStringLiteral("justMirrorShape"), QStringLiteral("justGangs"), QStringLiteral("justFadePath")};
    static const QMap<QString, QString> stateForms{
        {QStringLiteral("audioEffects"), QStringLiteral("audioEffectsForState")},
        {QStringLiteral("doVideoEffectInputs"), QStringLiteral("doVideoEffectInputsForState")},
        {QStringLiteral("videoEffectInputs"), QStringLiteral("videoEffectInputsForState")},
        {QStringLiteral("pathParameterMap"), QStringLiteral("pathParameterMapForState")},
    };
    if (fadeKeys.contains(key)) {
        return QStringLiteral("fade");
    }
    return stateForms.value(key, Cue::canonicalStateKeyForKey(key));
}

QSet<QString> FadeCue::keysForCoreProperties() const
{
    // Adds to the base class's keys, so the common cue properties stay in the set.
    QSet<QString> keys = Cue::keysForCoreProperties();
    for (const char* key :
         {"fadeType", "stopTargetWhenDone", "fade", "levelsMode", "audioDomain", "levels", "justLevels", "justFadeShapes", "justMirrorShape",
          "justGangs", "targetAudioObjectIndices", "mapAudioObjectIndices", "audioObjectLevels", "audioObjectLevelsFades",
          "audioObjectPropertiesFades", "audioObjectPathFades", "objectsSplitPosition", "canvasZoomScale", "canvasContentOffset",
          "justObjectLevels", "justObjectPaths", "justObjectSpreads", "doRate", "rate", "audioEffects", "geoMode", "doOpacity", "opacity",
          "doTranslation", "translationX", "translationY", "doScale", "scaleX", "scaleY", "preserveAspectRatio", "doRotation", "rotationType",
          "rotation", "quaternion", "justFadePath", "doVideoEffectInputs", "videoEffectInputs", "pathWidth", "pathHeight", "pathSmooth",
          "pathLoop", "pathOriginPosition", "pathZoomScale", "pathContentOffset", "pathEaseInFraction", "pathParameterMap",
          "pathShowCustomMapping"}) {
        keys.insert(QString::fromLatin1(key));
    }
    return keys;
}

// For changes that can make a warning appear or go away. setStopTargetWhenDone reports its key
// directly, as its setting plays no part in the warnings made here.
void FadeCue::stateChanged(const QString& key)
{
    stateKeyDidChange(key);
    warningsNeedRefresh();
}

// --- Type answers ------------------------------------------------------------------------------

QString FadeCue::icon() const
{
    // Modes 2 and 1 look at the levels mode alone. For a cue target the fade type decides which
    // mode counts: the levels mode for type 1, the geometry mode for type 2. A target mode that is
    // not set counts as 0.
    if (targetMode().value_or(0) == 2) {
        return m_levelsMode == 1 ? QStringLiteral("fade-map-relative") : QStringLiteral("fade-map");
    }
    if (targetMode().value_or(0) == 1) {
        return m_levelsMode == 1 ? QStringLiteral("fade-patch-relative") : QStringLiteral("fade-patch");
    }
    const bool relative = (m_fadeType == 1 && m_levelsMode == 1) || (m_fadeType == 2 && m_geoMode == 1);
    return relative ? QStringLiteral("fade-relative") : QStringLiteral("fade");
}

// Without a target the name is empty. A cue target gives "fade X" or "fade and stop X"; a settings
// target never gets the "and stop" form, and one without a name is called by its type.
QString FadeCue::defaultName() const
{
    if (inCueTargetMode()) {
        if (const CuePtr target = currentCueTarget()) {
            return (m_stopTargetWhenDone ? QStringLiteral("fade and stop %1") : QStringLiteral("fade %1")).arg(target->displayName());
        }
        return QString(QLatin1String(""));
    }
    const StateSourcePtr settings = settingsTarget();
    const auto* target = dynamic_cast<const CueSettingsTarget*>(settings.get());
    if (target == nullptr) {
        return QString(QLatin1String(""));
    }
    const QString name = target->settingsName();
    return QStringLiteral("fade %1").arg(name.isEmpty() ? target->typeName() : name);
}

bool FadeCue::canTargetSettingsObject(const StateSource& settings) const
{
    return CueSettingsTarget::isPatchMapOrStage(settings);
}

// The order of steps matters here: stop the fades, note the old object IDs and detach from the old
// renderer while the old target is still set, then switch, and only then carry things over to the
// new one. A null target is accepted and clears the present one; a target this cue cannot handle
// is ignored.
void FadeCue::setCueTarget(const CuePtr& target)
{
    if (target == cueTarget() || (target && !canHandleCue(*target))) {
        return;
    }
    for (const std::shared_ptr<Fade>& fade : allFades()) {
        fade->stop();
    }
    // Each object's levels and fades pass to the object at the same place in the new
    // target; those of objects beyond its count go.
    const auto objectIDs = [this] {
        const AudioCue* audio = objectsTarget();
        QStringList own = audio != nullptr && audio->audioObjectCollection() ? audio->audioObjectCollection()->orderedUniqueIDsForAllObjects()
                                                                              : QStringList();
        const AudioObjectCollectionPtr map = audio != nullptr ? audio->mapObjects() : nullptr;
        return std::pair(own, map ? map->orderedUniqueIDsForAllObjects() : QStringList());
    };
    // Has to be read before the switch below, because objectsTarget() follows the current target.
    // The same call afterwards gives the new IDs.
    const auto [oldOwn, oldMap] = objectIDs();
    // The old target's renderer must not keep pulling a fade that now drives another.
    if (GeometryFadingProtocol* old = geometryTarget()) {
        old->detachFade(m_geoFade);
        old->detachFade(m_videoEffectsFade);
    }
    Cue::setCueTarget(target);
    stateKeyDidChange(QStringLiteral("cueTarget"));
    // A repair that was waiting for a target can now run. Without one waiting this does nothing.
    repairEffectIdentifiersFromTarget();
    // First, so that no refresh below puts the cells from the old target's inputs.
    if (target && videoEffectsTarget() != nullptr) {
        updateVideoEffectsForCue(*target, true);
    } else {
        m_doVideoEffectInputs.clear();
        m_videoEffectInputs.clear();
    }
    const auto [newOwn, newMap] = objectIDs();
    remapObjectFadesFromIDs(oldOwn, newOwn);
    remapObjectFadesFromIDs(oldMap, newMap);
    refreshObjectAudioIndices();
    updateAllGeometry();
    // The steps below can each refresh the fades. Holding the preview back keeps half-finished
    // settings from reaching the new target, and one update follows at the end.
    m_noLivePreview = true;
    if (!targetCanFadeAbsolutely()) {
        // Such a target accepts relative fades only, so both modes switch together. setLevelsMode
        // refuses a return to absolute while this target stays.
        setLevelsMode(1);
        setGeoMode(1);
    }
    refreshFadeParameters();
    m_noLivePreview = false;
    updateLivePreview();
}

// --- Fade type, duration, stop target ---------------------------------------------------------

void FadeCue::setFadeType(int type)
{
    // Unknown types and the present one end here, so no refresh runs and no change is reported.
    if ((type != 1 && type != 2) || type == m_fadeType) {
        return;
    }
    m_fadeType = type;
    m_noLivePreview = true;
    updateAllGeometry();
    refreshFadeParameters();
    m_noLivePreview = false;
    updateLivePreview();
    stateChanged(QStringLiteral("fadeType"));
}

void FadeCue::setDuration(double seconds)
{
    // Negative, infinite and NaN durations all become 0, since a comparison with NaN is false.
    const double value = std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
    const bool changed = value != m_duration;
    m_duration = value;
    Cue::setDuration(value);
    // The fades get the value even if it has not changed, because a fade may have been replaced
    // since. Only the state report depends on a real change.
    for (const std::shared_ptr<Fade>& fade : allFades()) {
        fade->setDuration(value);
    }
    m_noLivePreview = true;
    refreshFadeParameters();
    m_noLivePreview = false;
    updateLivePreview();
    if (changed) {
        stateKeyDidChange(QStringLiteral("duration"));
    }
}

void FadeCue::setStopTargetWhenDone(bool stop)
{
    const bool changed = stop != m_stopTargetWhenDone;
    m_stopTargetWhenDone = stop;
    for (const std::shared_ptr<Fade>& fade : allFades()) {
        fade->setStopTargetWhenDone(stop);
    }
    if (changed) {
        stateKeyDidChange(QStringLiteral("stopTargetWhenDone"));
    }
}

// --- The level fade -------------------------------------------------------------------------

void FadeCue::setFade(const std::shared_ptr<Fade>& fade)
{
    if (!fade) {
        return;
    }
    // The cue keeps its own copy, so later changes to the caller's fade do not reach it.
    std::shared_ptr<Fade> copy(fade->copy());
    // When the present fade mirrors its shapes, the shape that was changed decides and the other
    // is brought in line with it. If both differ from the present ones, the up shape wins. This
    // compares with the present fade, so it must run before that is replaced.
    if (m_fade && m_fade->shapes()->mirrorShape()) {
        const std::shared_ptr<FadeShapesFunction> current = m_fade->shapes();
        const std::shared_ptr<FadeShapesFunction> shapes = copy->shapes();
        if (!(shapes->upShape() == current->upShape())) {
            shapes->mirrorDownShapeToUpShape();
        } else if (!(shapes->downShape() == current->downShape())) {
            shapes->mirrorUpShapeToDownShape();
        }
    }
    if (m_fade) {
        // The old fade is about to be dropped and must not go on driving the target beside the new
        // one.
        m_fade->stop();
    }
    m_fade = std::move(copy);
    refreshFadeParameters();
    stateChanged(QStringLiteral("fade"));
}

// Swaps the fade without the mirroring, the refresh and the state report that setFade does, so the
// swap leaves no trace in the state system.
void FadeCue::flashFade(const std::shared_ptr<Fade>& fade)
{
    if (!fade) {
        TLog::error(QStringLiteral("Error: flashFade: fade was nil"));
        return;
    }
    m_fade->stop();
    m_fade = std::shared_ptr<Fade>(fade->copy());
}

void FadeCue::setFadeValueEntry(const FadeValueEntry& cell)
{
    // Changes the cue's fade in place, without the copy and refresh that setFade makes for a whole
    // new fade.
    m_fade->setFadeValueEntry(cell);
    stateChanged(QStringLiteral("fade"));
}

void FadeCue::setLevelsMode(int mode)
{
    // Absolute mode is refused for a target that cannot take it. A cue without a target accepts
    // both modes, so reading an archive does not depend on the target being known.
    if (mode == 0 && !targetCanFadeAbsolutely()) {
        return;
    }
    const bool changed = mode != m_levelsMode;
    m_levelsMode = mode;
    refreshFadeParameters();
    if (changed) {
        stateChanged(QStringLiteral("levelsMode"));
    }
}

void FadeCue::setAudioDomain(int domain)
{
    // 0 is the slider domain, 1 decibels and 2 linear, as refreshManualAudioLevels applies them.
    if (domain < 0 || domain > 2) {
        return;
    }
    const bool changed = domain != m_audioDomain;
    m_audioDomain = domain;
    refreshFadeParameters();
    if (changed) {
        stateChanged(QStringLiteral("audioDomain"));
    }
}

// Builds a new matrix on each call, with the fade's end values as initial levels. Changing the
// result does not change the cue; it has to go back through setLevels.
std::shared_ptr<AudioLevelMatrix> FadeCue::levels() const
{
    auto matrix = std::make_shared<AudioLevelMatrix>(matrixSize, matrixSize);
    for (const auto& [index, cell] : m_fade->entries()) {
        (void)index;
        matrix->setInitialLevelEntry(AudioLevelEntry(float(cell.endValue()), cell.row(), cell.column(), std::nullopt,
                                                     AudioLevelEntry::initialLevelKey()));
        // The level of 0 in this entry plays no part, since the entry is stored under the gang
        // key.
        AudioLevelEntry gang(0.0F, cell.row(), cell.column(), std::nullopt, AudioLevelEntry::gangKey());
        gang.setGang(cell.gang());
        matrix->setGangEntry(gang);
    }
    return matrix;
}

void FadeCue::setLevels(const std::shared_ptr<AudioLevelMatrix>& levels)
{
    if (!levels) {
        return;
    }
    std::shared_ptr<Fade> copy(m_fade->copy());
    copy->resetEntries();
    // With gangs honoured, setting one cell could move others of its gang that were filled in
    // before. They stay off until all cells are in place.
    copy->setHonorGangs(false);
    forEachKnob(*levels, [&copy](std::uint64_t row, std::uint64_t column, float level, const std::optional<QString>& gang) {
        FadeValueEntry cell(row, column);
        cell.setEndValue(level);
        cell.setGang(gang);
        copy->setFadeValueEntry(cell);
    });
    copy->setHonorGangs(true);
    setFade(copy);
}

// Replaces the end levels, the gangs or both, and leaves the other half of each cell as it is.
// With levels alone, a cell in gang "a" that the matrix lacks ends at 0 and stays in gang "a".
void FadeCue::setEndLevels(bool endLevels, bool gangs, const std::shared_ptr<AudioLevelMatrix>& levels)
{
    if (!levels) {
        return;
    }
    std::shared_ptr<Fade> copy(m_fade->copy());
    copy->setHonorGangs(false);
    Fade::Cells cells = copy->entries();
    // Clears the chosen half in all cells first, so that cells the matrix does not hold lose their
    // old value. The cells are a copy and are written back below.
    for (auto& [index, cell] : cells) {
        (void)index;
        if (endLevels) {
            cell.setEndValue(0.0);
        }
        if (gangs) {
            cell.setGang(std::nullopt);
        }
    }
    copy->setEntries(cells);
    forEachKnob(*levels, [&](std::uint64_t row, std::uint64_t column, float level, const std::optional<QString>& gang) {
        // Starts from the cell already in the copy, so the half that was not asked for is kept.
        FadeValueEntry cell = copy->fadeValueEntryAtRow(row, column);
        if (endLevels) {
            cell.setEndValue(level);
        }
        if (gangs) {
            cell.setGang(gang);
        }
        copy->setFadeValueEntry(cell);
    });
    copy->setHonorGangs(true);
    setFade(copy);
}

void FadeCue::setSilentLevels()
{
    // levels() carries the gangs along, so they come back with the silent levels.
    std::shared_ptr<AudioLevelMatrix> matrix = levels();
    matrix->setAllInitialLevelsToSilent();
    setLevels(matrix);
}

void FadeCue::setLevelsFromTarget()
{
    const auto* audio = dynamic_cast<const AudioCue*>(currentCueTarget().get());
    // A target that is no audio cue, or one without levels, leaves the fade as it was.
    if (audio == nullptr || !audio->levels()) {
        return;
    }
    const std::shared_ptr<AudioLevelMatrix> levels = audio->levels();
    setJustLevels(levels);
    setJustGangs(levels);
}

std::uint64_t FadeCue::maxRows() const
{
    if (m_levelsMode != 0) {
        // A relative fade moves row 0 alone, so there are no further rows to offer.
        return 0;
    }
    const CuePtr target = currentCueTarget();
    if (const auto* audio = dynamic_cast<const AudioCue*>(target.get())) {
        return audio->fileChannels();
    }
    if (target && target->isGroup()) {
        return 0;
    }
    // Reached without a target, and for targets that are neither audio cues nor groups.
    return 24;
}

std::uint64_t FadeCue::outputChannelsForCue(const Cue& cue)
{
    if (cue.isGroup()) {
        // A group is as wide as its widest child, through nested groups as well: children with 2
        // and 8 channels give 8. An empty group gives 0, which maxColumns replaces with its
        // default.
        std::uint64_t most = 0;
        for (const CuePtr& child : cue.cues()) {
            most = std::max(most, outputChannelsForCue(*child));
        }
        return most;
    }
    if (const auto* audio = dynamic_cast<const AudioCue*>(&cue); audio != nullptr && audio->supportsAudioPatching()) {
        return audio->cueOutputChannels();
    }
    return 0;
}

std::uint64_t FadeCue::maxColumns() const
{
    const CuePtr target = currentCueTarget();
    std::uint64_t columns = target ? outputChannelsForCue(*target) : 0;
    // Zero means that no width is known. A template offers all 128 columns because it may meet any
    // target later; other cues offer 12.
    if (columns == 0) {
        columns = isCueTemplate() ? 128 : 12;
    }
    return std::min<std::uint64_t>(columns, 128);
}

// --- Rate and effect parameters -------------------------------------------------------------

void FadeCue::setDoRate(bool doRate)
{
    if (doRate == m_doRate) {
        return;
    }
    m_doRate = doRate;
    // The rate is faded as a cell of the effects fade, so refreshing that one is enough.
    refreshCueAudioEffects();
    stateChanged(QStringLiteral("doRate"));
}

void FadeCue::setRate(double rate)
{
    if (!std::isfinite(rate)) {
        return;
    }
    const double value = std::clamp(rate, minimumRate, maximumRate);
    // Compared after clamping, so asking for more than the maximum while already at it reports no
    // change.
    if (value == m_rate) {
        return;
    }
    m_rate = value;
    refreshCueAudioEffects();
    stateChanged(QStringLiteral("rate"));
}

void FadeCue::setEffectParameter(std::uint32_t effectIndex, std::uint32_t parameterID, double value, bool live)
{
    storeEffectParameter(effectIndex, parameterID, value, live);
    stateChanged(QStringLiteral("audioEffectsForState"));
}

// Stores without reporting a state change. setEffectParameter adds the report, so callers that
// change many parameters can use this and report once.
void FadeCue::storeEffectParameter(std::uint32_t effectIndex, std::uint32_t parameterID, double value, bool live)
{
    m_effectParameters[{effectIndex, parameterID}] = {value, live};
    refreshCueAudioEffects();
}

QString FadeCue::absoluteOwnerID() const
{
    // A cue not yet given an ID still owns what it fades: without an owner every
    // absolute write would be refused and the fade would end at once.
    if (!uniqueID().isEmpty()) {
        return uniqueID();
    }
    if (m_fallbackOwnerID.isEmpty()) {
        // Made once and kept, so that all absolute writes of this cue name the same owner.
        m_fallbackOwnerID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    }
    return m_fallbackOwnerID;
}

// Asks a temporary adapter, because the kept ones may still belong to the previous target when
// this is called. Without a target the answer is yes.
bool FadeCue::targetCanFadeAbsolutely() const
{
    if (inSettingsTargetMode()) {
        const StateSourcePtr settings = settingsTarget();
        return !settings || SettingsFadeTarget(settings).canDoAbsoluteFade();
    }
    const CuePtr target = currentCueTarget();
    return !target || CueFadeTarget(target).canDoAbsoluteFade();
}

// --- Refresh ----------------------------------------------------------------------------------

std::shared_ptr<FadeTarget> FadeCue::fadeTarget() const
{
    // Answers the adapters that refreshFadeParameters keeps up to date, so that has to run after a
    // change of target.
    if (inSettingsTargetMode()) {
        return m_settingsFadeTarget;
    }
    // Only cues whose levels this build can reach are driven; for any other kind the
    // level fade has no target and a start leaves it idle.
    if (!m_cueTarget || dynamic_cast<const AudioCue*>(m_cueTarget->cue().get()) == nullptr) {
        return nullptr;
    }
    return m_cueTarget;
}

bool FadeCue::shouldBypassForAudition() const
{
    // Applies to settings targets alone, and only while auditioning. The workspace's audition
    // behaviour then decides.
    if (!inSettingsTargetMode() || !isAuditioning()) {
        return false;
    }
    const AudioCueOutputSettingsPtr settings = AudioCueOutputSettingsLookup::forWorkspace(workspace());
    return settings && settings->auditionBehaviorForAudio() == 1;
}

std::shared_ptr<FadeAudioLevelUtilities> FadeCue::levelUtilities() const
{
    const AudioCueOutputSettingsPtr settings = AudioCueOutputSettingsLookup::forWorkspace(workspace());
    OrvAudioUtilitiesPtr utilities = settings ? settings->audioUtilities() : nullptr;
    if (!utilities) {
        // Without the workspace's scale the fader domain would answer silence for every
        // position; the standard scale keeps the curve meaningful.
        static const OrvAudioUtilitiesPtr standard = std::make_shared<OrvAudioUtilities>();
        utilities = standard;
    }
    return std::make_shared<FadeAudioLevelUtilities>(utilities);
}

// Brings all fades in line with the cue's settings. The adapters and the utilities come first
// because the level fade uses both, and the level fade comes before the effects fade, which copies
// its shapes. Without a level fade, as before initDefaults, there is nothing to do.
void FadeCue::refreshFadeParameters()
{
    if (!m_fade) {
        return;
    }
    // A new adapter for a new target: a fade still holding the old one reaches nothing.
    const CuePtr target = inCueTargetMode() ? currentCueTarget() : nullptr;
    if (!target) {
        m_cueTarget.reset();
    } else if (!m_cueTarget || m_cueTarget->cue() != target) {
        // As long as the target is the same the adapter is kept, so fades that hold it stay
        // connected through a refresh.
        m_cueTarget = std::make_shared<CueFadeTarget>(target);
    }
    const StateSourcePtr settings = inSettingsTargetMode() ? settingsTarget() : nullptr;
    if (!settings) {
        m_settingsFadeTarget.reset();
    } else if (!m_settingsFadeTarget || m_settingsFadeTarget->settings() != settings) {
        m_settingsFadeTarget = std::make_shared<SettingsFadeTarget>(settings);
    }
    m_utilities = levelUtilities();
    refreshManualAudioLevels();
    if (inCueTargetMode()) {
        refreshObjectAudioLevels();
    }
    refreshObjectAudioProperties();
    refreshObjectAudioPathFades();
    // A settings target has no audio effects or video geometry to refresh.
    if (inCueTargetMode()) {
        refreshCueAudioEffects();
        refreshCueVideoGeometry();
        refreshCueVideoEffects();
    }
    warningsNeedRefresh();
}

void FadeCue::refreshManualAudioLevels()
{
    const bool bypass = shouldBypassForAudition();
    m_fade->setFadeType(m_fadeType);
    if (bypass || m_fade->fadeType() == FadeFunction::Path) {
        // The fade is aimed at a private state holding one dummy value. It still has a target to
        // run against and takes its full time, but no real level moves. A path fade gets the same,
        // since its points do not stand for levels.
        m_bypassState->resetValueForKey(QStringLiteral("dummy"));
        m_bypassState->setAbsoluteValue(0.0F, QStringLiteral("dummy"));
        m_bypassAdapter = std::make_shared<ActiveStateFadeTarget>(m_bypassState);
        m_fade->setTarget(m_bypassAdapter);
    } else {
        m_fade->setTarget(fadeTarget());
    }
    m_fade->setDuration(currentDuration());
    // The preview needs both: the user's setting and no batch of changes under way.
    m_fade->setLivePreview(!m_noLivePreview && livePreviewEnabled());
    m_fade->setStopTargetWhenDone(m_stopTargetWhenDone);
    applyLevelsMode(*m_fade);
    // The utilities and the domain matter only to a fade that follows shapes, where the domain
    // sets the scale in which values move.
    if (m_fade->fadeType() == FadeFunction::Shapes) {
        m_fade->setUtilities(m_utilities);
        const FadeDomain domain = m_audioDomain == 1   ? FadeDomain::newDecibelDomain()
                                  : m_audioDomain == 2 ? FadeDomain::newLinearDomain()
                                                       : FadeDomain::newSliderDomain();
        m_fade->shapes()->setDomain(domain);
    }
}

void FadeCue::applyLevelsMode(Fade& fade) const
{
    if (m_levelsMode != 0) {
        // A relative fade changes only the main levels.
        fade.setFadeMode(Fade::Relative);
        Fade::Cells cells = fade.entries();
        for (auto& [index, cell] : cells) {
            (void)index;
            if (cell.row() != 0) {
                cell.setLive(false);
            }
        }
        // The loop above worked on a copy of the cells, so they have to be written back.
        fade.setEntries(cells);
    } else {
        fade.setFadeMode(Fade::Absolute);
        // An absolute write needs an owner, so the ID is set together with the mode.
        fade.setOwnerID(absoluteOwnerID());
    }
}

// Points a fade at a live state and keeps the adapter in the caller's member. The adapter is
// reused while the state is the same. Without a state both adapter and target are cleared, and
// false tells the caller that there is nothing to fill in.
bool FadeCue::aimAtLiveState(Fade& fade, const std::shared_ptr<CueActiveState>& state, std::shared_ptr<ActiveStateFadeTarget>& adapter)
{
    if (!state) {
        adapter.reset();
        fade.setTarget({});
        return false;
    }
    if (!adapter || adapter->state() != state) {
        adapter = std::make_shared<ActiveStateFadeTarget>(state);
    }
    fade.setTarget(adapter);
    return true;
}

// The settings that the other fades share with the level fade, so that all of them run for the
// same time and end alike.
void FadeCue::applyCueTiming(Fade& fade) const
{
    fade.setFadeType(m_fadeType);
    fade.setDuration(currentDuration());
    fade.setLivePreview(!m_noLivePreview && livePreviewEnabled());
    fade.setStopTargetWhenDone(m_stopTargetWhenDone);
}

void FadeCue::refreshCueAudioEffects()
{
    if (!m_audioEffectsFade) {
        return;
    }
    // The shapes are copied, not shared: the linear domain set below would otherwise change the
    // level fade's domain too.
    m_audioEffectsFade->setShapes(std::static_pointer_cast<FadeShapesFunction>(m_fade->shapes()->copyFunction()));
    applyCueTiming(*m_audioEffectsFade);
    m_audioEffectsFade->setFadeMode(Fade::Absolute);
    m_audioEffectsFade->setOwnerID(absoluteOwnerID());
    m_audioEffectsFade->setUtilities(m_utilities);
    // Effect parameters and the rate move in their own values, not in levels.
    m_audioEffectsFade->shapes()->setDomain(FadeDomain::newLinearDomain());
    // The cells are built from nothing on each refresh, so a parameter that is no longer set
    // leaves no cell behind.
    m_audioEffectsFade->resetEntries();
    // Cleared before the early return below, so a target without effects does not keep an old
    // warning alive.
    m_brokenAudioEffects = false;

    const CuePtr target = inCueTargetMode() ? currentCueTarget() : nullptr;
    auto* audio = dynamic_cast<AudioCue*>(target.get());
    const std::shared_ptr<AudioEffectsActiveState> state = audio != nullptr ? audio->audioEffectState() : nullptr;
    if (!aimAtLiveState(*m_audioEffectsFade, state, m_effectsTarget)) {
        return;
    }
    // The state supplies the cell for the rate, so its row and column need not be known here.
    if (std::optional<FadeValueEntry> rate = state->fadeValueEntryForKey(QStringLiteral("rate"))) {
        rate->setLive(m_fadeType == 1 && m_doRate);
        rate->setEndValue(float(m_rate));
        m_audioEffectsFade->setFadeValueEntry(*rate);
    }
    const QList<std::shared_ptr<OrvEffect>> chain = state->liveEffects();
    for (const auto& [place, value] : m_effectParameters) {
        const auto [index, parameter] = place;
        // A parameter the effect at that place no longer has is left out: faded into the
        // same cell, it would move whatever parameter now sits there.
        const bool present = index < std::uint32_t(chain.size()) && chain.at(qsizetype(index)) &&
                             chain.at(qsizetype(index))->parameterList().contains(parameter);
        if (!present) {
            m_brokenAudioEffects = true;
            continue;
        }
        // The row is the parameter ID and the column the effect's place plus one: parameter 7 of
        // the first effect sits at row 7, column 1.
        FadeValueEntry cell(parameter, std::uint64_t(index) + 1);
        cell.setEndValue(value.first);
        // Effect parameters move only in a fade of type 1. For type 2 the cells are there but not
        // live.
        cell.setLive(m_fadeType == 1 && value.second);
        m_audioEffectsFade->setFadeValueEntry(cell);
    }
    if (m_brokenAudioEffects) {
        TLog::error(QStringLiteral("Error: Target cue's audio effects did not match Fade cue's list of audio effects when refreshing fade parameters."));
    }
}

bool FadeCue::audioEffectsAreSetToFade() const
{
    if (inSettingsTargetMode() || m_fadeType != 1) {
        return false;
    }
    // Each stored item is a value and a live flag, in that order, so this asks for any parameter
    // that is switched on.
    return std::any_of(m_effectParameters.cbegin(), m_effectParameters.cend(), [](const auto& item) { return item.second.second; });
}

bool FadeCue::videoGeometryIsSetToFade() const
{
    if (!inCueTargetMode() || !m_geoFade->target()) {
        return false;
    }
    // A type 1 fade needs one of its four switches on. A type 2 fade needs a geometry mapping and
    // a path with points, and that path is the one of the level fade.
    if (m_fadeType == 1) {
        return m_doOpacity || m_doTranslation || m_doScale || m_doRotation;
    }
    const QVariantMap geometry = m_keptArchiveValues.value(QStringLiteral("pathParameterMap")).toMap().value(QStringLiteral("geometry")).toMap();
    return m_fadeType == 2 && !geometry.isEmpty() && !m_fade->path()->points().empty();
}

// Decides whether the cue has any effect at all; allWarnings warns when it has none.
bool FadeCue::anythingIsSetToFade() const
{
    // While bypassed for audition the fade is meant to do nothing, so that earns no warning.
    if (shouldBypassForAudition()) {
        return true;
    }
    if (m_fadeType == 1 && (m_doRate || m_fade->containsLiveEntry())) {
        return true;
    }
    // Only what reaches something counts: a fade of an object that went, or of a target
    // without geometry, is nothing to fade and earns the warning.
    const auto anyLive = [](const FadesByID& fades) {
        return std::any_of(fades.cbegin(), fades.cend(),
                           [](const std::shared_ptr<Fade>& fade) { return fade->target() && fade->containsLiveEntry(); });
    };
    const bool objectPaths = std::any_of(m_objectPathFades.cbegin(), m_objectPathFades.cend(), [](const std::shared_ptr<Fade>& fade) {
        return fade->target() && !fade->path()->points().empty();
    });
    // Object levels count for type 1 alone, object properties for both types, and object paths
    // when they have points. With a settings target none of them count.
    if (inCueTargetMode() && ((m_fadeType == 1 && anyLive(m_objectLevelsFades)) || anyLive(m_objectPropertiesFades) || objectPaths)) {
        return true;
    }
    return audioEffectsAreSetToFade() || videoGeometryIsSetToFade() || videoEffectsAreSetToFade();
}

QList<TovraWarningPtr> FadeCue::allWarnings()
{
    QList<TovraWarningPtr> found = Cue::allWarnings();
    TovraWarningPtr prototype = TovraWarning::create();
    prototype->setSource(std::static_pointer_cast<TovraWarningSource>(cueForNotifications()));
    prototype->setCategory(1);
    // Code 137 says that nothing is set to fade, code 138 that stored effect parameters no longer
    // fit the target. Both are copies of the prototype, so they share its source and category.
    if (!anythingIsSetToFade()) {
        TovraWarningPtr warning = prototype->copy();
        warning->setCode(137);
        const CuePtr target = currentCueTarget();
        if (inCueTargetMode() && dynamic_cast<const AudioCue*>(target.get()) != nullptr) {
            warning->setUserInfo(QStringLiteral("fadecue.levels"));
        } else if (inSettingsTargetMode() && std::dynamic_pointer_cast<AudioOutputPatch>(settingsTarget())) {
            warning->setUserInfo(m_fadeType == 2 ? QStringLiteral("fadecue.geometry.path") : QStringLiteral("fadecue.levels"));
        }
        found.append(warning);
    }
    if (m_brokenAudioEffects) {
        TovraWarningPtr warning = prototype->copy();
        warning->setCode(138);
        warning->setUserInfo(QStringLiteral("fadecue.audioeffects"));
        found.append(warning);
    }
    return found;
}

void FadeCue::fillInDetailsForWarning(TovraWarning& warning)
{
    if (warning.code() == 137) {
        // A path fade without points gets the alternate wording of code 137, since drawing a path
        // is what it lacks.
        const bool noPath = m_fadeType == 2 && m_fade->path()->points().empty();
        TovraWarningTexts::fillIn(warning, TovraWarningSourceKind::FadeCue, noPath ? TovraWarningCase::Alternate : TovraWarningCase::Plain);
    } else if (warning.code() == 138) {
        TovraWarningTexts::fillIn(warning, TovraWarningSourceKind::FadeCue, TovraWarningCase::Plain);
    } else {
        // Codes that come from the base class get their text there.
        Cue::fillInDetailsForWarning(warning);
    }
}

void registerFadeCueClasses()
{
    // The body runs once, on the first call; later calls find the static already set. The audio
    // cue classes are registered before the fade cue.
    static const bool registered = [] {
        registerAudioCueClasses();
        Cue::cueClassName<FadeCue>();
        return true;
    }();
    (void)registered;
}
