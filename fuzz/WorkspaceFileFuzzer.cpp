// Workspace files come from disks, mail and other machines. Whatever the bytes, opening
// one must end with a workspace or an error: the outer archive, the version gates, the
// nested cue-list archive and the restore into a window, then writing it out again.
#include "FuzzLog.h"
#include "app/Workspace.h"

#include <QDir>

#include <cstddef>
#include <cstdint>

namespace {

// Answers every alert with its last button (the one that changes nothing).
class QuietHost : public WorkspaceHost {
public:
    QString autosaveDirectory() const override { return QDir::tempPath(); }
};

QuietHost* host = nullptr;

void open(const QByteArray& bytes)
{
    WorkspaceController window;
    Workspace workspace(host);
    workspace.setController(&window);
    workspace.setBackupQueueForTesting([](const std::function<void()>& job) { job(); });
    OrvError error;
    if (!workspace.readFromData(bytes, WorkspaceFileFormat::workspaceType(), &error)) {
        return;
    }
    workspace.controllerIsAwakeFromNib();
    for (const CuePtr& cue : workspace.flattenedCues()) {
        (void)cue->description();
        (void)workspace.cueListForCue(*cue);
    }
    (void)workspace.brokenOrFlaggedCues();
    (void)workspace.dataWithWorkspaceState(&error);
}

}  // namespace

// A new workspace written and opened again before the first input: the class registry,
// the fade shapes and the rest that a process makes once are made here, so that an input
// pays only for its own workspace and the leak check after it finds nothing new kept.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    quietFuzzLog();
    host = new QuietHost;
    QByteArray written;
    {
        WorkspaceController window;
        Workspace workspace(host);
        workspace.setController(&window);
        workspace.setBackupQueueForTesting([](const std::function<void()>& job) { job(); });
        workspace.controllerIsAwakeFromNib();
        OrvError error;
        written = workspace.dataWithWorkspaceState(&error);
    }
    open(written);
    open(QByteArray());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzLogInput logInput;
    open(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    return 0;
}
