// Cue archives come from workspace files, the pasteboard and collaborating machines.
// Whatever the bytes, decoding a cue or a group of cues must end with a cue or an
// error, and a decoded cue must survive being used: described, walked and archived again.
#include "FuzzLog.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "cues/Cue.h"
#include "cues/CueColor.h"
#include "cues/GroupCue.h"
#include "cues/MemoCue.h"
#include "cues/WaitCue.h"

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

const QSet<QString>* groupClasses = nullptr;
const QSet<QString>* cueClasses = nullptr;

}  // namespace

// The class registry and the sets of classes a decode may meet, made once; a cue of each
// class decoded and archived again makes what the archiver, the property tables and the
// colour names make on first use.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    quietFuzzLog();
    Cue::cueClassName<WaitCue>();
    Cue::cueClassName<MemoCue>();
    Cue::cueClassName<GroupCue>();
    groupClasses = new QSet<QString>(withValueClasses(GroupCue::decodingClasses()));
    cueClasses = new QSet<QString>(withValueClasses(Cue::decodingClasses()));
    auto group = Cue::create<GroupCue>();
    group->addCue(Cue::create<MemoCue>());
    group->addCue(Cue::create<WaitCue>());
    (void)CueColor::colorWithName(QStringLiteral("red"));
    bool ok = false;
    const QByteArray archived = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(group)), &ok);
    OrvError error;
    if (std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(archived, &error)) {
        useCue(orvObjectCast<Cue>(unarchiver->decodeRootObjectOfClasses(*groupClasses)));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzLogInput logInput;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    OrvError error;
    if (std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(bytes, &error)) {
        useCue(orvObjectCast<Cue>(unarchiver->decodeRootObjectOfClasses(*groupClasses)));
    }
    // A single cue, without the group class allowed.
    if (std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(bytes, &error)) {
        useCue(orvObjectCast<Cue>(unarchiver->decodeRootObjectOfClasses(*cueClasses)));
    }
    return 0;
}
