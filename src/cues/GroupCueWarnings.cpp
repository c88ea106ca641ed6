// What a group warns about: a cue list's missing timecode source, the cells that a too
// small cart grid hides, and a broken child.

#include "cues/GroupCue.h"

#include "cues/GroupCueLifeCycle.h"
#include "cues/GroupCueTimecodeSources.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace {

const QString timecodePane = QStringLiteral("groupcue.timecode");
const QString gridSizePane = QStringLiteral("groupcue.gridsize");

// Guards installedSources, which both current and setCurrent touch.
std::mutex sourcesMutex;
std::shared_ptr<GroupCueTimecodeSources> installedSources;

}  // namespace

// The default is built on first use and kept, so repeated calls return the same object. The caller
// gets shared ownership, so its copy stays valid even if setCurrent installs another one
// meanwhile.
std::shared_ptr<GroupCueTimecodeSources> GroupCueTimecodeSources::current()
{
    std::lock_guard lock(sourcesMutex);
    if (!installedSources) {
        installedSources = std::make_shared<GroupCueTimecodeSources>();
    }
    return installedSources;
}

// Null needs no special case: it empties the pointer, and the next call to current builds a new
// default.
void GroupCueTimecodeSources::setCurrent(std::shared_ptr<GroupCueTimecodeSources> sources)
{
    std::lock_guard lock(sourcesMutex);
    installedSources = std::move(sources);
}

// Adds the group's own warnings after those of the base class, as new objects on each call. They
// carry only a code and perhaps a pane name; the readable text comes later from
// fillInDetailsForWarning.
QList<TovraWarningPtr> GroupCue::allWarnings()
{
    QList<TovraWarningPtr> found = Cue::allWarnings();
    const auto add = [this, &found](unsigned code, const QString& userInfo) {
        TovraWarningPtr warning = TovraWarning::create();
        warning->setSource(std::static_pointer_cast<TovraWarningSource>(shared_from_this()));
        warning->setCategory(1);
        warning->setCode(code);
        // A null string means that the warning has no pane to name, and its user info is left
        // unset.
        if (!userInfo.isNull()) {
            warning->setUserInfo(userInfo);
        }
        found.append(warning);
    };

    if (isCueList() && m_syncToTimecode) {
        const std::shared_ptr<GroupCueTimecodeSources> sources = GroupCueTimecodeSources::current();
        // Mode 0 looks up a MIDI source by name and mode 1 an audio device by unique ID; other
        // modes add no warning.
        if (m_syncMode == 0 && !sources->hasMidiSourceNamed(m_mtcSyncSourceName)) {
            add(warningMissingMtcSource, timecodePane);
        } else if (m_syncMode == 1 && !sources->hasAudioDeviceWithUID(m_ltcSyncSourceUID)) {
            add(warningMissingLtcSource, timecodePane);
        }
    }

    const QList<CuePtr> children = cues();
    if (isCueCart()) {
        // One warning per hidden cell: the operator counts the buttons that are missing.
        for (const CuePtr& child : children) {
            // The cart is searched by value, so a cue that sits in two hidden cells yields two
            // warnings.
            for (auto cell = m_cart.cbegin(); cell != m_cart.cend(); ++cell) {
                if (cell.value() != child) {
                    continue;
                }
                // A negative size is raised to 0 before the cast; otherwise it would wrap to a
                // huge unsigned number and no cell would count as hidden. In a grid of 3 rows, a
                // cell in row 3 fits and one in row 4 is hidden.
                const std::uint64_t rows = static_cast<std::uint64_t>(std::max(m_cartRows, 0));
                const std::uint64_t columns = static_cast<std::uint64_t>(std::max(m_cartColumns, 0));
                if (rowForKey(cell.key()) > rows || columnForKey(cell.key()) > columns) {
                    add(warningCartGridTooSmall, gridSizePane);
                }
            }
        }
    }

    for (const CuePtr& child : children) {
        if (child && child->isBroken() && !lifeCycle().isDisarmedAndSkipped(*child)) {
            add(warningBrokenChild, QString());
            // One warning stands for all broken children, so the search ends at the first.
            break;
        }
    }
    return found;
}

// Writes texts only for warnings this group raised itself, and leaves the rest to the base class.
// The range test relies on the group's codes lying between warningMissingMtcSource and
// warningBrokenChild, so a new code must fall inside those bounds to reach the switch.
void GroupCue::fillInDetailsForWarning(TovraWarning& warning)
{
    const bool own = warning.source().get() == static_cast<TovraWarningSource*>(this);
    const unsigned code = warning.code();
    if (!own || code < warningMissingMtcSource || code > warningBrokenChild) {
        Cue::fillInDetailsForWarning(warning);
        return;
    }
    const auto set = [&warning](const QString& simple, const QString& detail) {
        warning.setSimpleDescription(simple);
        warning.setDetailDescription(detail);
        warning.setIconName(QStringLiteral("status-warned"));
    };
    switch (code) {
    case warningMissingMtcSource:
        set(QStringLiteral("Missing MTC source."),
            QStringLiteral("Select a valid sync source for MTC sync in the Timecode tab of the inspector."));
        return;
    case warningMissingLtcSource:
        set(QStringLiteral("Missing LTC source."),
            QStringLiteral("Select a valid sync source for LTC sync in the Timecode tab of the inspector."));
        return;
    case warningCartGridTooSmall:
        set(QStringLiteral("Cart grid is too small."),
            QStringLiteral("A %1 \u2715 %2 grid hides at least one cue in this cart. Choose a larger grid size in the Grid Size tab "
                           "of the inspector.")
                .arg(m_cartRows)
                .arg(m_cartColumns));
        return;
    // Serves warningBrokenChild, and would also catch a code within the range that has no case of
    // its own.
    default: {
        const QString holder = isCueList() ? QStringLiteral("list") : isCueCart() ? QStringLiteral("cart") : QStringLiteral("Group");
        set(QStringLiteral("A cue in this %1 is broken.").arg(holder), QStringLiteral("Address problems for all cues in this %1.").arg(holder));
        return;
    }
    }
}

// A parent's warnings depend on whether this group is broken, so a change of that state is passed
// upwards, and an unchanged state stops here.
void GroupCue::warningsNeedRefresh()
{
    const auto brokenIn = [](const std::optional<QVariantMap>& cache) {
        return cache && cache->value(QStringLiteral("isBroken")).toBool();
    };
    // Must be read before the base call, so that the states before and after it can be compared.
    // An absent cache counts as not broken.
    const bool wasBroken = brokenIn(warningsCache());
    Cue::warningsNeedRefresh(false);
    if (brokenIn(warningsCache()) == wasBroken) {
        return;
    }
    if (const std::shared_ptr<CueContainer> group = parent()) {
        group->warningsNeedRefresh();
    }
}

// A child must last at least as long as the longer fade and as any overlap with its neighbour.
// Fades of 2 s and 3 s with an offset of -5 give 5 s; with an offset of +5, which is no overlap,
// they give 3 s.
double GroupCue::playlistChildMinimumDuration() const
{
    if (!isPlaylist() || !m_playlistCrossfade) {
        return 0.0;
    }
    double minimum = std::max(playlistOutFadeDuration(), playlistInFadeDuration());
    if (m_playlistOffsetTime < 0.0) {
        minimum = std::max(minimum, std::abs(m_playlistOffsetTime));
    }
    return minimum;
}
