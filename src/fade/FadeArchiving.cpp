// The keyed archive forms of fades and of what they are made of. Archives come from
// workspace files, so everything read here is outside input: a value of the wrong kind
// reads as missing, and a decoded fade is always safe to run.
#include "core/OrvGeometry.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "fade/Fade.h"
#include "fade/FadeDomain.h"
#include "fade/FadeFunction.h"
#include "fade/FadePath.h"
#include "fade/FadeShape.h"
#include "fade/FadeValueEntry.h"
#include "log/TLog.h"

#include <cmath>

namespace {

// The result is the allow-list for decoding an array: both array class names plus the class of its
// elements. FadeShape passes its entry class, FadePath passes strings, and the gangs of a fade
// merge the set into a larger one.
QSet<QString> listClasses(const QString& element)
{
    return {QStringLiteral("NSMutableArray"), QStringLiteral("NSArray"), element};
}

// Callers get a set of their own and add the classes that their dictionary's keys and values may
// have.
QSet<QString> dictionaryClasses()
{
    return {QStringLiteral("NSMutableDictionary"), QStringLiteral("NSDictionary")};
}

}  // namespace

// --- FadeValueEntry ----------------------------------------------------------------------

QString FadeValueEntry::archiveClassName()
{
    return QStringLiteral("FadeValueEntry");
}

// The keys and number kinds here must match those in initWithCoder. The cell's active flag is not
// written, so a decoded cell starts with the default one.
void FadeValueEntry::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    // Row and column are unsigned but travel as signed 64-bit numbers. The cast back on reading
    // restores the same bits, so an archived -1 becomes 18446744073709551615.
    coder.encodeInt64(static_cast<std::int64_t>(m_row), QStringLiteral("row"));
    coder.encodeInt64(static_cast<std::int64_t>(m_column), QStringLiteral("column"));
    coder.encodeInt32(m_valueMapping, QStringLiteral("valueMapping"));
    // A cell without a gang writes an empty variant under the key.
    coder.encodeObject(m_gang.has_value() ? QVariant(*m_gang) : QVariant(), QStringLiteral("gang"));
    coder.encodeDouble(m_startValue, QStringLiteral("startValue"));
    coder.encodeDouble(m_endValue, QStringLiteral("endValue"));
    coder.encodeBool(m_live, QStringLiteral("live"));
    coder.encodeInt64(m_userOrder, QStringLiteral("userOrder"));
}

std::optional<FadeValueEntry> FadeValueEntry::initWithCoder(OrvKeyedUnarchiver& coder)
{
    FadeValueEntry cell;
    cell.m_row = static_cast<std::uint64_t>(coder.decodeInt64(QStringLiteral("row")));
    cell.m_column = static_cast<std::uint64_t>(coder.decodeInt64(QStringLiteral("column")));
    cell.m_valueMapping = coder.decodeInt32(QStringLiteral("valueMapping"));
    const QString gang = coder.decodeString(QStringLiteral("gang"));
    // The test is for null, not for empty: a gang name that is present but empty still sets the
    // gang, and only a null string leaves the cell without one.
    if (!gang.isNull()) {
        cell.m_gang = gang;
    }
    cell.m_startValue = coder.decodeDouble(QStringLiteral("startValue"));
    cell.m_endValue = coder.decodeDouble(QStringLiteral("endValue"));
    cell.m_live = coder.decodeBool(QStringLiteral("live"));
    cell.m_userOrder = coder.decodeInt64(QStringLiteral("userOrder"));
    // Errors are checked once, after all the reads, so a single failed field rejects the whole
    // cell instead of returning a half-filled one.
    if (coder.hasError()) {
        return std::nullopt;
    }
    return cell;
}

// --- FadeDomain --------------------------------------------------------------------------

QString FadeDomain::archiveClassName()
{
    return QStringLiteral("FadeDomain");
}

void FadeDomain::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    coder.encodeInt64(m_mode, QStringLiteral("mode"));
    coder.encodeBool(m_absolute, QStringLiteral("absolute"));
}

// An empty result tells the caller to keep the domain it already has; both the shapes function and
// the older fade form rely on that.
std::optional<FadeDomain> FadeDomain::initWithCoder(OrvKeyedUnarchiver& coder)
{
    FadeDomain domain(coder.decodeInt64(QStringLiteral("mode")));
    domain.setAbsolute(coder.decodeBool(QStringLiteral("absolute")));
    if (coder.hasError()) {
        return std::nullopt;
    }
    return domain;
}

// --- FadeShapeEntry and FadeShape ---------------------------------------------------------

QString FadeShapeEntry::archiveClassName()
{
    return QStringLiteral("FadeShapeEntry");
}

QString FadeShapeEntry::classNameForCoder() const
{
    // The name is fetched through orvArchiveClassName instead of archiveClassName() because that
    // call also registers the class with the archive code.
    return orvArchiveClassName<FadeShapeEntry>();
}

// Links run both ways, so writing one entry leads on to its neighbours and back to itself: A
// writes B as next, and B writes A as previous. Neighbours are therefore passed as shared object
// pointers, not as copied values.
void FadeShapeEntry::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    // Widening a float to double is exact, so narrowing it again on reading gives back the same t
    // and v.
    coder.encodeDouble(static_cast<double>(m_t), QStringLiteral("t"));
    coder.encodeDouble(static_cast<double>(m_v), QStringLiteral("v"));
    // An entry at either end of the chain leaves the key out instead of writing a null object.
    if (const std::shared_ptr<FadeShapeEntry> before = previous()) {
        coder.encodeObject(QVariant::fromValue(OrvCodingPtr(before)), QStringLiteral("previous"));
    }
    if (const std::shared_ptr<FadeShapeEntry> after = next()) {
        coder.encodeObject(QVariant::fromValue(OrvCodingPtr(after)), QStringLiteral("next"));
    }
}

std::shared_ptr<FadeShapeEntry> FadeShapeEntry::initWithCoder(OrvKeyedUnarchiver& coder)
{
    auto entry = std::make_shared<FadeShapeEntry>(static_cast<float>(coder.decodeDouble(QStringLiteral("t"))),
                                                  static_cast<float>(coder.decodeDouble(QStringLiteral("v"))));
    // A neighbour that is being decoded (the one that led here) reads as none; the shape
    // links its entries again in their order.
    entry->setPrevious(coder.decodeObjectOfClass<FadeShapeEntry>(QStringLiteral("previous")));
    // Decoding a neighbour runs this same method for it, so the first entry read can pull in the
    // rest of the chain before it returns.
    entry->setNext(coder.decodeObjectOfClass<FadeShapeEntry>(QStringLiteral("next")));
    if (coder.hasError()) {
        return nullptr;
    }
    return entry;
}

QString FadeShape::archiveClassName()
{
    return QStringLiteral("FadeShape");
}

void FadeShape::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    coder.encodeInt64(m_type, QStringLiteral("type"));
    QVariantList entries;
    // The order of this list is what counts on reading: initWithCoder sets the links from it,
    // whatever the entries stored about their own neighbours.
    for (const std::shared_ptr<FadeShapeEntry>& entry : m_entries) {
        entries.append(QVariant::fromValue(OrvCodingPtr(entry)));
    }
    coder.encodeObject(entries, QStringLiteral("shapeEntries"));
    coder.encodeDouble(static_cast<double>(m_curveParameter), QStringLiteral("curveParameter"));
}

std::optional<FadeShape> FadeShape::initWithCoder(OrvKeyedUnarchiver& coder)
{
    FadeShape shape;
    shape.m_type = coder.decodeInt64(QStringLiteral("type"));
    const QVariantList list =
        coder.decodeObjectOfClasses(listClasses(orvArchiveClassName<FadeShapeEntry>()), QStringLiteral("shapeEntries")).toList();
    // Whatever entries a new shape starts with must go first, otherwise the archived ones would be
    // added behind them.
    shape.m_entries.clear();
    for (const QVariant& value : list) {
        // Items of another class cast to null and are skipped, so the linking loop below can
        // dereference each entry without a check.
        if (std::shared_ptr<FadeShapeEntry> entry = orvObjectCast<FadeShapeEntry>(value)) {
            shape.m_entries.push_back(std::move(entry));
        }
    }
    // With three entries, the first gets no previous and the second as next, the second gets both
    // neighbours, and the third gets no next. If an item was skipped above, the entries on either
    // side of it are joined. Testing i + 1 against the size, not i against size - 1, avoids
    // unsigned wrap-around.
    for (std::size_t i = 0; i < shape.m_entries.size(); ++i) {
        shape.m_entries[i]->setPrevious(i > 0 ? shape.m_entries[i - 1] : nullptr);
        shape.m_entries[i]->setNext(i + 1 < shape.m_entries.size() ? shape.m_entries[i + 1] : nullptr);
    }
    // Presence is asked for separately so that a stored 0 still reaches the setter as 0, while a
    // missing key gives 1.
    const bool hasParameter = coder.containsValueForKey(QStringLiteral("curveParameter"));
    shape.setCurveParameter(hasParameter ? static_cast<float>(coder.decodeDouble(QStringLiteral("curveParameter"))) : 1.0F);
    if (coder.hasError()) {
        return std::nullopt;
    }
    return shape;
}

// --- Functions -------------------------------------------------------------------------------

QString FadeRepeatFunction::archiveClassName()
{
    return QStringLiteral("FadeRepeatFunction");
}

QString FadeRepeatFunction::classNameForCoder() const
{
    return orvArchiveClassName<FadeRepeatFunction>();
}

// Nothing is read from the coder: a repeat function has no archived settings here, so finding the
// object in the archive simply yields a new one.
std::shared_ptr<FadeRepeatFunction> FadeRepeatFunction::initWithCoder(OrvKeyedUnarchiver&)
{
    return std::make_shared<FadeRepeatFunction>();
}

QString FadeShapesFunction::archiveClassName()
{
    return QStringLiteral("FadeShapesFunction");
}

QString FadeShapesFunction::classNameForCoder() const
{
    return orvArchiveClassName<FadeShapesFunction>();
}

void FadeShapesFunction::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    // Held for the whole write, so that domain, shapes, mirror flag and resolution all belong to
    // the same state even if another thread is changing the function.
    std::lock_guard guard(m_lock);
    coder.encodeValue(m_domain, QStringLiteral("domain"));
    coder.encodeValue(*m_upShape, QStringLiteral("upShape"));
    coder.encodeValue(*m_downShape, QStringLiteral("downShape"));
    coder.encodeBool(m_mirrorShape, QStringLiteral("mirrorShape"));
    coder.encodeDouble(m_resolution, QStringLiteral("resolution"));
}

// Starts from a default function and replaces only the parts that decode, so a missing domain or
// shape keeps its default. The members are set without the lock because no one else can reach the
// object yet.
std::shared_ptr<FadeShapesFunction> FadeShapesFunction::initWithCoder(OrvKeyedUnarchiver& coder)
{
    auto shapes = std::make_shared<FadeShapesFunction>();
    if (std::optional<FadeDomain> domain = coder.decodeValueOfClass<FadeDomain>(QStringLiteral("domain"))) {
        shapes->m_domain = *domain;
    }
    if (std::optional<FadeShape> up = coder.decodeValueOfClass<FadeShape>(QStringLiteral("upShape"))) {
        // Shapes are held as shared const objects, so a new one is put in place of the old instead
        // of being changed.
        shapes->m_upShape = std::make_shared<const FadeShape>(*up);
    }
    if (std::optional<FadeShape> down = coder.decodeValueOfClass<FadeShape>(QStringLiteral("downShape"))) {
        shapes->m_downShape = std::make_shared<const FadeShape>(*down);
    }
    shapes->m_mirrorShape = coder.decodeBool(QStringLiteral("mirrorShape"));
    // Must follow the reading of the up shape, or the default up shape would be mirrored. It also
    // comes after the stored down shape, so the mirrored one has the last word.
    if (shapes->m_mirrorShape) {
        shapes->mirrorUpShapeToDownShape();
    }
    // Without this check a missing key could replace the default resolution with the decoder's
    // fallback number.
    if (coder.containsValueForKey(QStringLiteral("resolution"))) {
        shapes->m_resolution = coder.decodeDouble(QStringLiteral("resolution"));
    }
    if (coder.hasError()) {
        return nullptr;
    }
    return shapes;
}

// --- FadePath -------------------------------------------------------------------------------

QString FadePath::archiveClassName()
{
    // The archived name differs from the C++ class name. Stored paths are found by this text, so
    // changing it would cut off existing archives.
    return QStringLiteral("NetworkPath");
}

QString FadePath::classNameForCoder() const
{
    return orvArchiveClassName<FadePath>();
}

QString FadePath::stringFromPoint(QPointF point) { return string_from_point(point); }

QPointF FadePath::pointFromString(const QString& text) { return point_from_string(text); }

// Points travel as text, one string per point in path order; the interpolation is not stored and
// is built again on reading.
void FadePath::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    QStringList texts;
    for (const QPointF& point : points()) {
        texts.append(stringFromPoint(point));
    }
    coder.encodeObject(texts, QStringLiteral("points"));
    coder.encodeBool(m_smoothPath, QStringLiteral("smoothPath"));
    coder.encodeDouble(m_easeInFraction, QStringLiteral("easeInFraction"));
}

std::shared_ptr<FadePath> FadePath::initWithCoder(OrvKeyedUnarchiver& coder)
{
    auto path = std::make_shared<FadePath>();
    const QVariantList texts = coder.decodeObjectOfClasses(listClasses(QStringLiteral("NSString")), QStringLiteral("points")).toList();
    std::vector<QPointF> points;
    points.reserve(static_cast<std::size_t>(texts.size()));
    for (const QVariant& text : texts) {
        // Each list item yields exactly one point, so the path keeps its number of points and
        // their order.
        points.push_back(pointFromString(text.toString()));
    }
    const bool smooth = coder.decodeBool(QStringLiteral("smoothPath"));
    const double easeIn = coder.decodeDouble(QStringLiteral("easeInFraction"));
    // Everything has been read into locals by now, so a failed archive is turned away before the
    // path is touched.
    if (coder.hasError()) {
        return nullptr;
    }
    // The flag covers the three assignments below, which would otherwise work on a half-filled
    // path. It has to be cleared before pointsChanged(), so that this one call sees points,
    // smoothing and ease-in together.
    path->m_bypassBuildInterpolation = true;
    path->m_points = std::move(points);
    path->setSmoothPath(smooth);
    path->setEaseInFraction(easeIn);
    path->m_bypassBuildInterpolation = false;
    path->pointsChanged();
    return path;
}

// --- Fade -------------------------------------------------------------------------------------

QString Fade::archiveClassName()
{
    return QStringLiteral("Fade");
}

QString Fade::classNameForCoder() const
{
    return orvArchiveClassName<Fade>();
}

void Fade::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    coder.encodeInt32(m_fadeType, QStringLiteral("fadeType"));
    coder.encodeDouble(m_duration, QStringLiteral("duration"));
    // Written as a number object instead of a signed integer, which keeps the full unsigned range;
    // the reader asks for a number object in turn.
    coder.encodeObject(QVariant::fromValue<qulonglong>(m_waitTimeInNanos), QStringLiteral("waitTime"));
    coder.encodeBool(m_loop, QStringLiteral("loop"));
    coder.encodeBool(m_livePreview, QStringLiteral("livePreview"));
    coder.encodeBool(m_stopTargetWhenDone, QStringLiteral("stopTargetWhenDone"));
    coder.encodeInt32(m_fadeMode, QStringLiteral("fadeMode"));
    // The members are tested directly, because the accessors repeater(), shapes() and path() would
    // create a missing function. One that was never used is left out and is again made on first
    // use after decoding.
    if (m_repeater) {
        coder.encodeObject(QVariant::fromValue(OrvCodingPtr(m_repeater)), QStringLiteral("repeater"));
    }
    if (m_shapes) {
        coder.encodeObject(QVariant::fromValue(OrvCodingPtr(m_shapes)), QStringLiteral("shapes"));
    }
    if (m_path) {
        coder.encodeObject(QVariant::fromValue(OrvCodingPtr(m_path)), QStringLiteral("path"));
    }
    coder.encodeInt64(static_cast<std::int64_t>(m_rows), QStringLiteral("rows"));
    coder.encodeInt64(static_cast<std::int64_t>(m_columns), QStringLiteral("columns"));
    // Cells travel as values: their class is registered before the first is written.
    orvArchiveClassName<FadeValueEntry>();
    QVariantMap cells;
    QVariantMap gangs;
    {
        // The lock covers only the copying of cells and gangs into variants. Both maps are handed
        // to the coder after it is released, so encoding does not hold up other users of the
        // table.
        std::lock_guard guard(m_theEntriesLock);
        for (const auto& [index, cell] : m_theEntries) {
            // The map sorts its keys as text, so "10" comes before "2". That does no harm, since
            // the reader turns each key back into a number.
            cells.insert(QString::number(index), QVariant::fromValue(*cell));
        }
        for (const auto& [gang, members] : m_gangs) {
            QVariantList list;
            for (const std::shared_ptr<FadeValueEntry>& member : members) {
                // Members are written as full copies, so the archive no longer shows that gang and
                // table share a cell; initWithCoder finds that out again by comparing.
                list.append(QVariant::fromValue(*member));
            }
            gangs.insert(gang, list);
        }
    }
    coder.encodeObject(cells, QStringLiteral("entries"));
    coder.encodeObject(gangs, QStringLiteral("gangs"));
    coder.encodeBool(m_honorGangs, QStringLiteral("honorGangs"));
}

// The matrix size is read first because the constructor needs it. The cells must be in the table
// before the gangs are read, since gang members are looked up there. The fade is still private to
// this call, so the table is filled without its lock.
std::shared_ptr<Fade> Fade::initWithCoder(OrvKeyedUnarchiver& coder)
{
    const auto rows = static_cast<std::uint64_t>(coder.decodeInt64(QStringLiteral("rows")));
    const auto columns = static_cast<std::uint64_t>(coder.decodeInt64(QStringLiteral("columns")));
    auto fade = std::make_shared<Fade>(rows, columns);
    // The presence of "fadeMode" decides which form is read, because "fadeType" exists in both but
    // is a number in one and text in the other.
    if (coder.containsValueForKey(QStringLiteral("fadeMode"))) {
        fade->m_fadeType = coder.decodeInt32(QStringLiteral("fadeType"));
        fade->m_fadeMode = coder.decodeInt32(QStringLiteral("fadeMode"));
        fade->m_repeater = coder.decodeObjectOfClass<FadeRepeatFunction>(QStringLiteral("repeater"));
        fade->m_shapes = coder.decodeObjectOfClass<FadeShapesFunction>(QStringLiteral("shapes"));
        fade->m_path = coder.decodeObjectOfClass<FadePath>(QStringLiteral("path"));
    } else {
        // Archives of earlier versions: a shapes fade whose "fadeType" names the mode.
        fade->m_fadeType = FadeFunction::Shapes;
        // "relative" gives Relative and "stickyRelative" gives StickyRelative; other text, or
        // none, gives Absolute.
        const QString mode = coder.decodeString(QStringLiteral("fadeType"));
        fade->m_fadeMode = mode == QLatin1String("relative") ? Relative
            : mode == QLatin1String("stickyRelative")         ? StickyRelative
                                                              : Absolute;
        // shapes() creates the function and stores it in the fade, so the setters below fill the
        // one that will run. Parts that are not in the archive keep their defaults.
        const std::shared_ptr<FadeShapesFunction> shapes = fade->shapes();
        if (std::optional<FadeDomain> domain = coder.decodeValueOfClass<FadeDomain>(QStringLiteral("domain"))) {
            shapes->setDomain(*domain);
        }
        if (std::optional<FadeShape> up = coder.decodeValueOfClass<FadeShape>(QStringLiteral("upShape"))) {
            shapes->setUpShape(*up);
        }
        if (std::optional<FadeShape> down = coder.decodeValueOfClass<FadeShape>(QStringLiteral("downShape"))) {
            shapes->setDownShape(*down);
        }
    }
    // Of the values 2.5, -3, infinity and NaN, only 2.5 is kept; the others store 0.
    const double duration = coder.decodeDouble(QStringLiteral("duration"));
    // A duration that is not a finite, non-negative number would make every value NaN.
    fade->m_duration = std::isfinite(duration) && duration > 0.0 ? duration : 0.0;
    const std::uint64_t wait =
        coder.decodeObjectOfClasses({QStringLiteral("NSNumber")}, QStringLiteral("waitTime")).toULongLong();
    // A missing or unusable number converts to 0, which selects the default of 10,000,000 ns, or
    // 100 steps per second.
    fade->m_waitTimeInNanos = wait == 0 ? defaultWaitTimeInNanos : wait;
    fade->m_loop = coder.decodeBool(QStringLiteral("loop"));
    fade->m_livePreview = coder.decodeBool(QStringLiteral("livePreview"));
    fade->m_stopTargetWhenDone = coder.decodeBool(QStringLiteral("stopTargetWhenDone"));

    QSet<QString> cellClasses = dictionaryClasses();
    // Allows for cell keys stored as numbers instead of text.
    cellClasses.insert(QStringLiteral("NSNumber"));
    cellClasses.insert(orvArchiveClassName<FadeValueEntry>());
    const QVariantMap cells = coder.decodeObjectOfClasses(cellClasses, QStringLiteral("entries")).toMap();
    for (auto it = cells.constBegin(); it != cells.constEnd(); ++it) {
        bool numeric = false;
        // The key is read as decimal: "12" gives index 12, and "x" clears numeric. The keys "07"
        // and "7" name the same index; "7" sorts later and wins.
        const std::uint64_t index = it.key().toULongLong(&numeric);
        // The exact type is tested first because value<FadeValueEntry>() on something else would
        // quietly give a default cell. A bad cell costs only itself, not the fade.
        if (!numeric || it.value().metaType() != QMetaType::fromType<FadeValueEntry>()) {
            TLog::error(QStringLiteral("Error: Fade archive has an invalid cell under the key %1; it is left out.").arg(it.key()));
            continue;
        }
        fade->m_theEntries[index] = std::make_shared<FadeValueEntry>(it.value().value<FadeValueEntry>());
    }
    QSet<QString> gangClasses = dictionaryClasses();
    // A gang dictionary maps a name to a list of cells, so the list classes and strings are
    // allowed besides the dictionary classes.
    gangClasses.unite(listClasses(orvArchiveClassName<FadeValueEntry>()));
    gangClasses.insert(QStringLiteral("NSString"));
    const QVariantMap gangs = coder.decodeObjectOfClasses(gangClasses, QStringLiteral("gangs")).toMap();
    for (auto it = gangs.constBegin(); it != gangs.constEnd(); ++it) {
        std::vector<std::shared_ptr<FadeValueEntry>> members;
        for (const QVariant& value : it.value().toList()) {
            if (value.metaType() != QMetaType::fromType<FadeValueEntry>()) {
                continue;
            }
            const FadeValueEntry member = value.value<FadeValueEntry>();
            // The gang and the table share their cells.
            std::shared_ptr<FadeValueEntry> shared;
            // Looks for an equal cell in index order and takes the first. Sharing matters because
            // a change made through the gang would otherwise miss the cell in the table. Each
            // member may scan the whole table: 10 members and 500 cells take up to 5,000
            // comparisons.
            for (const auto& item : fade->m_theEntries) {
                if (*item.second == member) {
                    shared = item.second;
                    break;
                }
            }
            // A member with no equal in the table is kept as a cell of its own, held by the gang
            // alone.
            members.push_back(shared ? shared : std::make_shared<FadeValueEntry>(member));
        }
        // A gang whose items were all of the wrong kind is dropped, so no decoded gang is empty.
        if (!members.empty()) {
            fade->m_gangs[it.key()] = std::move(members);
        }
    }
    fade->m_honorGangs = coder.decodeBool(QStringLiteral("honorGangs"));
    // The last check covers the whole fade: after a decoding error the caller gets null, not a
    // partly filled fade.
    if (coder.hasError()) {
        return nullptr;
    }
    return fade;
}
