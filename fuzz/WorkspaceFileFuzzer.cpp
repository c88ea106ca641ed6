// Workspace files come from disks, mail and other machines. Whatever the bytes, opening
// one must end with a workspace or an error: the outer archive, the version gates, the
// nested cue-list archive and the restore into a window, then writing it out again.
#include "app/Workspace.h"
#include "log/TLog.h"

#include <QDir>

#include <cstddef>
#include <cstdint>

namespace {

// Answers every alert with its last button (the one that changes nothing).
class QuietHost : public WorkspaceHost {
public:
    QString autosaveDirectory() const override { return QDir::tempPath(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QuietHost host;
    static const bool quiet = [] {
        TLog::setStderrEnabled(false);
        return true;
    }();
    (void)quiet;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    WorkspaceController window;
    Workspace workspace(&host);
    workspace.setController(&window);
    workspace.setBackupQueueForTesting([](const std::function<void()>& job) { job(); });
    OrvError error;
    if (!workspace.readFromData(bytes, WorkspaceFileFormat::workspaceType(), &error)) {
        return 0;
    }
    workspace.controllerIsAwakeFromNib();
    for (const CuePtr& cue : workspace.flattenedCues()) {
        (void)cue->description();
        (void)workspace.cueListForCue(*cue);
    }
    (void)workspace.brokenOrFlaggedCues();
    (void)workspace.dataWithWorkspaceState(&error);
    return 0;
}
