// Cue archives come from workspace files, the pasteboard and collaborating machines.
// Whatever the bytes, decoding a cue or a group of cues must end with a cue or an
// error, and a decoded cue must survive being used: described, walked and archived again.
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "cues/Cue.h"
#include "cues/GroupCue.h"
#include "cues/MemoCue.h"
#include "cues/WaitCue.h"
#include "log/TLog.h"

#include <cstddef>
#include <cstdint>

namespace {

void useCue(const CuePtr& cue)
{
    if (!cue) {
        return;
    }
    (void)cue->description();
    (void)cue->tabularStringDescription();
    (void)cue->wallClockStringRepresentation();
    (void)cue->midiTriggerByte1String();
    (void)cue->midiTriggerByte2String();
    for (const CuePtr& child : cue->flattenedCues()) {
        (void)child->description();
        (void)child->logicalPostWait();
    }
    bool ok = false;
    (void)OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(cue)), &ok);
}

QSet<QString> withValueClasses(QSet<QString> classes)
{
    classes.unite({QStringLiteral("NSNumber"), QStringLiteral("NSArray"), QStringLiteral("NSDictionary"),
                   QStringLiteral("NSData"), QStringLiteral("NSNull"), orvArchiveClassName<WaitCue>(),
                   orvArchiveClassName<MemoCue>()});
    return classes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        TLog::setStderrEnabled(false);
        Cue::cueClassName<WaitCue>();
        Cue::cueClassName<MemoCue>();
        Cue::cueClassName<GroupCue>();
        return true;
    }();
    (void)ready;
    static const QSet<QString> groupClasses = withValueClasses(GroupCue::decodingClasses());
    static const QSet<QString> cueClasses = withValueClasses(Cue::decodingClasses());
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    OrvError error;
    if (std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(bytes, &error)) {
        useCue(orvObjectCast<Cue>(unarchiver->decodeRootObjectOfClasses(groupClasses)));
    }
    // A single cue, without the group class allowed.
    if (std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(bytes, &error)) {
        useCue(orvObjectCast<Cue>(unarchiver->decodeRootObjectOfClasses(cueClasses)));
    }
    return 0;
}
