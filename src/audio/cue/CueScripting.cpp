/*
 * Checks script channel numbers and passes a script's property reads and writes to the first OSC
 * actor of a cue.
 */
#include "audio/cue/CueScripting.h"

#include "log/TLog.h"
#include "remote/TovraOSCActor.h"

namespace CueScripting {

bool checkOutput(std::int64_t output, const char* what, QString* error)
{
    // One unsigned comparison covers both ends: 1 becomes 0 and 128 becomes 127, which pass, while
    // 0 becomes -1 and wraps to a huge number.
    if (std::uint64_t(output - 1) < 128) {
        return true;
    }
    TLog::error(QStringLiteral("Error: script tried to %1 at channel (%2), which is out of range.").arg(QString::fromLatin1(what)).arg(output));
    if (error != nullptr) {
        *error = QStringLiteral("Channel out of range.");
    }
    return false;
}

QVariant oscValue(const std::shared_ptr<TovraOSCHandler>& cue, const QString& key)
{
    return TovraOSCMethodParams::paramsWithKey(key).valueForFirstActorInTarget(cue);
}

bool setOscValue(const std::shared_ptr<TovraOSCHandler>& cue, const QString& key, const QVariant& value)
{
    TovraOSCMethodParams params = TovraOSCMethodParams::paramsWithKey(key);
    params.setArgs({value});
    return params.setValueForFirstActorInTarget(cue);
}

}  // namespace CueScripting
