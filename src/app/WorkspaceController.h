#pragma once

#include "app/SettingsPaneExport.h"
#include "app/WorkspaceCueSelection.h"
#include "core/OrvHotKey.h"
#include "cues/Cue.h"
#include "log/TovraWarning.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>

class GroupCue;

// What the workspace document asks of the window controller of its workspace. The window
// and its views implement it; headless use and tests give a small stand-in. Every call
// has a body, so a stand-in implements only what it watches.
class WorkspaceController {
public:
    virtual ~WorkspaceController() = default;

    // True once the window is awake and the workspace may restore into it.
    virtual bool isAwake() const { return true; }
    virtual bool finishedLoading() const { return m_finishedLoading; }
    virtual bool inShowMode() const { return false; }

    // The window layout: written as the file's "controller" dictionary.
    virtual QVariantMap state() const { return m_state; }
    virtual void setState(const QVariantMap& state) { m_state = state; }

    virtual void setWorkspaceUniqueID(const QString& uniqueID) { (void)uniqueID; }
    virtual void setWorkspaceDisplayName(const QString& name) { (void)name; }

    virtual void reloadCueList() {}
    virtual void reloadCueListSyncingExpansion(bool sync) { (void)sync; }
    // The selection and the playback position: the workspace's own (see cueSelection())
    // until a window overrides them with its views'.
    virtual QList<CuePtr> selectedCues() const
    {
        const auto selection = m_cueSelection.lock();
        return selection ? selection->selectedCues() : QList<CuePtr>{};
    }
    virtual void selectCues(const QList<CuePtr>& cues)
    {
        if (const auto selection = m_cueSelection.lock()) {
            selection->selectCues(cues);
        }
    }
    virtual void unregisterCue(Cue& cue) { (void)cue; }
    virtual void workspaceDidFinishLoading() { m_finishedLoading = true; }
    virtual void tearDown() {}
    virtual void invalidateTimers() {}
    virtual void refreshLocalGuiProxyBasics() {}
    virtual void setDocumentEdited(bool edited) { (void)edited; }
    virtual void enqueueReloadWarnings() {}

    // Progress of opening and saving.
    virtual void startOpeningProgress(double target, const QString& description) { (void)target; (void)description; }
    virtual void incrementOpeningProgress() {}
    virtual void startSavingProgress(double target, const QString& description) { (void)target; (void)description; }
    virtual void incrementSavingProgress(double amount) { (void)amount; }
    virtual void finishSavingProgress() {}

    // --- What the cues of the workspace ask of its window ------------------------------
    // The answers a headless workspace gives; the window gives its own.
    virtual bool doAudition() const { return false; }
    virtual bool usesHotKey(const OrvHotKey& hotKey) const { (void)hotKey; return false; }
    virtual TovraWarningPtr fileTargetWarning() { return nullptr; }
    virtual void performWarningAction(const TovraWarningPtr& warning) { (void)warning; }
    virtual QString nameForWarningAction(const TovraWarningPtr& warning) const { (void)warning; return QString(); }
    virtual void performSecondWarningAction(const TovraWarningPtr& warning) { (void)warning; }
    virtual QString nameForSecondWarningAction(const TovraWarningPtr& warning) const { (void)warning; return QString(); }
    virtual QList<TovraWarningPtr> warningsForSource(const Cue& source) const { (void)source; return {}; }
    // A collaboration client's permission to edit; a headless client has none.
    virtual bool canEditIfRemote() const { return false; }
    virtual CueMidiDistribution* midiDistributionCenter() { return nullptr; }
    virtual bool permitChannel(int channel) const { (void)channel; return true; }
    virtual void scrollCueToMiddle(Cue& cue) { (void)cue; }
    virtual double minVolumeDb() const { return -60.0; }
    virtual double maxVolumeDb() const { return 12.0; }
    // The window's views of the cue tree that remote-control addresses name.
    virtual void pollActiveCuesIfNeeded()
    {
        if (const auto selection = m_cueSelection.lock()) {
            selection->pollActiveCuesIfNeeded();
        }
    }
    virtual QList<CuePtr> activeCues() const
    {
        const auto selection = m_cueSelection.lock();
        return selection ? selection->activeCues() : QList<CuePtr>{};
    }
    virtual CuePtr currentPlaybackPosition() const
    {
        const auto selection = m_cueSelection.lock();
        return selection ? selection->currentPlaybackPosition() : nullptr;
    }
    virtual void setPlaybackPositionToCue(const CuePtr& cue)
    {
        if (const auto selection = m_cueSelection.lock()) {
            selection->setPlaybackPositionToCue(cue);
        }
    }
    virtual void movePlaybackPositionToNextCue() { withSelection(&WorkspaceCueSelection::movePlaybackPositionToNextCue); }
    virtual void movePlaybackPositionToPreviousCue() { withSelection(&WorkspaceCueSelection::movePlaybackPositionToPreviousCue); }
    virtual void movePlaybackPositionToNextSequence() { withSelection(&WorkspaceCueSelection::movePlaybackPositionToNextSequence); }
    virtual void movePlaybackPositionToPreviousSequence() { withSelection(&WorkspaceCueSelection::movePlaybackPositionToPreviousSequence); }
    virtual void renumberSelectedCues(float start, float increment, const QString& prefix, const QString& suffix)
    {
        if (const auto selection = m_cueSelection.lock()) {
            selection->renumberSelectedCues(start, increment, prefix, suffix);
        }
    }

    // --- Document commands that need the window ----------------------------------------
    virtual void makeCueListFirstResponder() {}
    virtual void setInFullScreen(bool fullScreen) { (void)fullScreen; }
    // Reveals the file in the desktop's file browser.
    virtual void showFileInFileBrowser(const QString& path) { (void)path; }
    // The accessibility announcement of a GO, spoken with high priority.
    virtual void postAccessibilityAnnouncement(const QString& announcement) { (void)announcement; }

    // The window applies the "cues" collection's undone, redone and mirrored changes to
    // the cues and keeps the undo managers; without one the workspace keeps its own.
    virtual bool mirrorsCueChanges() const { return false; }

    // --- What scripts ask of the window ------------------------------------------------
    // Each answers false when there is no window to do it in (the headless answer), so
    // that a caller never reports a change that did not happen.
    virtual bool inEditMode() const { return !inShowMode(); }
    virtual bool setEditMode() { return false; }
    virtual bool setShowMode() { return false; }
    virtual bool inspectorVisible() const { return false; }
    virtual bool showInspector() { return false; }
    virtual bool hideInspector() { return false; }
    virtual bool setDoAudition(bool audition) { (void)audition; return false; }
    // The general settings' live fade preview, reached through the window's settings.
    virtual bool doLiveFadePreview() const { return false; }
    virtual bool setDoLiveFadePreview(bool preview) { (void)preview; return false; }
    virtual bool selectNextCue()
    {
        const auto selection = m_cueSelection.lock();
        return selection && selection->selectNextCue();
    }
    virtual bool selectPreviousCue()
    {
        const auto selection = m_cueSelection.lock();
        return selection && selection->selectPreviousCue();
    }
    // Shows the settings window's import sheet with the panes of an export file, where the
    // user picks which replace the workspace's own; false without a settings window.
    virtual bool openSettingsPaneImport(const QList<SettingsPaneExport>& panes) { (void)panes; return false; }
    // Shows the list; the workspace has already made it current.
    virtual void selectCueList(const std::shared_ptr<GroupCue>& list) { (void)list; }

    // --- Transport feedback ------------------------------------------------------------
    // A GO was performed.
    virtual void workspaceDidGo() {}
    // Starts the poll that reports cues which have stopped (runningCuesDidStop).
    virtual void pollRunningCues() {}
    virtual int collaboratorCount() const { return 0; }
    virtual void updateStatusStateForCue(const CuePtr& cue) { (void)cue; }

    // --- Menu commands -----------------------------------------------------------------
    // The application's menu commands sent to the current workspace's controller, by
    // action name ("toggleInspector:"); withSender false where the command passes none.
    // The defaults do what a workspace without a window can (the selection and playback
    // position moves, audition and live fade preview) and refuse the rest.
    virtual bool validateUserInterfaceItem(const QString& action) const;
    virtual bool performMenuAction(const QString& action, bool withSender);
    virtual void didBecomeCurrentWorkspaceController() {}
    // Whether the workspace's settings window is the key window.
    virtual bool settingsWindowIsKey() const { return false; }

    // --- The workspace's own selection ---------------------------------------------------
    // Handed over by the workspace that takes this controller; held weakly, so either may
    // go first.
    void setCueSelection(const std::weak_ptr<WorkspaceCueSelection>& selection) { m_cueSelection = selection; }
    std::shared_ptr<WorkspaceCueSelection> cueSelection() const { return m_cueSelection.lock(); }

private:
    void withSelection(void (WorkspaceCueSelection::*move)())
    {
        if (const auto selection = m_cueSelection.lock()) {
            (selection.get()->*move)();
        }
    }

    QVariantMap m_state;
    bool m_finishedLoading = false;
    std::weak_ptr<WorkspaceCueSelection> m_cueSelection;
};
