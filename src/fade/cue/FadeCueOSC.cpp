#include "fade/cue/FadeCue.h"

#include "core/OrvEnvironment.h"
#include "cues/CueOSCSupport.h"
#include "log/TLog.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethod.h"
#include "remote/TovraOSCMethodParams.h"
#include "remote/TovraOSCResult.h"

namespace {

const QString fadeTypeKey = QStringLiteral("fadeType");
const QString stopTargetKey = QStringLiteral("stopTargetWhenDone");
const QString levelsModeKey = QStringLiteral("levelsMode");
const QString modeKey = QStringLiteral("mode");
const QString doRateKey = QStringLiteral("doRate");
const QString rateKey = QStringLiteral("rate");
const QString geoModeKey = QStringLiteral("geoMode");
const QString sliderLevelsKey = QStringLiteral("sliderLevels");
const QString setSilentLevelsKey = QStringLiteral("setSilentLevels");
const QString sliderLevelKey = QStringLiteral("sliderLevel");
const QString levelKey = QStringLiteral("level");
const QString doLevelKey = QStringLiteral("doLevel");
const QString gangKey = QStringLiteral("gang");

// The main row spans the main level and 128 outputs.
constexpr std::uint64_t mainRowColumns = 129;
constexpr std::uint64_t maximumRow = 24;

// A channel number of the address, within 0...limit.
std::optional<std::uint64_t> channelPart(const TovraOSCActor& actor, qsizetype offset, std::uint64_t limit)
{
    const std::optional<QString> part = actor.nextAddressPartOffsetBy(offset);
    bool ok = false;
    const std::uint64_t channel = part ? part->toULongLong(&ok) : 0;
    if (!ok) {
        if (OrvEnvironment::logLevel() >= 1) {
            TLog::error(QStringLiteral("Error: Invalid address for OSC command: %1").arg(actor.path()));
        }
        return std::nullopt;
    }
    return channel <= limit ? std::optional<std::uint64_t>(channel) : std::nullopt;
}

// The cell a level address names: "sliderLevel/{out}" on the main row, "level/{in}/{out}"
// (and "doLevel", "gang") anywhere.
std::optional<std::pair<std::uint64_t, std::uint64_t>> cellOf(const TovraOSCActor& actor, const QString& key)
{
    if (key == sliderLevelKey) {
        const auto column = channelPart(actor, 1, mainRowColumns - 1);
        return column ? std::optional(std::pair<std::uint64_t, std::uint64_t>(0, *column)) : std::nullopt;
    }
    const auto row = channelPart(actor, 1, maximumRow);
    const auto column = row ? channelPart(actor, 2, mainRowColumns - 1) : std::nullopt;
    return column ? std::optional(std::pair(*row, *column)) : std::nullopt;
}

QString keyOf(const TovraOSCActor& actor) { return actor.method() != nullptr ? actor.method()->key() : QString(); }

}  // namespace

const TovraOSCMethodTable& FadeCue::classOscMethods()
{
    using M = TovraOSCMethod;
    using Type = TovraOSCMethodType;
    using Access = RemoteAccessLevel;
    using Relative = TovraOSCRelativeSetter;
    // What an address that ends at a cell reads and writes.
    static const TovraOSCMethodTable level(nullptr, {M::methodWithKey(QString(QLatin1String("")), Type::ReadWrite, Access::Edit,
                                                                      {.supportsInternalQuery = true,
                                                                       .relativeSetter = Relative::Numeric,
                                                                       .transitionalStateKeys = {QStringLiteral("levels")}})});
    const auto cells = [](const TovraOSCMethodTable& leaf) {
        return TovraOSCMethodTable(nullptr, {M::selectorWithKey(QStringLiteral("{inChannelPattern}"),
                                                                TovraOSCMethodTable(nullptr, {M::selectorWithKey(QStringLiteral("{outChannelPattern}"), leaf)}))});
    };
    static const TovraOSCMethodTable plainCell(nullptr, {M::methodWithKey(QString(QLatin1String("")), Type::ReadWrite, Access::Edit,
                                                                          {.supportsInternalQuery = true})});
    static const TovraOSCMethodTable table(
        &Cue::classOscMethods(),
        {
            M::methodWithKey(fadeTypeKey, Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true, .relativeSetter = Relative::Enumerated}),
            M::methodWithKey(stopTargetKey, Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
            M::methodWithKey(levelsModeKey, Type::ReadWrite, Access::Edit,
                             {.supportsInternalQuery = true, .relativeSetter = Relative::Enumerated}),
            M::methodWithKey(modeKey, Type::ReadWrite, Access::Edit,
                             {.supportsInternalQuery = true, .relativeSetter = Relative::Enumerated,
                              .notes = QStringLiteral("Use /cue/{number}/levelsMode instead."), .deprecatedBuildNumber = 5000}),
            M::methodWithKey(doRateKey, Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
            M::methodWithKey(rateKey, Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true, .relativeSetter = Relative::Numeric}),
            M::methodWithKey(geoModeKey, Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true, .relativeSetter = Relative::Enumerated}),
            M::methodWithKey(sliderLevelsKey, Type::ReadOnly, Access::View, {.supportsInternalQuery = true}),
            M::methodWithKey(setSilentLevelsKey, Type::Action, Access::Edit, {.supportsUndo = true}),
            M::namespaceWithKey(sliderLevelKey, TovraOSCMethodTable(nullptr, {M::selectorWithKey(QStringLiteral("{outChannelPattern}"), level)})),
            M::namespaceWithKey(levelKey, cells(level)),
            M::namespaceWithKey(doLevelKey, cells(plainCell)),
            M::namespaceWithKey(gangKey, cells(plainCell)),
        });
    return table;
}

TovraOSCMethodParams FadeCue::conformedOscParameters(TovraOSCMethodParams params)
{
    const qsizetype index = params.keyIndex();
    if (params.addressPartAtIndex(index) == modeKey) {
        params.populateDeprecated(classOscMethods().find(modeKey).get());
        params.replaceAddressPartAtIndex(index, levelsModeKey);
    }
    return Cue::conformedOscParameters(std::move(params));
}

QVariant FadeCue::oscValueForActor(const TovraOSCActor& actor)
{
    const QString key = keyOf(actor);
    if (key == fadeTypeKey) {
        return m_fadeType;
    }
    if (key == stopTargetKey) {
        return m_stopTargetWhenDone;
    }
    if (key == levelsModeKey) {
        return m_levelsMode;
    }
    if (key == doRateKey) {
        return m_doRate;
    }
    if (key == rateKey) {
        return m_rate;
    }
    if (key == geoModeKey) {
        return m_geoMode;
    }
    if (key == sliderLevelsKey) {
        QVariantList levels;
        for (std::uint64_t column = 0; column < mainRowColumns; ++column) {
            levels.append(CueOSC::linearToDb(workspace(), m_fade->fadeValueEntryAtRow(0, column).endValue()));
        }
        return levels;
    }
    if (key == sliderLevelKey || key == levelKey) {
        const auto cell = cellOf(actor, key);
        if (!cell) {
            return kTovraOSCReplyStatusError;
        }
        return float(CueOSC::linearToDb(workspace(), m_fade->fadeValueEntryAtRow(cell->first, cell->second).endValue()));
    }
    if (key == doLevelKey || key == gangKey) {
        const auto cell = cellOf(actor, key);
        if (!cell) {
            return kTovraOSCReplyStatusError;
        }
        const FadeValueEntry entry = m_fade->fadeValueEntryAtRow(cell->first, cell->second);
        return key == doLevelKey ? QVariant(entry.live()) : QVariant(entry.gang().value_or(QString(QLatin1String(""))));
    }
    return Cue::oscValueForActor(actor);
}

bool FadeCue::setOscValueForActor(const TovraOSCActor& actor)
{
    const QString key = keyOf(actor);
    const auto step = [&](int low, int high, auto set, const int& field) {
        const std::optional<int> value = CueOSC::requestedStep(*this, actor, key, low, high);
        if (!value) {
            return false;
        }
        (this->*set)(*value);
        return field == *value;
    };
    if (key == fadeTypeKey) {
        return step(1, 2, &FadeCue::setFadeType, m_fadeType);
    }
    if (key == levelsModeKey) {
        return step(0, 1, &FadeCue::setLevelsMode, m_levelsMode);
    }
    if (key == geoModeKey) {
        return step(0, 1, &FadeCue::setGeoMode, m_geoMode);
    }
    if (key == stopTargetKey || key == doRateKey) {
        return CueOSC::setFlag(*this, actor, key);
    }
    if (key == rateKey) {
        const std::optional<double> rate = CueOSC::requestedNumber(actor, m_rate);
        if (!rate) {
            return false;
        }
        setRate(*rate);
        return true;
    }
    if (key == sliderLevelKey || key == levelKey) {
        const auto cell = cellOf(actor, key);
        if (!cell) {
            return false;
        }
        FadeValueEntry entry = m_fade->fadeValueEntryAtRow(cell->first, cell->second);
        const std::optional<double> db = CueOSC::requestedNumber(actor, CueOSC::linearToDb(workspace(), entry.endValue()));
        if (!db) {
            return false;
        }
        entry.setEndValue(CueOSC::dbToLinear(workspace(), *db));
        setFadeValueEntry(entry);
        return true;
    }
    if (key == doLevelKey || key == gangKey) {
        const auto cell = cellOf(actor, key);
        if (!cell) {
            return false;
        }
        FadeValueEntry entry = m_fade->fadeValueEntryAtRow(cell->first, cell->second);
        const QVariant argument = actor.params().args().value(0);
        if (key == doLevelKey) {
            return TovraOSCActor::setBooleanWithArgument(argument, entry.live(), [&](bool live) {
                entry.setLive(live);
                setFadeValueEntry(entry);
                return true;
            });
        }
        if (argument.metaType() != QMetaType::fromType<QString>()) {
            CueOSC::logInvalidArguments(actor);
            return false;
        }
        const QString gang = argument.toString();
        entry.setGang(gang.isEmpty() ? std::nullopt : std::optional<QString>(gang));
        setFadeValueEntry(entry);
        return true;
    }
    return Cue::setOscValueForActor(actor);
}

QVariant FadeCue::performOscActionForActor(const TovraOSCActor& actor)
{
    if (actor.method() != nullptr && actor.method()->key() == setSilentLevelsKey) {
        setSilentLevels();
        return kTovraOSCReplyStatusOK;
    }
    return Cue::performOscActionForActor(actor);
}
