/*
 * Represents one reported problem and fills in its icon, help page and texts when they are needed.
 * Reading an empty one of these goes through lazily to fillInDetails, which takes the icon from
 * the category and the help page from the code, then lets the source replace both and add the
 * texts. A child holds its parent strongly and the parent lists its children weakly;
 * setParentWarning and the destructor keep the two ends in step. Encoding reads the texts through
 * the same accessors, so a decoded warning, which has no source, still carries them.
 */
#include "log/warnings/TovraWarning.h"

#include "core/OrvDescription.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "log/TLog.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <typeinfo>
#include <utility>

namespace {

// One row of the table that docsIDForCode searches with a binary search. Rows have to stay in
// ascending order of code, with no code twice. Gaps such as 4 to 8 are fine: those codes have no
// page.
struct HelpEntry {
    unsigned code;
    const char16_t* docsID;
};

// The help page of every code. Codes are archived and travel to collaborating machines,
// so their values never change.
constexpr HelpEntry helpTable[] = {
    {1, u"warn-log-level-3"},
    {2, u"workspace-could-not-save"},
    {3, u"warn-exception"},
    {9, u"warn-file-target-issues"},
    {10, u"warn-text-missing-font"},
    {11, u"warn-autosave-full"},
    {12, u"warn-missing-workspace-open-cue"},
    {13, u"warn-missing-workspace-close-cue"},
    {14, u"warn-audition-no-audio-patch"},
    {15, u"warn-audition-broken-audio-patch"},
    {16, u"warn-audition-no-video-stage"},
    {17, u"warn-audition-broken-video-stage"},
    {18, u"warn-audition-no-midi-patch"},
    {19, u"warn-audition-broken-midi-patch"},
    {20, u"warn-audition-no-midi-patch"},
    {21, u"warn-audition-broken-midi-patch"},
    {22, u"warn-audition-no-audio-patch"},
    {23, u"warn-audition-broken-audio-patch"},
    {24, u"warn-audio-output-patch-missing"},
    {25, u"warn-audio-input-patch-missing"},
    {26, u"warn-audio-patch-no-device"},
    {27, u"warn-audio-patch-device-missing"},
    {28, u"warn-audio-patch-device-no-outputs"},
    {29, u"warn-audio-patch-device-no-inputs"},
    {30, u"warn-audio-patch-mute"},
    {31, u"warn-audio-patch-solo"},
    {32, u"warn-video-settings"},
    {33, u"warn-video-stage-missing"},
    {34, u"warn-video-stage-no-regions"},
    {35, u"warn-video-stage-no-output-route"},
    {36, u"warn-video-stage-route-destination-missing"},
    {37, u"warn-video-stage-route-destination-ndi-no-clients"},
    {38, u"warn-video-stage-route-destination-syphon-no-clients"},
    {39, u"warn-video-stage-route-destination-decklink-invalid-config"},
    {40, u"warn-video-stage-mask-file-not-found"},
    {41, u"warn-video-stage-mask-bad-size"},
    {42, u"warn-camera-patch-missing"},
    {43, u"warn-camera-patch-no-device"},
    {44, u"warn-camera-patch-device-missing"},
    {45, u"warn-ndi-library-failed-to-load"},
    {46, u"warn-light-settings"},
    {47, u"warn-light-patch-conflict"},
    {48, u"warn-light-unpatched"},
    {49, u"warn-light-definition-broken"},
    {50, u"warn-remote-access-settings"},
    {51, u"warn-remote-access-settings-port-collision-ndi"},
    {52, u"warn-remote-access-settings-port-collision-ndi"},
    {53, u"warn-remote-access-settings-port-busy"},
    {54, u"warn-remote-access-settings-port-busy"},
    {55, u"warn-net-patch-missing"},
    {56, u"warn-net-patch-no-description"},
    {57, u"warn-net-patch-no-client"},
    {58, u"warn-net-patch-no-client"},
    {59, u"warn-net-patch-no-network"},
    {60, u"warn-net-patch-no-interface"},
    {61, u"warn-midi-patch-missing"},
    {62, u"warn-midi-patch-no-device"},
    {63, u"warn-midi-patch-device-missing"},
    {64, u"warn-midi-patch-device-offline"},
    {65, u"warn-events-msc-broken-midi-patch"},
    {66, u"warn-events-msc-iac-device-id-conflict"},
    {67, u"warn-events-no-output-patch"},
    {68, u"warn-flagged"},
    {69, u"warn-invalid-cue"},
    {70, u"warn-timeline-auto"},
    {71, u"warn-parent-playlist-looping-duration-zero"},
    {72, u"warn-playlist-duration"},
    {73, u"warn-playlist-duration"},
    {74, u"warn-playlist-duration"},
    {75, u"warn-cue-target"},
    {76, u"warn-patch-target"},
    {77, u"warn-file-target"},
    {78, u"warn-file-target-missing-file"},
    {79, u"warn-file-target-in-trash"},
    {80, u"warn-hotkey"},
    {86, u"warn-audition-no-audio-patch"},
    {87, u"warn-audition-broken-audio-patch"},
    {88, u"warn-cue-no-audio-input-patch"},
    {89, u"warn-cue-broken-audio-input-patch"},
    {90, u"warn-audition-no-video-stage"},
    {91, u"warn-audition-broken-video-stage"},
    {92, u"warn-cue-no-camera-patch"},
    {93, u"warn-cue-broken-camera-patch"},
    {94, u"warn-cue-no-midi-patch"},
    {95, u"warn-audition-broken-midi-patch"},
    {96, u"warn-mtc-source"},
    {97, u"warn-ltc-source"},
    {98, u"warn-small-cart"},
    {99, u"warn-child-broken"},
    {100, u"warn-audio-missing-file"},
    {101, u"warn-audio-bad-file"},
    {102, u"warn-audio-cue-audiofx"},
    {103, u"warn-audio-cue-slices-have-zero-counts"},
    {104, u"warn-audio-cueout-audiofx"},
    {105, u"warn-audio-deviceout-audiofx"},
    {106, u"warn-audio-output-mute"},
    {107, u"warn-audio-output-solo"},
    {108, u"warn-audio-output-ndi-empty"},
    {109, u"warn-mic-permission"},
    {110, u"warn-mic-few-inputs"},
    {111, u"warn-mic-cue-audiofx"},
    {112, u"warn-mic-cueout-audiofx"},
    {113, u"warn-mic-deviceout-audiofx"},
    {114, u"warn-mic-output-mute"},
    {115, u"warn-mic-output-solo"},
    {116, u"warn-video-codec"},
    {117, u"warn-video-missing-file"},
    {118, u"warn-video-bad-file"},
    {119, u"warn-video-bad-size"},
    {120, u"warn-video-no-stage"},
    {121, u"warn-video-broken-stage"},
    {130, u"warn-cam-permission"},
    {131, u"warn-text-invalid-size"},
    {132, u"warn-text-invalid-size"},
    {133, u"warn-text-invalid-size"},
    {134, u"warn-text-invalid-size"},
    {135, u"warn-text-invalid-size"},
    {136, u"warn-text-missing-font"},
    {137, u"warn-fade-params"},
    {138, u"warn-fade-audiofx"},
    {146, u"warn-light-not-ready"},
    {147, u"warn-light-error"},
    {148, u"warn-light-empty"},
    {149, u"warn-light-unknown"},
    {150, u"warn-light-unpatched"},
    {151, u"warn-light-network"},
    {152, u"warn-light-usb-disconnected"},
    {154, u"warn-audition-no-network-patch"},
    {155, u"warn-audition-broken-network-patch"},
    {156, u"warn-net-message"},
    {157, u"warn-net-unknown"},
    {158, u"warn-net-type"},
    {159, u"warn-net-invalid"},
    {160, u"warn-net-text"},
    {161, u"warn-net-hex"},
    {162, u"warn-net-hex-invalid"},
    {163, u"warn-net-fade-2d-missing-image"},
    {164, u"warn-net-fade-2d-incomplete-path"},
    {165, u"warn-net-override-output-disabled"},
    {166, u"warn-net-override-output-disabled"},
    {167, u"warn-midi-sysex-char"},
    {168, u"warn-midi-sysex-length"},
    {169, u"warn-midi-bad-file"},
    {170, u"warn-ltc-channel"},
    {171, u"warn-target-newnum"},
    {172, u"warn-target-missing"},
    {173, u"warn-script-empty"},
    {174, u"warn-script-aserror"},
    {175, u"warn-script-not-compiled"},
};

// Has to equal the last code in helpTable. fillInHelpForWarning turns away everything above it
// before it looks at the table, so a row for 176 added without raising this would be found by
// docsIDForCode but not reach a warning.
constexpr unsigned highestCode = 175;

// encodeWithCoder writes under these names and initWithCoder reads them. After renaming one,
// archives written earlier would come back without that field, because the decoder would ask for a
// name they do not hold.
const QString categoryKey = QStringLiteral("category");
const QString codeKey = QStringLiteral("code");
const QString sourceIDKey = QStringLiteral("sourceID");
const QString parentWarningKey = QStringLiteral("parentWarning");
const QString simpleDescriptionKey = QStringLiteral("simpleDescription");
const QString detailDescriptionKey = QStringLiteral("detailDescription");
const QString docsIDKey = QStringLiteral("docsID");
const QString iconNameKey = QStringLiteral("iconName");
const QString userInfoKey = QStringLiteral("userInfo");

// The two help pages of codes whose warning concerns the audition settings in category 2.
QString auditionOrCue(unsigned code, bool audition)
{
    // The rows of these codes in helpTable hold just one of the two pages, so fillInHelpForWarning
    // asks here first. Code 90 gives warn-audition-no-video-stage in category 2 and
    // warn-cue-no-video-stage in category 1 or 4. An empty result means that the code has no such
    // pair and the caller goes on looking.
    switch (code) {
    case 86: return audition ? QStringLiteral("warn-audition-no-audio-patch") : QStringLiteral("warn-cue-no-audio-patch");
    case 90: return audition ? QStringLiteral("warn-audition-no-video-stage") : QStringLiteral("warn-cue-no-video-stage");
    case 91: return audition ? QStringLiteral("warn-audition-broken-video-stage") : QStringLiteral("warn-cue-broken-video-stage");
    case 94: return audition ? QStringLiteral("warn-audition-no-midi-patch") : QStringLiteral("warn-cue-no-midi-patch");
    case 95: return audition ? QStringLiteral("warn-audition-broken-midi-patch") : QStringLiteral("warn-cue-broken-midi-patch");
    case 154:
        return audition ? QStringLiteral("warn-audition-no-network-patch") : QStringLiteral("warn-cue-no-network-patch");
    case 155:
        return audition ? QStringLiteral("warn-audition-broken-network-patch") : QStringLiteral("warn-cue-broken-network-patch");
    default: return QString();
    }
}

const QString emptyText = QString(QLatin1String(""));

}  // namespace

TovraWarning::~TovraWarning()
{
    // The strong pointer guarantees that the parent is still there to be called. By now a weak
    // pointer to this warning can no longer be locked, so the parent drops the entry for being
    // expired, not for matching the address.
    if (m_parentWarning) {
        m_parentWarning->removeChild(this);
    }
}

TovraWarningPtr TovraWarning::copy() const
{
    // The copy has to be owned by a shared pointer before setParentWarning runs below, since that
    // registers it with shared_from_this, which throws on an object that no shared pointer owns.
    TovraWarningPtr warning = create();
    warning->m_source = m_source;
    // Copied as a field and not through setSource, which would ask the source again and leave the
    // ID null once the source is gone.
    warning->m_sourceID = m_sourceID;
    warning->m_category = m_category;
    warning->m_code = m_code;
    warning->m_userInfo = m_userInfo;
    warning->m_simpleDescription = m_simpleDescription;
    warning->m_detailDescription = m_detailDescription;
    warning->m_iconName = m_iconName;
    warning->m_docsID = m_docsID;
    // Goes through the setter so that the copy is entered in the parent's child list. Assigning
    // the field would give a child that the parent's childWarnings does not report.
    warning->setParentWarning(m_parentWarning);
    return warning;
}

void TovraWarning::setSource(const std::weak_ptr<TovraWarningSource>& source)
{
    m_source = source;
    const std::shared_ptr<TovraWarningSource> live = source.lock();
    // The ID is read once and kept, so it outlives the source. A source that is already gone gives
    // a null string.
    m_sourceID = live ? live->warningSourceID() : QString();
}

QString TovraWarning::sourceName() const
{
    const std::shared_ptr<TovraWarningSource> live = m_source.lock();
    return live ? live->warningSourceNameForWarning(*this) : QString();
}

void TovraWarning::setParentWarning(const TovraWarningPtr& parent)
{
    // Without this, setting the present parent again would remove the entry and add it back,
    // moving this warning to the end of the parent's children.
    if (parent == m_parentWarning) {
        return;
    }
    // A parent of our own would keep us alive through its child list's owner and never
    // let go; the grouping in the warnings list is one level deep anyway.
    if (parent.get() == this) {
        return;
    }
    // The former parent has to be told before m_parentWarning is overwritten, since that field may
    // hold the last strong pointer to it.
    if (m_parentWarning) {
        m_parentWarning->removeChild(this);
    }
    m_parentWarning = parent;
    if (parent) {
        parent->addChild(shared_from_this());
    }
}

void TovraWarning::addChild(const TovraWarningPtr& child)
{
    std::lock_guard lock(m_childLock);
    m_children.push_back(child);
}

void TovraWarning::removeChild(const TovraWarning* child)
{
    std::lock_guard lock(m_childLock);
    // A child being destroyed no longer answers lock(): drop every expired entry too.
    std::erase_if(m_children, [child](const std::weak_ptr<TovraWarning>& entry) {
        const TovraWarningPtr live = entry.lock();
        return !live || live.get() == child;
    });
}

QList<TovraWarningPtr> TovraWarning::childWarnings() const
{
    // The result holds strong pointers, so the listed children stay alive as long as the caller
    // keeps the list. They come in the order in which they were added.
    std::lock_guard lock(m_childLock);
    QList<TovraWarningPtr> result;
    for (const std::weak_ptr<TovraWarning>& entry : m_children) {
        if (TovraWarningPtr live = entry.lock()) {
            result.append(std::move(live));
        }
    }
    return result;
}

QString TovraWarning::iconNameForCategory(unsigned category)
{
    // An empty name leaves the choice to the source: a warning in category 11 has no icon from
    // here and gets one only through setIconName.
    switch (category) {
    case 1:
    case 2:
        return QStringLiteral("status-broken");
    case 4:
    case 9:
    case 12:
        return QStringLiteral("status-warned");
    case 5:
        return QStringLiteral("status-flagged");
    default:
        return QString();
    }
}

QString TovraWarning::categoryDescription(unsigned category)
{
    switch (category) {
    case 1: return QStringLiteral("Broken Cue");
    case 9: return QStringLiteral("Performance");
    case 12: return QStringLiteral("Settings Configuration");
    default: return QStringLiteral("(category %1)").arg(category);
    }
}

QString TovraWarning::categoryDescription() const { return categoryDescription(m_category); }

QString TovraWarning::docsIDForCode(unsigned code)
{
    const auto* end = std::end(helpTable);
    // Finds the first row whose code is not below the one asked for, which relies on the sorted
    // table. That row need not match: 81 lands on the row for 86, and 200 lands past the last row.
    // Both cases are ruled out before the row is used.
    const auto* found = std::lower_bound(std::begin(helpTable), end, code,
                                         [](const HelpEntry& entry, unsigned value) { return entry.code < value; });
    if (found == end || found->code != code) {
        return QString();
    }
    return QString::fromUtf16(found->docsID);
}

void TovraWarning::fillInHelpForWarning(TovraWarning& warning)
{
    const unsigned code = warning.m_code;
    // 0 is what m_code holds until setCode is called. It has no help page, so it is logged and
    // m_docsID stays as it was.
    if (code == 0) {
        TLog::error(QStringLiteral("TovraWarning: encountered warning with unknown code: %1").arg(warning.description()));
        return;
    }
    if (code > highestCode) {
        return;
    }
    const unsigned category = warning.m_category;
    if (const QString twofold = auditionOrCue(code, category == 2); !twofold.isEmpty()) {
        warning.m_docsID = twofold;
        return;
    }
    // Kept apart from the other two-page codes because in category 4 the outcome depends on the
    // parent. The return keeps the table's row for 87 from being used: a warned 87 whose parent
    // has neither code 30 nor 31 keeps the help page it had.
    if (code == 87) {
        if (category == 2) {
            warning.m_docsID = QStringLiteral("warn-audition-broken-audio-patch");
        } else if (category != 4) {
            warning.m_docsID = QStringLiteral("warn-cue-broken-audio-patch");
        } else if (warning.m_parentWarning && (warning.m_parentWarning->m_code == 30 || warning.m_parentWarning->m_code == 31)) {
            warning.m_docsID = QStringLiteral("warn-audio-patch-mute");
        }
        return;
    }
    const QString docs = docsIDForCode(code);
    // Codes in the gaps, such as 81, find nothing and keep a help page set earlier through
    // setDocsID.
    if (!docs.isEmpty()) {
        warning.m_docsID = docs;
    }
}

void TovraWarning::fillInDetails()
{
    // The source has to come last, so that an icon name or help page of its own replaces the
    // general one. If it sets no icon, a warning in category 1 stays at status-broken.
    m_iconName = iconNameForCategory(m_category);
    fillInHelpForWarning(*this);
    // Locking once keeps the source alive for the whole call, even if its last other owner lets go
    // meanwhile. A decoded warning has no source and goes straight to the check below.
    if (const std::shared_ptr<TovraWarningSource> live = m_source.lock()) {
        live->fillInDetailsForWarning(*this);
    }
    // Both have to be empty, because a title without a detail counts as a complete text.
    if (m_simpleDescription.isEmpty() && m_detailDescription.isEmpty()) {
        m_simpleDescription = QStringLiteral("Unhandled warning.");
        m_detailDescription = QStringLiteral("Code %1").arg(m_code);
        TLog::log(QStringLiteral("Unhandled TovraWarning code %1: %2.").arg(description()).arg(m_code));
    }
}

// The pointer to member lets the four accessors share one body. A field that already has text,
// from a setter, an archive or an earlier fill, is returned at once without asking the source.
QString TovraWarning::lazily(QString TovraWarning::*field)
{
    if ((this->*field).isEmpty()) {
        fillInDetails();
        if ((this->*field).isEmpty()) {
            this->*field = emptyText;
        }
    }
    return this->*field;
}

QString TovraWarning::simpleDescription() { return lazily(&TovraWarning::m_simpleDescription); }
QString TovraWarning::detailDescription() { return lazily(&TovraWarning::m_detailDescription); }
QString TovraWarning::iconName() { return lazily(&TovraWarning::m_iconName); }
QString TovraWarning::docsID() { return lazily(&TovraWarning::m_docsID); }

QString TovraWarning::combinedDescriptionForMenu()
{
    const QString detail = detailDescription();
    const QString simple = simpleDescription();
    // Filling both places in one call keeps a "%2" inside the simple description from being taken
    // for the place of the detail.
    return detail.isEmpty() ? simple : QStringLiteral("%1 %2").arg(simple, detail);
}

QString TovraWarning::description() const
{
    // Reads the stored fields and not the accessors, because the filling in logs this text and an
    // accessor could start another round from inside the first. The source, its ID and the
    // description go in with a single arg call, so a "%1" within the description stays as it is.
    return QStringLiteral("<TovraWarning %1 - %2, code: %3, source: %4 (%5), description: %6>")
        .arg(QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(this), 0, 16), categoryDescription())
        .arg(m_code)
        .arg(m_source.expired() ? QStringLiteral("(null)") : QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(m_source.lock().get()), 0, 16),
             m_sourceID, m_simpleDescription);
}

bool TovraWarning::isEqual(const TovraWarning& other) const
{
    if (typeid(*this) != typeid(other)) {
        return false;
    }
    // Two warnings match only through the same living source object; equal source IDs from two
    // objects are not enough.
    const std::shared_ptr<TovraWarningSource> mine = m_source.lock();
    if (!mine || mine != other.m_source.lock()) {
        return false;
    }
    return m_category == other.m_category && m_code == other.m_code && m_sourceID == other.m_sourceID
        && m_userInfo.isValid() == other.m_userInfo.isValid() && (!m_userInfo.isValid() || m_userInfo == other.m_userInfo);
}

std::size_t TovraWarning::hash() const
{
    // Uses only fields that isEqual compares, so equal warnings have equal hashes. Collisions are
    // allowed: category 1 with code 78 and category 2 with code 77 both give 79 before the source
    // ID is mixed in, and isEqual tells them apart.
    return static_cast<std::size_t>(m_category) ^ static_cast<std::size_t>(m_code) ^ qHash(m_sourceID);
}

QSet<QString> TovraWarning::archiveClasses()
{
    // The warning's own class is in the set because a parent warning is archived as an object
    // within its child.
    return QSet<QString>{orvArchiveClassName<TovraWarning>(), QStringLiteral("NSString"),     QStringLiteral("NSNumber"),
                         QStringLiteral("NSDictionary"),      QStringLiteral("NSArray"),      QStringLiteral("NSSet"),
                         QStringLiteral("NSData"),            QStringLiteral("NSDate")};
}

void TovraWarning::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    // The archive carries the filled-in texts: a collaborating machine has no source to
    // ask. Filling in is the warning's own lazy bookkeeping, hidden behind const here as
    // it is behind every accessor.
    auto* self = const_cast<TovraWarning*>(this);
    coder.encodeInt64(m_category, categoryKey);
    coder.encodeInt64(m_code, codeKey);
    if (!m_sourceID.isNull()) {
        coder.encodeObject(m_sourceID, sourceIDKey);
    }
    if (m_parentWarning) {
        coder.encodeObject(QVariant::fromValue(OrvCodingPtr(m_parentWarning)), parentWarningKey);
    }
    // The first of these accessors to find its field empty has the source fill in the warning, so
    // the texts are ready before they are written.
    coder.encodeObject(self->simpleDescription(), simpleDescriptionKey);
    coder.encodeObject(self->detailDescription(), detailDescriptionKey);
    coder.encodeObject(self->docsID(), docsIDKey);
    coder.encodeObject(self->iconName(), iconNameKey);
    // Has to follow the texts: the source may set user info while it fills in the warning, and if
    // this were written earlier the archive would miss it.
    if (m_userInfo.isValid()) {
        coder.encodeObject(m_userInfo, userInfoKey);
    }
}

std::shared_ptr<TovraWarning> TovraWarning::initWithCoder(OrvKeyedUnarchiver& coder)
{
    const QSet<QString> allowed = archiveClasses();
    const auto text = [&](const QString& key) {
        const QVariant value = coder.decodeObjectOfClasses(allowed, key);
        // The type is checked because toString would also turn a number into text. Anything but a
        // string, an invalid value included, gives a null string.
        return value.metaType() == QMetaType::fromType<QString>() ? value.toString() : QString();
    };
    TovraWarningPtr warning = create();
    warning->m_category = static_cast<unsigned>(coder.decodeInt64(categoryKey));
    warning->m_code = static_cast<unsigned>(coder.decodeInt64(codeKey));
    warning->m_sourceID = text(sourceIDKey);
    warning->m_simpleDescription = text(simpleDescriptionKey);
    warning->m_detailDescription = text(detailDescriptionKey);
    warning->m_docsID = text(docsIDKey);
    warning->m_iconName = text(iconNameKey);
    const QVariant info = coder.decodeObjectOfClasses(allowed, userInfoKey);
    // A dictionary, list (or set), text or number; anything else reads as none.
    const int kind = info.typeId();
    if (kind == QMetaType::QVariantMap || kind == QMetaType::QVariantList || kind == QMetaType::QString || OrvDescription::isNumber(info)) {
        warning->m_userInfo = info;
    }
    const QVariant parent = coder.decodeObjectOfClasses(allowed, parentWarningKey);
    // Checked after the last read and before the parent is linked, so a failed archive gives null
    // and leaves no entry in a parent's child list.
    if (coder.hasError()) {
        return nullptr;
    }
    // Where the cast gives null, the warning is still returned, just without a parent.
    if (const std::shared_ptr<TovraWarning> parentWarning = orvObjectCast<TovraWarning>(parent)) {
        // An archive that names a warning as its own parent would make it keep itself.
        if (parentWarning.get() != warning.get()) {
            warning->setParentWarning(parentWarning);
        }
    }
    return warning;
}
