#pragma once

// Workspaces the benchmarks make, save and open: headless, with a window stand-in,
// autosaves into a folder of their own and backup rotation run at once.

#include "app/Workspace.h"
#include "cues/GroupCue.h"
#include "cues/MemoCue.h"
#include "cues/WaitCue.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <deque>
#include <memory>

namespace benchsupport {

class BenchHost : public WorkspaceHost {
public:
    explicit BenchHost(QString autosaveFolder) : m_autosaveFolder(std::move(autosaveFolder)) {}
    QString autosaveDirectory() const override { return m_autosaveFolder; }

private:
    QString m_autosaveFolder;
};

class BenchWorkspaces {
public:
    BenchWorkspaces() : m_host(m_dir.filePath(QStringLiteral("Autosave"))) {}
    // A save leaves a call to its window's controller queued for the next turn of the
    // event loop; it runs here, before the controllers go.
    ~BenchWorkspaces()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    BenchWorkspaces(const BenchWorkspaces&) = delete;
    BenchWorkspaces& operator=(const BenchWorkspaces&) = delete;

    std::unique_ptr<Workspace> make()
    {
        auto workspace = std::make_unique<Workspace>(&m_host);
        workspace->setController(&m_controllers.emplace_back());
        workspace->setBackupQueueForTesting([](const std::function<void()>& job) { job(); });
        workspace->controllerIsAwakeFromNib();
        workspace->settings().setGeneralValue(QStringLiteral("doAutosave"), false);
        return workspace;
    }
    // Null when the file does not open.
    std::unique_ptr<Workspace> open(const QString& path)
    {
        auto workspace = std::make_unique<Workspace>(&m_host);
        workspace->setController(&m_controllers.emplace_back());
        workspace->setBackupQueueForTesting([](const std::function<void()>& job) { job(); });
        OrvError error;
        if (!workspace->readFromURL(path, &error)) {
            return nullptr;
        }
        // The cues are decoded once the window is up, as when a technician opens a show.
        workspace->controllerIsAwakeFromNib();
        return workspace;
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    BenchHost m_host;
    // A deque: workspaces hold plain pointers to their controllers.
    std::deque<WorkspaceController> m_controllers;
};

// Adds a memo or a wait cue (alternating) numbered after the running count.
inline CuePtr addLeafCue(Workspace& workspace, GroupCue& parent, int& count)
{
    CuePtr cue;
    if (count % 2 == 0) {
        auto memo = Cue::create<MemoCue>();
        memo->setPostWait(0.5);
        cue = memo;
    } else {
        auto wait = Cue::create<WaitCue>();
        wait->setDuration(2.5);
        cue = wait;
    }
    ++count;
    cue->setNumber(QString::number(count));
    cue->setName(QStringLiteral("Cue %1 of the second act").arg(count));
    cue->setPreWait(0.25 * (count % 4));
    parent.addCue(cue);
    workspace.claimCue(cue);
    return cue;
}

inline std::shared_ptr<GroupCue> addGroupCue(Workspace& workspace, GroupCue& parent, int mode, int& count)
{
    auto group = Cue::create<GroupCue>();
    group->setGroupMode(mode);
    ++count;
    group->setNumber(QString::number(count));
    group->setName(QStringLiteral("Scene %1").arg(count));
    parent.addCue(group);
    workspace.claimCue(group);
    return group;
}

// Fills the main cue list with `cues` cues in blocks of ten: a group holding four
// leaves and a nested group of four more (groups count as cues).
inline void fillWithNestedGroups(Workspace& workspace, int cues)
{
    GroupCue& main = *workspace.cueLists().first();
    int count = 0;
    while (count + 10 <= cues) {
        auto outer = addGroupCue(workspace, main, GroupCue::ModeStartFirstAndGo, count);
        for (int i = 0; i < 4; ++i) {
            addLeafCue(workspace, *outer, count);
        }
        auto inner = addGroupCue(workspace, *outer, GroupCue::ModeStartFirstAndGo, count);
        for (int i = 0; i < 4; ++i) {
            addLeafCue(workspace, *inner, count);
        }
    }
    while (count < cues) {
        addLeafCue(workspace, main, count);
    }
}

// Fills the main cue list with `cues` memo and wait cues, none in a group.
inline void fillFlat(Workspace& workspace, int cues)
{
    GroupCue& main = *workspace.cueLists().first();
    int count = 0;
    while (count < cues) {
        addLeafCue(workspace, main, count);
    }
}

}  // namespace benchsupport
