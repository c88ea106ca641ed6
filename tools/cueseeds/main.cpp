// Writes the seed archives of the cue-archive fuzzer: single cues with every kind of
// trigger set, and cue lists holding cues and groups.
//     tovra-cueseeds <folder>
#include "core/OrvKeyedArchiver.h"
#include "cues/Cue.h"
#include "cues/GroupCue.h"
#include "cues/MemoCue.h"
#include "cues/WaitCue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// Archives one cue to a file in the folder, replacing one of the same name. The archiver's result
// is tested before the file is opened, so a cue that fails to encode leaves an existing file
// untouched. A write shorter than the data also counts as a failure.
bool write(const QDir& folder, const QString& name, const CuePtr& cue)
{
    bool ok = false;
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(cue)), &ok);
    QFile file(folder.filePath(name));
    if (!ok || !file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(file.fileName()));
        return false;
    }
    return true;
}

// Makes a new cue on each call. main calls it twice, so the cue written alone and the one inside
// the list are separate objects.
std::shared_ptr<WaitCue> triggeredWait()
{
    auto cue = Cue::create<WaitCue>();
    cue->setNumber(QStringLiteral("1"));
    cue->setName(QStringLiteral("wait"));
    cue->setDuration(2.5);
    cue->setPostWait(-1.0);
    cue->setContinueMode(1);
    cue->setSecondTriggerAction(2);
    cue->setSecondTriggerOnRelease(true);
    cue->setMidiTriggerStatus(0xB0);
    cue->setMidiTriggerChannel(5);
    // The two byte strings take different forms, one with a comparison sign and one a bare number,
    // so the seed carries both.
    cue->setMidiTriggerByte1String(QStringLiteral(">10"));
    cue->setMidiTriggerByte2String(QStringLiteral("64"));
    cue->setUseMIDITrigger(true);
    OrvHotKey key;
    key.setKeyCode(0);
    key.setKeyCharacter(u'a');
    key.setShift(true);
    cue->setHotKey(key);
    cue->setUseHotKey(true);
    cue->setWallClockMode(1);
    cue->setWallHours(19);
    cue->setWallMinutes(30);
    cue->setWallDay(6, false);
    cue->setUseWallClock(true);
    cue->setUseTimecode(true);
    cue->setTimecode(OrvTimecode(OrvFramerate::framerateWith25fps(), false, 1, 2, 3, 4, 0));
    return cue;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tovra-cueseeds <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath also makes missing parent folders. A folder that is already there is used as it is.
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "could not make %s\n", argv[1]);
        return 1;
    }

    auto memo = Cue::create<MemoCue>();
    memo->setName(QStringLiteral("memo"));
    memo->setArmed(false);
    memo->setSkipIfDisarmed(true);

    // This group goes into the list below, so the cue-list seed nests cues two levels deep.
    auto inner = Cue::create<GroupCue>();
    inner->setGroupMode(3);
    inner->addCue(Cue::create<MemoCue>());
    inner->addCue(Cue::create<WaitCue>());

    auto list = Cue::create<GroupCue>();
    list->setGroupMode(0);
    list->setName(QStringLiteral("Main Cue List"));
    list->addCue(triggeredWait());
    list->addCue(memo);
    list->addCue(inner);

    auto playlist = Cue::create<GroupCue>();
    playlist->setGroupMode(6);
    playlist->setSecondTriggerAction(6);
    playlist->addCue(Cue::create<WaitCue>());

    // The chain stops at the first write that fails. Exit code 1 can therefore leave the earlier
    // files in the folder.
    const bool ok = write(folder, QStringLiteral("wait-with-triggers"), triggeredWait())
        && write(folder, QStringLiteral("memo-disarmed"), memo) && write(folder, QStringLiteral("cue-list"), list)
        && write(folder, QStringLiteral("playlist"), playlist);
    return ok ? 0 : 1;
}
