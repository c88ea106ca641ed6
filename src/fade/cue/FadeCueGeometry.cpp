/*
 * Keeps the cue's opacity, translation, scale and rotation settings and turns them into the cells
 * of m_geoFade, the fade that moves the target's geometry. Setters store a value, write it to the
 * matching cell through setGeometryValue() and report the change with stateChanged(). The fade
 * type decides which cells are live: type 1 fades to the stored end values, type 2 drives the
 * cells mapped to a path. At the start, the fade captures its start values, is started and is then
 * handed to the target. The settings are also written to and read from the archive here, and
 * reading sets the fields without touching the cells.
 */
#include "fade/cue/FadeCue.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "cues/CueProperty.h"
#include "log/TLog.h"
#include "timeline/TimelineTime.h"

#include <QUuid>

#include <cmath>

namespace {

const QString geometryGrouping = QStringLiteral("geometry");
const QString pathParameterMapKey = QStringLiteral("pathParameterMap");
const QStringList pathKeys{QStringLiteral("opacity"),   QStringLiteral("translationX"), QStringLiteral("translationY"),
                           QStringLiteral("scaleX"),    QStringLiteral("scaleY"),       QStringLiteral("rotationX"),
                           QStringLiteral("rotationY"), QStringLiteral("rotationZ")};

using Quaternion = std::array<float, 4>;

// The rotation by an angle in degrees about one axis (0 x, 1 y, 2 z).
Quaternion axisRotation(int axis, double degrees)
{
    // A unit quaternion holds half the angle: 90 degrees about z gives (0, 0, 0.7071, 0.7071), and
    // 0 degrees gives the identity (0, 0, 0, 1).
    const auto half = float(degrees * M_PI / 180.0 * 0.5);
    Quaternion q{0.0F, 0.0F, 0.0F, std::cos(half)};
    q.at(std::size_t(axis)) = std::sin(half);
    return q;
}

// Hamilton product a times b, (x, y, z, w) with w the scalar part.
Quaternion product(const Quaternion& a, const Quaternion& b)
{
    // The order of the factors matters. With 90 degrees about x as a and 90 degrees about y as b
    // the result is (0.5, 0.5, 0.5, 0.5); swapped, the z part becomes -0.5.
    const auto [ax, ay, az, aw] = a;
    const auto [bx, by, bz, bw] = b;
    return {aw * bx + ax * bw + ay * bz - az * by, aw * by - ax * bz + ay * bw + az * bx, aw * bz + ax * by - ay * bx + az * bw,
            aw * bw - ax * bx - ay * by - az * bz};
}

}  // namespace

GeometryFadingProtocol* FadeCue::geometryTarget() const
{
    // Null when the cue does not target a cue, has no target, or the target has no geometry to
    // fade. The pointer does not own the target, so callers fetch it anew and do not store it.
    return inCueTargetMode() ? dynamic_cast<GeometryFadingProtocol*>(currentCueTarget().get()) : nullptr;
}

// --- Configuring ---------------------------------------------------------------------------------

void FadeCue::refreshCueVideoGeometry()
{
    GeometryFadingProtocol* target = geometryTarget();
    const std::shared_ptr<CueActiveState> state = target != nullptr ? target->geometryState() : nullptr;
    // Without a live state to aim at, the rest of the fade's setup is left as it was.
    if (!aimAtLiveState(*m_geoFade, state, m_geoTarget)) {
        return;
    }
    applyCueTiming(*m_geoFade);
    // Looping is switched off first and comes back only for a path fade below, so a change from
    // path to shape does not leave it on.
    m_geoFade->setLoop(false);
    if (m_geoMode == 0) {
        m_geoFade->setFadeMode(Fade::Absolute);
        m_geoFade->setOwnerID(absoluteOwnerID());
    } else {
        // No owner is set for a relative fade here; startCueVideoGeometryFade() gives it a new one
        // at each fresh start.
        m_geoFade->setFadeMode(Fade::Relative);
    }
    if (m_fadeType == 2) {
        // The geometry fade gets its own copy of the path. A later change to the path of m_fade
        // reaches it only when this method runs again.
        const std::shared_ptr<FadePath> path(std::static_pointer_cast<FadePath>(m_fade->path()->copyFunction()));
        m_geoFade->setPath(path);
        m_geoFade->setLoop(m_pathLoop);
    } else {
        m_geoFade->shapes()->setUpShape(m_fade->shapes()->upShape());
        m_geoFade->shapes()->setDownShape(m_fade->shapes()->downShape());
        m_geoFade->setUtilities(m_utilities);
        m_geoFade->shapes()->setDomain(FadeDomain::newLinearDomain());
    }
    // The quaternion travels as user data because a cell holds only a single number. An unset one
    // is passed as an invalid value.
    m_geoFade->setUserData(m_quaternion ? QVariant(*m_quaternion) : QVariant());
    m_geoFade->setPullOnly(true);
}

// Takes the cell from the target's live state, changes it and puts it in the geometry fade.
// Without a geometry target nothing is written, so the stored fields remain the source and
// updateAllGeometry() can fill the cells later. A cell that is not live is still written, which
// turns off one that was live before.
void FadeCue::setGeometryValue(double value, bool live, const QString& key, int mapping)
{
    GeometryFadingProtocol* target = geometryTarget();
    const std::shared_ptr<CueActiveState> state = target != nullptr ? target->geometryState() : nullptr;
    // A quantity the target's state has no cell for is left out.
    if (std::optional<FadeValueEntry> cell = state ? state->fadeValueEntryForKey(key) : std::nullopt) {
        cell->setLive(live);
        cell->setValueMapping(mapping);
        cell->setEndValue(float(value));
        m_geoFade->setFadeValueEntry(*cell);
    }
}

void FadeCue::updateAllGeometry()
{
    // Type 1 writes the stored end values and falls through to the rotation cells, whose update
    // also refreshes the parameters. Type 2 turns the quaternion cell off, sets the path keys by
    // their mapping and refreshes by itself. For other types only the refresh at the end takes
    // effect.
    if (m_fadeType == 1) {
        setGeometryValue(m_opacity, m_doOpacity, QStringLiteral("opacity"));
        setGeometryValue(m_translationX, m_doTranslation, QStringLiteral("translationX"));
        setGeometryValue(m_translationY, m_doTranslation, QStringLiteral("translationY"));
        setGeometryValue(m_scaleX, m_doScale, QStringLiteral("scaleX"));
        setGeometryValue(m_scaleY, m_doScale, QStringLiteral("scaleY"));
    } else if (m_fadeType == 2) {
        setGeometryValue(1.0, false, QStringLiteral("quaternion"));
        for (const QString& key : pathKeys) {
            updateGeometryForPathForKey(key);
        }
        refreshFadeParameters();
        return;
    }
    updateRotationGeometry();
}

void FadeCue::updateRotationGeometry()
{
    // At most one of the four rotation cells is live, the one for the current type, so that the
    // quaternion and an axis angle never drive the target together. For type 3 and 90 degrees,
    // rotationZ is live with -90, while rotationX and rotationY get 90 but are not live. The
    // quaternion cell just runs to 1.0, as the rotation itself is in the user data.
    if (m_fadeType == 1 && m_rotationType >= 0 && m_rotationType <= 3) {
        setGeometryValue(1.0, m_rotationType == 0 && m_doRotation, QStringLiteral("quaternion"));
        setGeometryValue(m_rotation, m_rotationType == 1 && m_doRotation, QStringLiteral("rotationX"));
        setGeometryValue(m_rotation, m_rotationType == 2 && m_doRotation, QStringLiteral("rotationY"));
        // The z axis turns the other way on screen.
        setGeometryValue(m_rotationType == 3 ? -m_rotation : m_rotation, m_rotationType == 3 && m_doRotation, QStringLiteral("rotationZ"));
    }
    refreshFadeParameters();
}

void FadeCue::updateGeometryForPathForKey(const QString& key)
{
    // A key without a mapping gets a cell that is not live, with mapping 0 as a filler. The end
    // value is 0.0 in either case.
    const std::optional<int> mapping = pathParameterMappingForKey(key, geometryGrouping);
    setGeometryValue(0.0, mapping.has_value(), key, mapping.value_or(0));
}

// --- Setters -------------------------------------------------------------------------------------

void FadeCue::setGeoFade(const std::shared_ptr<Fade>& fade)
{
    if (!fade) {
        return;
    }
    // The old fade is stopped before it is replaced, since after that the cue can no longer reach
    // it. The cue keeps a copy, so the caller's fade stays independent, and the refresh sets the
    // copy up for the current target.
    m_geoFade->stop();
    m_geoFade = std::shared_ptr<Fade>(fade->copy());
    refreshFadeParameters();
    stateChanged(QStringLiteral("geoFade"));
}

void FadeCue::setGeoMode(int mode)
{
    // Absolute mode is refused when the target cannot do it, and the present mode stays.
    if ((mode != 0 && mode != 1) || (mode == 0 && !targetCanFadeAbsolutely())) {
        return;
    }
    const bool changed = mode != m_geoMode;
    // The mode is stored before the opacity is corrected, because setOpacity() clamps by the
    // current mode. An opacity of 1.5 from relative mode becomes 1.0 here.
    m_geoMode = mode;
    if (mode == 0 && m_opacity > 1.0F) {
        setOpacity(1.0);
    }
    refreshFadeParameters();
    if (changed) {
        stateChanged(QStringLiteral("geoMode"));
    }
}

void FadeCue::setDoOpacity(bool doOpacity)
{
    if (doOpacity == m_doOpacity) {
        return;
    }
    m_doOpacity = doOpacity;
    // Only type 1 takes its opacity cell from this flag; in a path fade the mapping decides.
    if (m_fadeType == 1) {
        setGeometryValue(m_opacity, m_doOpacity, QStringLiteral("opacity"));
    }
    stateChanged(QStringLiteral("doOpacity"));
}

void FadeCue::setOpacity(double opacity)
{
    // NaN and infinity are dropped before the clamp, which cannot bring a NaN into range.
    if (!std::isfinite(opacity)) {
        return;
    }
    auto value = float(opacity);
    // Absolute opacity stays within 0 to 1, so 1.2 is stored as 1.0. In relative mode 1.2 is kept
    // as given.
    if (m_geoMode == 0) {
        value = std::clamp(value, 0.0F, 1.0F);
    }
    m_opacity = value;
    if (m_fadeType == 1) {
        setGeometryValue(m_opacity, m_doOpacity, QStringLiteral("opacity"));
    }
    stateChanged(QStringLiteral("opacity"));
}

// Shared by the translation and scale setters, which each pass exactly one of the three optional
// values. The references pick the pair of fields to work on, so both pairs follow the same rules.
void FadeCue::setGeometryPair(bool translation, std::optional<bool> doPair, std::optional<double> x, std::optional<double> y)
{
    bool& live = translation ? m_doTranslation : m_doScale;
    double& storedX = translation ? m_translationX : m_scaleX;
    double& storedY = translation ? m_translationY : m_scaleY;
    const QString prefix = translation ? QStringLiteral("translation") : QStringLiteral("scale");
    // An unchanged flag or a non-finite number ends the call before a field is touched or a change
    // is reported.
    if ((doPair && *doPair == live) || (x && !std::isfinite(*x)) || (y && !std::isfinite(*y))) {
        return;
    }
    if (doPair) {
        live = *doPair;
    }
    // A kept aspect ratio moves both scales together.
    const bool both = !translation && m_preserveAspectRatio;
    if (x) {
        storedX = *x;
        storedY = both ? *x : storedY;
    }
    if (y) {
        storedY = *y;
        storedX = both ? *y : storedX;
    }
    // Both cells are written even when one value came in, since the live flag is common to the
    // pair and a kept aspect ratio may have moved the other value.
    if (m_fadeType == 1) {
        setGeometryValue(storedX, live, prefix + QStringLiteral("X"));
        setGeometryValue(storedY, live, prefix + QStringLiteral("Y"));
    }
    stateChanged(doPair ? (translation ? QStringLiteral("doTranslation") : QStringLiteral("doScale")) : prefix + (x ? QStringLiteral("X") : QStringLiteral("Y")));
}

void FadeCue::setDoTranslation(bool doTranslation) { setGeometryPair(true, doTranslation, {}, {}); }
void FadeCue::setTranslationX(double x) { setGeometryPair(true, {}, x, {}); }
void FadeCue::setTranslationY(double y) { setGeometryPair(true, {}, {}, y); }
void FadeCue::setDoScale(bool doScale) { setGeometryPair(false, doScale, {}, {}); }
void FadeCue::setScaleX(double x) { setGeometryPair(false, {}, x, {}); }
void FadeCue::setScaleY(double y) { setGeometryPair(false, {}, {}, y); }

void FadeCue::setPreserveAspectRatio(bool preserve)
{
    // Stored before the call below, so that setScaleY() already treats the scales as one. The
    // width wins: a scale of 2 by 3 becomes 2 by 2.
    m_preserveAspectRatio = preserve;
    if (preserve) {
        setScaleY(m_scaleX);
    }
    stateChanged(QStringLiteral("preserveAspectRatio"));
}

void FadeCue::setDoRotation(bool doRotation)
{
    if (doRotation == m_doRotation) {
        return;
    }
    m_doRotation = doRotation;
    updateRotationGeometry();
    stateChanged(QStringLiteral("doRotation"));
}

void FadeCue::setRotationType(int type)
{
    if (type < 0 || type > 3 || type == m_rotationType) {
        return;
    }
    // Must be stored before the quaternion is set, because that updates the rotation cells by the
    // current type.
    m_rotationType = type;
    // Types 1 to 3 stand for axes 0 to 2, and the quaternion is rebuilt from the angle. A change
    // to type 0 keeps the present quaternion, so free rotation goes on from the last axis
    // rotation: 45 degrees about y stays 45 degrees about y.
    setRawQuaternion(type == 0 ? rawQuaternion() : axisRotation(type - 1, m_rotation));
    stateChanged(QStringLiteral("rotationType"));
}

void FadeCue::setRotation(double degrees)
{
    if (!std::isfinite(degrees) || degrees == m_rotation) {
        return;
    }
    m_rotation = degrees;
    // With type 0 the angle is only remembered for a later change to an axis type; the quaternion
    // keeps its value.
    setRawQuaternion(m_rotationType >= 1 && m_rotationType <= 3 ? axisRotation(m_rotationType - 1, degrees) : rawQuaternion());
    stateChanged(QStringLiteral("rotation"));
}

void FadeCue::setQuaternion(const std::optional<QVariantList>& quaternion)
{
    // No value clears the quaternion; a list must have exactly four numbers, in the order x, y, z,
    // w, which rawQuaternion() relies on.
    if (quaternion && quaternion->size() != 4) {
        return;
    }
    m_quaternion = quaternion;
    // Passed on at once, so the fade has the new rotation without waiting for the next start.
    m_geoFade->setUserData(quaternion ? QVariant(*quaternion) : QVariant());
    updateRotationGeometry();
    stateChanged(QStringLiteral("quaternion"));
}

Quaternion FadeCue::rawQuaternion() const
{
    // An unset quaternion reads as the identity, no rotation, so the callers need no case of their
    // own for it.
    if (!m_quaternion) {
        return {0.0F, 0.0F, 0.0F, 1.0F};
    }
    Quaternion q{};
    for (std::size_t i = 0; i < q.size(); ++i) {
        q.at(i) = m_quaternion->at(qsizetype(i)).toFloat();
    }
    return q;
}

void FadeCue::setRawQuaternion(const Quaternion& q)
{
    setQuaternion(QVariantList{q[0], q[1], q[2], q[3]});
}

void FadeCue::changeRotationWithDelta(float dx, float dy, float dz)
{
    Quaternion q = rawQuaternion();
    // The deltas are degrees, applied in the order x, y, z. Each turn is multiplied on the right
    // of the result so far, so another order would give another rotation. Axes with no change are
    // skipped.
    for (const auto& [axis, delta] : {std::pair{0, dx}, std::pair{1, dy}, std::pair{2, dz}}) {
        if (delta != 0.0F) {
            q = product(q, axisRotation(axis, double(delta)));
        }
    }
    setRawQuaternion(q);
}

void FadeCue::resetRotation()
{
    // For the axis types the quaternion follows the angle, so resetting it alone would leave the
    // two in disagreement.
    if (m_rotationType == 0) {
        setRawQuaternion({0.0F, 0.0F, 0.0F, 1.0F});
    }
}

void FadeCue::setGeometryFromTarget()
{
    const CuePtr target = currentCueTarget();
    if (!target || geometryTarget() == nullptr) {
        return;
    }
    // Only the quantities both cues have; the target's stored values, not its live ones.
    for (const char* key : {"translationX", "translationY", "preserveAspectRatio", "opacity", "scaleX", "scaleY", "quaternion"}) {
        const QString name = QString::fromLatin1(key);
        const QVariant value = target->valueForKey(name);
        // A key the target has no value for leaves this cue's own setting in place.
        if (value.isValid()) {
            setValueForKey(value, name);
        }
    }
}

// --- Path settings -------------------------------------------------------------------------------

void FadeCue::setPathWidth(double width)
{
    // The width is optional, so the comparison is made only once one has been set; the first valid
    // width is taken even if it is 0.
    if (!std::isfinite(width) || width < 0.0 || (m_pathWidth && *m_pathWidth == width)) {
        return;
    }
    m_pathWidth = width;
    refreshFadeParameters();
    stateChanged(QStringLiteral("pathWidth"));
}

void FadeCue::setPathHeight(double height)
{
    if (!std::isfinite(height) || height < 0.0 || (m_pathHeight && *m_pathHeight == height)) {
        return;
    }
    m_pathHeight = height;
    refreshFadeParameters();
    stateChanged(QStringLiteral("pathHeight"));
}

bool FadeCue::pathSmooth() const { return m_fade && m_fade->path() && m_fade->path()->smoothPath(); }

void FadeCue::setPathSmooth(bool smooth)
{
    if (!m_fade) {
        return;
    }
    // Smoothing belongs to the path of m_fade, which is why the change is reported under the key
    // fade. The refresh is needed because the geometry fade works from a copy of that path.
    m_fade->path()->setSmoothPath(smooth);
    refreshFadeParameters();
    stateChanged(QStringLiteral("fade"));
}

void FadeCue::setPathLoop(bool loop)
{
    m_pathLoop = loop;
    // Set on the fade directly, without a full refresh. The stored flag lets
    // refreshCueVideoGeometry() restore looping whenever it sets up a path fade.
    m_geoFade->setLoop(loop);
    stateChanged(QStringLiteral("pathLoop"));
}

std::optional<int> FadeCue::pathParameterMappingForKey(const QString& key, const QString& grouping) const
{
    // The mapping lies two maps deep, by grouping and then by key. A missing level reads as an
    // empty map, so an unmapped key ends as an invalid value instead of an error.
    const QVariant mapping = m_keptArchiveValues.value(pathParameterMapKey).toMap().value(grouping).toMap().value(key);
    return CueValue::toInt(mapping);
}

void FadeCue::setPathParameterMapping(int mapping, const QString& key, const QString& grouping)
{
    if (mapping < 0 || mapping > 2) {
        return;
    }
    // These maps are copies, so the changed group goes back into the outer map and that map back
    // into the kept values. Leaving out either step would lose the new mapping.
    QVariantMap map = m_keptArchiveValues.value(pathParameterMapKey).toMap();
    QVariantMap group = map.value(grouping).toMap();
    group.insert(key, mapping);
    map.insert(grouping, group);
    m_keptArchiveValues.insert(pathParameterMapKey, map);
    // Only a path fade uses the mapping in its cells; for other types it is just stored until
    // updateAllGeometry() runs with type 2.
    if (m_fadeType == 2) {
        updateGeometryForPathForKey(key);
        refreshFadeParameters();
    }
    stateChanged(pathParameterMapKey);
}

// --- Starting ------------------------------------------------------------------------------------

void FadeCue::startCueVideoGeometryFade(const TimelineTime& time)
{
    GeometryFadingProtocol* target = geometryTarget();
    const std::shared_ptr<FadeTarget> fadeTarget = m_geoFade->target();
    // Both are needed: the target receives the fade at the end, and the fade's own target supplies
    // the start values.
    if (target == nullptr || !fadeTarget) {
        return;
    }
    m_geoFade->setUserData(m_quaternion ? QVariant(*m_quaternion) : QVariant());
    // A fade resumed after a pause keeps its owner and start values, so it goes on from where it
    // stopped.
    if (!m_actionWasPaused) {
        if (m_geoMode == 0 && target->canDoAbsoluteFade()) {
            m_geoFade->updateOwner();
            m_geoFade->setStartValuesFromTarget();
        } else {
            // A new owner per fresh start keeps this run apart from earlier relative runs on the
            // same target, and the start values come from the target's defaults instead of its
            // present geometry.
            m_geoFade->setOwnerID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
            m_geoFade->setStartValuesFromTargetDefaults();
        }
    }
    m_geoFade->startAtHostTime(time.hostTime());
    // Handed over once started: the renderer only pulls a running fade.
    target->attachFade(m_geoFade);
}

// --- Archive -------------------------------------------------------------------------------------

void FadeCue::encodeGeometry(OrvKeyedArchiver& coder) const
{
    coder.encodeObject(m_doOpacity, QStringLiteral("doOpacity"));
    coder.encodeObject(double(m_opacity), QStringLiteral("opacity"));
    coder.encodeObject(m_doTranslation, QStringLiteral("doTranslation"));
    coder.encodeObject(m_translationX, QStringLiteral("translationX"));
    coder.encodeObject(m_translationY, QStringLiteral("translationY"));
    coder.encodeObject(m_doScale, QStringLiteral("doScale"));
    coder.encodeObject(m_scaleX, QStringLiteral("scaleX"));
    coder.encodeObject(m_scaleY, QStringLiteral("scaleY"));
    coder.encodeObject(m_preserveAspectRatio, QStringLiteral("preserveAspectRatio"));
    coder.encodeObject(m_doRotation, QStringLiteral("doRotation"));
    coder.encodeObject(m_rotationType, QStringLiteral("rotationType"));
    coder.encodeObject(m_rotation, QStringLiteral("rotation"));
    // Optional settings are written only when set, so a missing key tells readGeometry() to leave
    // the field alone and unset stays distinct from 0.
    if (m_quaternion) {
        coder.encodeObject(*m_quaternion, QStringLiteral("quaternion"));
    }
    if (m_pathWidth) {
        coder.encodeObject(*m_pathWidth, QStringLiteral("pathWidth"));
    }
    if (m_pathHeight) {
        coder.encodeObject(*m_pathHeight, QStringLiteral("pathHeight"));
    }
    coder.encodeObject(m_pathLoop, QStringLiteral("pathLoop"));
}

void FadeCue::readGeometry(OrvKeyedUnarchiver& coder)
{
    const QSet<QString> classes{QStringLiteral("NSNumber"), QStringLiteral("NSArray")};
    const auto read = [&coder, &classes](const char* key) {
        const QString name = QString::fromLatin1(key);
        // A missing key gives an invalid value, which the helpers below take as no change, so
        // archives without some of the keys still load.
        return coder.containsValueForKey(name) ? coder.decodeObjectOfClasses(classes, name) : QVariant();
    };
    const auto flag = [&read](const char* key, bool& field) {
        if (const auto value = CueValue::toBool(read(key))) {
            field = *value;
        }
    };
    const auto number = [&read](const char* key, double& field) {
        // Infinite and NaN numbers are refused, as in the setters, and the field keeps its value.
        if (const auto value = CueValue::toDouble(read(key)); value && std::isfinite(*value)) {
            field = *value;
        }
    };
    flag("doOpacity", m_doOpacity);
    // The helper fills a double while the field is a float, so the value goes through a local one
    // that starts from the present opacity.
    double opacity = m_opacity;
    number("opacity", opacity);
    m_opacity = float(opacity);
    flag("doTranslation", m_doTranslation);
    number("translationX", m_translationX);
    number("translationY", m_translationY);
    flag("doScale", m_doScale);
    number("scaleX", m_scaleX);
    number("scaleY", m_scaleY);
    flag("preserveAspectRatio", m_preserveAspectRatio);
    flag("doRotation", m_doRotation);
    // A type outside 0 to 3 is ignored, which keeps the axis index derived from it valid.
    if (const auto type = CueValue::toInt(read("rotationType")); type && *type >= 0 && *type <= 3) {
        m_rotationType = *type;
    }
    number("rotation", m_rotation);
    // Builds 5000 to 5299 stored a rotation about z the other way round.
    const std::int64_t build = encodedByBuildNumber();
    // This must come after both the type and the angle have been read. An angle of 30 about z from
    // build 5100 becomes -30; other types and builds keep their sign.
    if (build >= 5000 && build <= 5299 && m_rotationType == 3) {
        m_rotation = -m_rotation;
    }
    // A missing or wrongly sized list leaves the quaternion as it was, so the rule of four
    // elements holds here too.
    if (const QVariantList q = read("quaternion").toList(); q.size() == 4) {
        m_quaternion = q;
    }
    for (const auto& [key, field] : {std::pair{"pathWidth", &m_pathWidth}, std::pair{"pathHeight", &m_pathHeight}}) {
        // The same limits as in setPathWidth() and setPathHeight(): finite and not negative,
        // otherwise the size stays as it was.
        if (const auto value = CueValue::toDouble(read(key)); value && std::isfinite(*value) && *value >= 0.0) {
            *field = *value;
        }
    }
    flag("pathLoop", m_pathLoop);
}
