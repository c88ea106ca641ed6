#include "audio/cue/AudioCueOSCSupport.h"

#include "core/OrvEnvironment.h"
#include "cues/Cue.h"
#include "log/TLog.h"
#include "remote/TovraOSCMethodParams.h"

namespace AudioCueOSC {

void logAtLevelOne(const QString& message)
{
    if (OrvEnvironment::logLevel() > 0) {
        TLog::error(message);
    }
}

void logInvalidAddress(const TovraOSCActor& actor, const QString& reason)
{
    logAtLevelOne(reason.isEmpty() ? QStringLiteral("Error: Invalid address for OSC command: %1").arg(actor.path())
                                   : QStringLiteral("Error: Invalid address for OSC command: %1 (%2)").arg(actor.path(), reason));
}

std::optional<std::int64_t> integerPart(const std::optional<QString>& part)
{
    return part ? TovraOSCMethodParams::oscLocalizedIntegerNumber(*part) : std::nullopt;
}

bool isKindPart(const std::optional<QString>& part)
{
    return part == QStringLiteral("channel") || part == QStringLiteral("object") || part == QStringLiteral("objectID");
}

TovraOSCMethodOptions withNotes(TovraOSCMethodOptions options, const char* notes)
{
    options.notes = text(notes);
    return options;
}

TovraOSCMethodOptions deprecated(TovraOSCMethodOptions options, const char* notes)
{
    options.notes = text(notes);
    options.deprecatedBuildNumber = 5000;
    return options;
}

TovraOSCMethodTable onCueTable(const TovraOSCMethodTable& own)
{
    std::vector<TovraOSCMethodPtr> methods;
    for (const TovraOSCMethodPtr& method : own.methods()) {
        methods.push_back(method);
    }
    return TovraOSCMethodTable(&Cue::classOscMethods(), methods);
}

}  // namespace AudioCueOSC
