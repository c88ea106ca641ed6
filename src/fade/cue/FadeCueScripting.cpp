// Script commands of fade cues on the cells of the level fade: the end level and the gang
// of one cell. The level is bounded as the levels mode allows; unlike the remote setters,
// a script may set a crosspoint above 0 dB.

#include "fade/cue/FadeCue.h"

#include "cues/CueOSCSupport.h"

#include <algorithm>
#include <cmath>

double FadeCue::scriptLevel(std::int64_t row, std::int64_t column, QString* error) const
{
    if (!CueOSC::checkScriptCell(row, column, "get a level", error)) {
        return CueOSC::minVolumeDb(workspace());
    }
    return float(CueOSC::linearToDb(workspace(), m_fade->fadeValueEntryAtRow(std::uint64_t(row), std::uint64_t(column)).endValue()));
}

void FadeCue::setScriptLevel(std::int64_t row, std::int64_t column, double db, QString* error)
{
    CueWorkspace* ws = workspace();
    const double floor = CueOSC::minVolumeDb(ws);
    // A relative fade moves a level from the floor up by as much.
    const double ceiling = m_levelsMode != 0 ? -floor : CueOSC::maxVolumeDb(ws);
    db = std::isnan(db) ? floor : std::max(std::min(db, ceiling), floor);
    if (!CueOSC::checkScriptCell(row, column, "set a level", error)) {
        return;
    }
    const FadeValueEntry current = m_fade->fadeValueEntryAtRow(std::uint64_t(row), std::uint64_t(column));
    FadeValueEntry cell{std::uint64_t(row), std::uint64_t(column)};
    cell.setEndValue(CueOSC::dbToLinear(ws, db));
    cell.setGang(current.gang());
    cell.setLive(true);
    replaceScriptCell(cell);
}

std::optional<QString> FadeCue::scriptGang(std::int64_t row, std::int64_t column, QString* error) const
{
    if (!CueOSC::checkScriptCell(row, column, "get a gang", error)) {
        return std::nullopt;
    }
    return m_fade->fadeValueEntryAtRow(std::uint64_t(row), std::uint64_t(column)).gang();
}

void FadeCue::setScriptGang(std::int64_t row, std::int64_t column, const QString& gang, QString* error)
{
    if (!CueOSC::checkScriptCell(row, column, "set a gang", error)) {
        return;
    }
    FadeValueEntry cell = m_fade->fadeValueEntryAtRow(std::uint64_t(row), std::uint64_t(column));
    cell.setGang(gang.isEmpty() ? std::nullopt : std::optional<QString>(gang));
    replaceScriptCell(cell);
}

void FadeCue::replaceScriptCell(const FadeValueEntry& cell)
{
    std::shared_ptr<Fade> copy(m_fade->copy());
    copy->setFadeValueEntry(cell);
    if (copy->entries() != m_fade->entries()) {
        setFade(copy);
    }
}
