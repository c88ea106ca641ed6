#pragma once

#include "app/OrvDocument.h"
#include "app/SavePanelAccessoryViewController.h"
#include "app/WorkspaceController.h"
#include "app/WorkspaceFileFormat.h"
#include "app/WorkspaceHost.h"
#include "app/WorkspaceSettings.h"
#include "core/OrvEnvironment.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/TovraVersion.h"
#include "cues/CueWorkspace.h"
#include "cues/GroupCue.h"
#include "log/media/MediaLogger.h"
#include "remote/CollaborationAccessSettings.h"
#include "remote/OSCAccessSettings.h"
#include "remote/TovraOSCHandler.h"
#include "remote/TovraOSCWorkspace.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AudioCueSettingsController;
class MicCueSettingsController;
class AudioMapSettingsController;

class StateChangeSubscriber;
class StateContainer;
class StateController;
class StateTransaction;
class StateUndoManager;
class QThreadPool;

// The workspace document: the operator's show. It owns the root group of cue lists and
// carts, the settings and the state collections, writes and reads the workspace file,
// registers its cues, and keeps backups of earlier versions.
//
// Opening runs in two phases: readFromData decodes the outer archive, applies the
// version gates and keeps the pieces; restoreWorkspaceState, once the window controller
// is awake, hands over window state and settings and decodes the cue tree. The values
// other objects read while a file loads ("TovraOpeningFromBuildNumber" and its kin) are
// kept per workspace and put into the process-wide environment only while this
// workspace's own cues are decoded, so two files opened together never see each other's.
//
// Main thread only, except the backup rotation, which runs on a serial queue of its own.
class Workspace : public OrvDocument,
                  public CueWorkspace,
                  public OrvKeyedUnarchiverDelegate,
                  public TovraOSCWorkspace,
                  public TovraOSCHandler {
public:
    explicit Workspace(WorkspaceHost* host = nullptr);
    ~Workspace() override;

    static QString rootUniqueIDForOSC() { return QStringLiteral("__root__"); }
    static QString mainCueListName() { return QStringLiteral("Main Cue List"); }
    // The state collections whose changes never make the workspace edited.
    static const QStringList& collectionsIgnoredForEditedState();

    // --- Document ----------------------------------------------------------------------
    // The playback log beside the workspace file follows the file wherever it is saved.
    void setFileURL(const QString& path) override
    {
        OrvDocument::setFileURL(path);
        m_mediaLogger->setWorkspaceURL(path);
    }
    // Where audio and video cues report each playback while LogMediaPlayback is on.
    std::shared_ptr<MediaLogger> mediaLogger() const override { return m_mediaLogger; }
    QString defaultDraftName() const override { return QStringLiteral("Untitled Workspace"); }
    QString autosavingFileType() const override { return WorkspaceFileFormat::backupType(); }
    QString autosaveDirectory() const override { return m_host->autosaveDirectory(); }
    void setDisplayName(const QString& name) override;
    QString displayNameWithoutPathExtension() const override;
    bool hasEverBeenSaved() const;
    WorkspaceHost& host() const { return *m_host; }

    // --- Identity and fields -----------------------------------------------------------
    QString uniqueID() const override { return m_uniqueID; }
    QString loadUniqueID() const { return m_loadUniqueID; }
    QString workspaceName() const { return m_workspaceName; }
    void setWorkspaceName(const QString& name) { m_workspaceName = name; }
    bool highlightRelatedCues() const { return m_highlightRelatedCues; }
    void setHighlightRelatedCues(bool value) { m_highlightRelatedCues = value; }
    std::int64_t originBuildNumber() const { return m_originBuildNumber; }
    bool didFinishLoading() const override { return m_didFinishLoading; }
    bool currentlySaving() const { return m_currentlySaving; }
    bool keepOldVersionBackupOnNextSave() const { return m_keepOldVersionBackupOnNextSave; }
    bool savedDataIsFromTemplate() const { return m_savedDataIsFromTemplate; }
    QString importedWorkspaceURL() const { return m_importedWorkspaceURL; }
    std::optional<OrvError> lastSaveError() const { return m_lastSaveError; }
    QDateTime lastSavedTime() const { return m_lastSavedTime; }
    // A collaboration client's copy: its audio patches never bind devices.
    void setRemote(bool remote);
    bool isPrimary() const { return !m_isRemote; }
    bool isPristine() const { return m_cuesArePristine && m_settingsArePristine; }

    WorkspaceController* controller() const { return m_controller; }
    // Not owned: the window controller lives as long as its window, which the workspace
    // closes before it goes.
    void setController(WorkspaceController* controller)
    {
        m_controller = controller;
        if (controller) {
            controller->setCueSelection(m_cueSelection);
        }
    }
    // The selection and playback position the workspace keeps of its own.
    WorkspaceCueSelection& cueSelection() const { return *m_cueSelection; }
    // The window's controller, or without one the stand-in that acts on cueSelection():
    // what remote control and scripts ask of the selection and the playback position.
    WorkspaceController& selectionController() { return m_controller ? *m_controller : m_ownSelectionController; }
    WorkspaceSettings& settings() { return m_settings; }
    // The audio output settings: the output patches, archived with the settings, whose
    // devices hear the workspace's synced-action brackets.
    AudioCueSettingsController& audioCueSettings() { return *m_audioCueSettings; }
    // Shared with whoever must notice when the settings go with the workspace.
    const std::shared_ptr<AudioCueSettingsController>& sharedAudioCueSettings() const { return m_audioCueSettings; }
    // The audio input settings: the input patches mic cues listen through, archived with
    // the settings.
    MicCueSettingsController& micCueSettings() { return *m_micCueSettings; }
    const std::shared_ptr<MicCueSettingsController>& sharedMicCueSettings() const { return m_micCueSettings; }
    // The Audio Maps settings: the maps the cues' objects play on.
    AudioMapSettingsController& audioMapSettings() { return *m_audioMapSettings; }
    const std::shared_ptr<AudioMapSettingsController>& sharedAudioMapSettings() const { return m_audioMapSettings; }
    const std::shared_ptr<StateController>& stateController() const { return m_stateController; }

    // --- Writing -----------------------------------------------------------------------
    QVariantMap workspaceState();
    QByteArray dataWithWorkspaceState(OrvError* error);
    QByteArray dataOfType(const QString& type, OrvError* error) override;
    bool writeToURL(const QString& path, const QString& type, OrvError* error) override;
    // The lowest build that can open the tree, and the cue type that raised it.
    TovraVersion requiredMinimumVersion() const;

    // --- Reading -----------------------------------------------------------------------
    // Reads a file of any workspace kind (the type from its extension).
    bool readFromURL(const QString& path, OrvError* error);
    bool readFromData(const QByteArray& data, const QString& type, OrvError* error, const QString& path = QString());
    void setWorkspaceStateWithData(const QByteArray& data);
    void setWorkspaceState(const QVariantMap& state);
    void controllerIsAwakeFromNib() { restoreWorkspaceState(); }
    void restoreWorkspaceState();
    void claimUnarchivedCue(const CuePtr& cue);
    // Gives every cue of the tree whose stored target did not come with the archive the
    // cue of this tree with the stored target's unique ID.
    static void resolveStoredCueTargets(const GroupCue& root);
    bool readTemplateFromPath(const QString& path);
    // Called once the workspace has finished restoring; the document controller counts.
    void setDoneOpeningHandler(std::function<void()> handler) { m_doneOpening = std::move(handler); }
    // The allow-lists of the outer and nested archives.
    static QSet<QString> outerArchiveClasses();
    static QSet<QString> cueArchiveClasses();
    QString cannotDecodeObjectOfClassName(OrvKeyedUnarchiver& unarchiver, const QString& className,
                                          const QStringList& archivedClasses) override;
    QVariant didDecodeObject(OrvKeyedUnarchiver& unarchiver, const QVariant& object) override;

    // --- Registry ----------------------------------------------------------------------
    std::shared_ptr<GroupCue> rootCueList() const { return m_cueListsCue; }
    QList<std::shared_ptr<GroupCue>> cueLists() const;
    bool hasAList() const;
    bool hasACart() const;
    void claimCue(const CuePtr& cue);
    void unregisterAllCues();
    std::shared_ptr<GroupCue> createNewCueListAfterCue(const CuePtr& cue);
    std::shared_ptr<GroupCue> createNewCueCartAfterCue(const CuePtr& cue);
    void importCueCart(const std::shared_ptr<GroupCue>& cart);
    CuePtr duplicateCue(const CuePtr& cueTemplate);
    CuePtr buildCueOfType(const QString& type);
    std::shared_ptr<GroupCue> currentCueList();
    void setCurrentCueList(const std::shared_ptr<GroupCue>& list);
    QList<CuePtr> selectedCues() const;
    void setSelectedCues(const QList<CuePtr>& cues);
    QSet<QString> expandedCueIDs() const;
    void setExpandedCueIDs(const QSet<QString>& uniqueIDs);
    void tearDown();
    static bool anotherWorkspaceHasUniqueID(const Workspace* except, const QString& uniqueID);
    bool tornDown() const { return m_startedTeardown; }
    void close();

    // --- Deletion (WorkspaceDeletion.cpp) ----------------------------------------------
    // Deletes the cues (with their descendants) in one "delete cues" transaction on
    // "cues". Refused, changing nothing, for more than one cue list or cart, lists mixed
    // with other cues, or the last list. True when the deletion went ahead (also for none).
    bool deleteCues(const QList<CuePtr>& cues);
    // Takes the cue (and, recursively, its descendants) out of the show without checks:
    // stopped, dead, untargeted, out of the tree and out of the registry and the "cues"
    // collection.
    void deleteCue(const CuePtr& cue, bool recursively);
    // Forgets a cue that has left the tree: registry, window and state.
    void unregisterCue(const CuePtr& cue);

    // --- Moving cues (WorkspaceMoving.cpp) ---------------------------------------------
    // Where a scripted move puts the cues, relative to its target cue.
    enum class MovePosition { after = 0, before = 1, beginning = 2, end = 3, replacing = 4 };
    // The given cues that may go into the target next to the anchor, in their order: none
    // when the target is not a group; left out are the anchor, cues the target cannot
    // hold, cues that hold the target, cues that move along with a given ancestor, and for
    // an auto-shuffled playlist its own children (with an error) and any cue when an
    // anchor is given (such a playlist only appends).
    QList<CuePtr> canMoveCues(const QList<CuePtr>& cues, const CuePtr& target, const CuePtr& anchor, OrvError* error = nullptr) const;
    // Moves the movable cues just before the anchor (or to the end) in one "moving cues"
    // transaction on "cues", keeping their order. True when at least one moved.
    bool moveCues(const QList<CuePtr>& cues, const CuePtr& target, const CuePtr& anchor);
    // A script's move: finds the group and anchor the position means. Replacing is
    // refused with errorOut set to the scripting error; false when nothing moved.
    bool scriptMoveCues(const QList<CuePtr>& cues, const CuePtr& targetCue, MovePosition position, OrvError* errorOut = nullptr);

    // --- Undo of cue edits (WorkspaceUndo.cpp) -----------------------------------------
    // The undo manager of the "cues" collection; null while undo is off (before the
    // workspace has finished loading, and on a collaboration client).
    StateUndoManager* cuesUndoManager() const;
    // Without a window that applies them, the workspace keeps one undo manager for
    // "cues" and applies the steps it undoes and redoes to the cues themselves.
    void enableCueUndoWithoutWindow();
    // An undone or redone "cues" transaction, applied to the cue tree.
    void applyUndoneCueTransaction(const StateTransaction& transaction);

    // --- Queries -----------------------------------------------------------------------
    QList<CuePtr> flattenedCues() const;
    bool anyCue(const std::function<bool(const Cue&)>& test) const;
    QList<CuePtr> cuesThatTarget(const Cue& cue) const;
    QList<CuePtr> brokenCues() const;
    QList<CuePtr> flaggedCues() const;
    QList<CuePtr> brokenOrFlaggedCues() const;
    QString basePath() const override;
    QString basePathForWorkspaceOrImport() const override;
    std::shared_ptr<Cue> defaultCueTemplateOfType(const QString& type) override;

    // --- Edited state, autosave and backups ------------------------------------------
    bool isDocumentEdited() const;
    void updateChangeCount(int kind) override;
    QMap<QString, QString> savedTags() const { return m_savedTags; }
    bool keepBackupFile() const override;
    void scheduleAutosaving() override;
    void autosaveWithImplicitCancellability(bool cancellable, const SaveCompletion& completion) override;
    bool checkAutosavingSafety(OrvError* error) const;
    // The save entry point of every save and autosave: re-bases file references, saves,
    // records the error, runs the after-save steps.
    void saveToURL(const QString& path, const QString& type, int operation, const SaveCompletion& completion) override;
    void documentDidSaveWithSaveOperation(int operation);
    void rotateBackups();
    // Runs the rotation; the default runs it on the workspace's serial queue.
    void setBackupQueueForTesting(std::function<void(std::function<void()>)> queue) { m_backupQueue = std::move(queue); }
    // Waits for queued rotations.
    void waitForBackupRotation();
    static QString backupDateFormat() { return QStringLiteral("yyyy-MM-dd_HHmm"); }
    bool printOperation(OrvError* error) const;

    // --- Saving ------------------------------------------------------------------------
    bool requiresSavePanelForSaveOperation() const;
    // Refuses a folder that contains the open workspace file.
    bool validateSaveURL(const QString& path, OrvError* error) const;
    void performSaveOperation(int operation, const QString& path, bool copyingMedia, const QString& type = QString());
    // Plain save of the document at its file (the Save command without a panel).
    void saveDocument(const SaveCompletion& completion = {});
    // Replaces the media consolidation that follows a save with media copying (tests).
    void setMediaConsolidator(std::function<void(Workspace&)> consolidate) { m_consolidate = std::move(consolidate); }

    // --- CueWorkspace ------------------------------------------------------------------
    const void* notificationObject() const override { return this; }
    bool isRemote() const override { return m_isRemote; }
    StateCollectionPtr getOrCreateStateCollectionNamed(const QString& name) override;
    StateCollectionPtr getCollectionNamed(const QString& name) override;
    void incrementSavingProgress(double amount) override;
    CuePtr cueListForCue(const Cue& cue) override;
    void registerRunningCue(const CuePtr& cue) override;
    bool doAudition() const override { return m_controller && m_controller->doAudition(); }
    void logCueTrigger(Cue& cue, const TimelineTime& time, unsigned source) override;
    void registerForRecording(Cue& cue, const TimelineTime& time) override { (void)cue; (void)time; }
    double panicDuration() const override { return 1.0; }
    void forwardRemoteCueRequest(Cue& cue, const CueRemoteCall& call) override { (void)cue; (void)call; }
    CuePtr cueWithNumber(const QString& number) override;
    void cueNumberDidChange(Cue& cue, const QString& oldNumber) override;
    CuePtr cueWithUniqueID(const QString& uniqueID) override;
    // The audio output patch with the ID; this workspace keeps no audio maps or video
    // stages yet, which would be looked up next.
    std::shared_ptr<StateSource> settingsTargetForID(const QString& uniqueID) override;
    QVariantMap infoForPlaceholderMenuItem(const StateSource& settings) override { (void)settings; return {}; }

    // --- Cue services the window answers (forwarded to the controller) -----------------
    bool controllerDidFinishLoading() const override;
    bool usesHotKey(const OrvHotKey& hotKey) const override;
    TovraWarningPtr fileTargetWarning() override;
    void performWarningAction(const TovraWarningPtr& warning) override;
    QString nameForWarningAction(const TovraWarningPtr& warning) const override;
    void performSecondWarningAction(const TovraWarningPtr& warning) override;
    QString nameForSecondWarningAction(const TovraWarningPtr& warning) const override;
    QList<TovraWarningPtr> warningsForSource(const Cue& source) const override;
    bool canEditIfRemote() const override;
    CueMidiDistribution* midiDistributionCenter() override;
    bool permitChannel(int channel) const override;
    void scrollCueToMiddle(Cue& cue) override;
    double minVolumeDb() const override;
    double maxVolumeDb() const override;

    // --- Cue lookups for remote control ----------------------------------------------
    // The cue part of a remote-control address: "selected", "active", "playhead" (or
    // "playbackPosition"), a unique ID, or a pattern over numbers or unique IDs.
    QList<CuePtr> cuesMatchingOSCPattern(const QString& pattern, bool byNumber) override;
    // As the window moves a list's playback position by sequence.
    void movePlaybackPositionToNextSequenceInCueList(Cue& cueList) override;
    void movePlaybackPositionToPreviousSequenceInCueList(Cue& cueList) override;
    QList<CuePtr> cuesUsingLightPatchItemNamed(const QString& name) const;
    // The primary's "cues" collection arriving whole on a collaboration client.
    void replaceCuesFromRemoteCollection(const StateCollectionPtr& collection);
    QVariant primaryOverrideSettings() const { return m_primaryOverrideSettings; }

    // --- Media file lists (WorkspaceMediaFiles.cpp) -------------------------------------
    // Type identifiers of the media lists.
    static QString audioType() { return QStringLiteral("public.audio"); }
    static QString movieType() { return QStringLiteral("public.movie"); }
    static QString imageType() { return QStringLiteral("public.image"); }
    static QString midiType() { return QStringLiteral("public.midi-audio"); }
    static QString audiovisualContentType() { return QStringLiteral("public.audiovisual-content"); }
    static QString folderType() { return QStringLiteral("public.folder"); }
    // The type identifier of a file name's extension and whether it conforms to a type;
    // empty for an unknown extension.
    static QString typeForFileName(const QString& fileName);
    static bool typeConformsTo(const QString& type, const QString& conformsTo);
    QVariantList audioFilesFromBasePath() const;
    QVariantList videoFilesFromBasePath() const;
    QVariantList imageFilesFromBasePath() const;
    QVariantList imageAndVideoFilesFromBasePath() const;
    QVariantList midiFilesFromBasePath() const;
    QVariantList audioVisualFilesFromBasePath() const;
    // Confined to the workspace's folder: remote clients read these lists.
    QVariantList filesFromBasePathMatchingTypes(const QStringList& types) const;
    // Entries of "path", "aliasResolvedPath", "UTI" and "descendants". A symbolic link
    // is followed once per folder (never round a loop) and, with a confining folder,
    // only when it resolves inside it.
    static QVariantList filesFromPath(const QString& path, const QStringList& types, const QString& confineTo = QString());
    // Copies a file into a folder without overwriting: an identical file of that name is
    // the copy; a different one makes the name "name 2.ext", "name 3.ext", ...
    static QString safeCopyFileFromOldPath(const QString& oldPath, const QString& directory, OrvError* error);

    // --- Media consolidation (WorkspaceConsolidation.cpp) -------------------------------
    int consolidateWorkspaceMedia() { return consolidateWorkspaceMediaForCues(std::nullopt); }
    // Copies every media file the cues refer to from outside the project folder into it
    // and points the cues at the copies; the number of files copied, or -1.
    int consolidateWorkspaceMediaForCues(const std::optional<QList<CuePtr>>& cues);
    void consolidateWorkspaceMediaIfNecessary();
    void consolidateWorkspaceMediaIfNecessaryForCues(const QList<CuePtr>& cues);
    using ConsolidationCompletion = std::function<void(const QVariantMap& newPaths, const QList<OrvError>& errors)>;
    void consolidateMediaForCues(const QList<CuePtr>& cues, const QString& folder, QHash<QString, QString>& copiedFiles,
                                 const ConsolidationCompletion& completion);
    // The settings objects with media (stages, audio maps, network patches) take part
    // through this pass once they exist; it completes with nothing to copy.
    void consolidateMediaForSettingsToFolder(const QString& folder, QHash<QString, QString>& copiedFiles,
                                             const ConsolidationCompletion& completion);
    QString copyFileAtAlias(const OrvAliasPtr& alias, const QString& parentFolder, const QString& pathComponent,
                            QHash<QString, QString>& copiedFiles, OrvError* error);
    // Whether the file lies strictly inside the folder, links resolved.
    static bool urlHasAncestor(const QString& path, const QString& folder);
    void finishConsolidateWorkspaceMedia(const QHash<QString, QString>& copiedFiles, const QVariantMap& newPaths);
    QString projectFolderURL() const { return basePath(); }

    // --- Save panel, Save As Template, file browser, GO announcement --------------------
    // The options of the save panel; made once, kept for the document's life.
    SavePanelAccessoryViewController& savePanelAccessoryViewController();
    bool shouldRunSavePanelWithAccessoryView() const { return false; }
    bool canAsynchronouslyWriteToURL() const { return false; }
    // What the panel is filled with: the name and the folder it starts in (either empty
    // when the platform chooses).
    struct SavePanelStart {
        QString name;
        QString directory;
    };
    SavePanelStart prepareSavePanel() const;
    // Sets the options up for a panel run of the operation and says where it starts.
    SavePanelStart beginSavePanel(int operation);
    // The panel was confirmed with the options as they stand: asks before replacing a
    // file, stores the copy-media choice, saves.
    void savePanelDidEnd(int operation);
    // The Save command: panel when needed, else a plain save; a client asks its primary.
    void saveDocumentCommand();
    // Runs the panel for the operation; the panel itself comes from the user interface,
    // which answers whether it was confirmed (after setting the options' name and folder).
    void setSavePanelRunner(std::function<bool(Workspace&, int operation)> runner) { m_savePanelRunner = std::move(runner); }
    void runModalSavePanelForSaveOperation(int operation);
    void setRemoteSaveRequester(std::function<void()> requester) { m_remoteSave = std::move(requester); }
    // Writes the workspace's archive as a template named `name` into the folder.
    bool writeTemplateNamed(const QString& name, const QString& folder, OrvError* error);
    // The template chooser in its save-as-template mode; the user interface supplies it.
    void setTemplateChooserForSaving(std::function<void(Workspace&)> chooser) { m_saveAsTemplateChooser = std::move(chooser); }
    void saveAsTemplate();
    void showInFinder();
    static QString goAnnouncement(const QString& action, const Cue* fired, const Cue* newPlaybackPosition);
    void postAccessibilityAnnouncementForGo(const CuePtr& fired, const CuePtr& newPlaybackPosition);

    // --- Transport ---------------------------------------------------------------------
    // GO and the show-wide actions. The double-GO window is measured on a monotonic
    // clock, so a wall clock set back never refuses every GO.
    using PlaybackEventHandler = std::function<void(int code, const CuePtr& cue)>;
    using TransportClock = std::function<double()>;
    void go(unsigned source);
    void auditionGo(unsigned source);
    void go(const CuePtr& cueList, unsigned source);
    void auditionGo(const CuePtr& cueList, unsigned source);
    void go(const CuePtr& cueList, bool auditioning, unsigned source) override;
    bool isInDoubleGoWindow() const;
    double doubleGoWindowRemaining() const;
    double minTimeBetweenGOs() const;
    void pause();
    void resume();
    void stop();
    void hardStop();
    void reset();
    void panic();
    // None or a negative time: every list panics with its own default duration.
    void panicInTime(std::optional<double> seconds);
    void runningCuesDidStop(const QList<CuePtr>& cues);
    void setActiveCueIDs(const QStringList& uniqueIDs);
    // Drops the cues that are neither running nor paused (the active cues view's poll).
    void pollRunningAndPausedCues();
    QList<CuePtr> runningCues() const { return m_theRunningCues; }
    QList<CuePtr> runningOrPausedCues() const { return m_runningOrPausedCues; }
    bool isRunning() const { return !m_theRunningCues.isEmpty(); }
    void timelineWillTriggerEvents(Timeline& timeline);
    void timelineDidTriggerEvents(Timeline& timeline);
    // The events settings' forwarding of playback events to remote clients.
    void setPlaybackEventHandler(PlaybackEventHandler handler) { m_playbackEventHandler = std::move(handler); }
    // Monotonic seconds; the host clock by default.
    void setTransportClock(TransportClock clock) { m_transportClock = std::move(clock); }


    // --- Remote control of the workspace (WorkspaceOSC.cpp) -----------------------------
    // The workspace-level addresses ("/go", "/playhead/next", "/cue/12/start", ...). The
    // table is built once per process and only read afterwards.
    static const TovraOSCMethodTable& classOscMethods();
    // The words after a playhead key that name an action rather than a cue to go to.
    static const QSet<QString>& playheadReservedWords();
    const TovraOSCMethodTable& oscMethods() const override { return classOscMethods(); }
    TovraOSCMethodParams conformedOscParameters(TovraOSCMethodParams params) override;
    QList<TovraOSCActorPtr> oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                               const std::shared_ptr<TovraOSCHandler>& self) override;
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
    bool setOscValueForActor(const TovraOSCActor& actor) override;
    QVariant performOscActionForActor(const TovraOSCActor& actor) override;
    QString oscUndoCollectionName() const override { return QStringLiteral("cues"); }
    // What the remote-control server reads of the workspace.
    QString displayName() const override { return OrvDocument::displayName(); }
    bool allowsRemoteOSCConnections() const override;
    std::optional<RemoteAccessMask> oscAccessMaskForPasscode(const QString& passcode) const override;
    quint16 oscListenerPort() const override;
    quint16 udpPlainTextPort() const override;
    // The ports the application's server listens on in place of the defaults (another
    // port chosen at launch): a workspace on a default port is served there.
    void setDefaultOSCPorts(quint16 oscPort, quint16 plainTextPort);
    // Takes the access settings (passcodes, ports) stored with the workspace's settings.
    void restoreOSCAccessSettings();
    const OSCAccessSettings* oscAccessSettings() const override { return &m_oscAccessSettings; }
    OSCAccessSettings& oscAccess() { return m_oscAccessSettings; }
    // One-time secrets for the separate processes of this workspace's script cues: a
    // local client that connects with one holds every right here (as a script run in
    // this process does) until the secret is revoked. Kept in memory only; never stored,
    // logged or shown. Ordinary passcodes are at most four characters, so none collides.
    QString issueScriptHostSecret();
    void revokeScriptHostSecret(const QString& secret);
    bool isScriptHostSecret(const QString& text) const;
    void enqueueReloadWarnings() override;
    const CollaborationAccessSettings* collaborationAccessSettings() const override { return &m_collaborationAccessSettings; }
    CollaborationAccessSettings& collaborationAccess() { return m_collaborationAccessSettings; }
    bool windowInShowMode() const override { return m_controller != nullptr && m_controller->inShowMode(); }
    QString workspaceFolderPath() const override { return basePath(); }
    // Shares the workspace's lifetime token, so an actor never keeps a closed workspace
    // alive and never owns it.
    std::shared_ptr<TovraOSCHandler> oscHandler() override;
    std::shared_ptr<StateController> oscStateController() override { return m_stateController; }

    // --- The access settings panes' collections (WorkspaceAccessSettings.cpp) ------------
    // Once the workspace has finished loading: each pane's values into its collection,
    // one undo manager for it, and the pane told of the collection's transactions, so
    // that an undo, a redo or a peer's change reaches it. Later calls do nothing.
    void settingsPanesDidFinishLoading();
    // A collaborator's copy takes over the primary's collection of one of the panes.
    void replaceSettingsFromRemoteCollection(const StateCollectionPtr& collection);
    // The settings of an older build in this build's form: an old "Network Access" entry
    // serves both access panes where they have none, then each pane migrates its own.
    QVariantMap migratedSettingsState(QVariantMap settings, std::int64_t fromBuildNumber) const;

private:
    std::shared_ptr<MediaLogger> m_mediaLogger = MediaLogger::create();
    void makeRootWithMainList();
    std::shared_ptr<GroupCue> insertNewTopLevelGroup(int mode, const QString& name, const CuePtr& after);
    void registerTree(const CuePtr& cue);
    void alert(const QString& title, const QString& text);
    QMap<QString, QString> currentTags() const;
    void handleWorkspaceDecodingException(const WorkspaceException& exception);
    static void releaseMemoryFreedByTheOpen();

    WorkspaceHost* m_host;
    WorkspaceController* m_controller = nullptr;
    std::shared_ptr<WorkspaceCueSelection> m_cueSelection = std::make_shared<WorkspaceCueSelection>(*this);
    WorkspaceController m_ownSelectionController;
    WorkspaceSettings m_settings;
    // Shared: remote-control requests hold the settings while they are answered.
    std::shared_ptr<AudioCueSettingsController> m_audioCueSettings;
    std::shared_ptr<MicCueSettingsController> m_micCueSettings;
    std::shared_ptr<AudioMapSettingsController> m_audioMapSettings;
    std::shared_ptr<StateController> m_stateController;
    std::shared_ptr<StateContainer> m_stateContainer;
    std::shared_ptr<GroupCue> m_cueListsCue;
    std::weak_ptr<GroupCue> m_currentCueList;
    QHash<QString, std::weak_ptr<Cue>> m_registry;
    // Number to the cues that had it when they told the workspace: a superset of the
    // numbered cues in the tree, trimmed as lookups meet entries that no longer hold.
    QHash<QString, QList<std::weak_ptr<Cue>>> m_cuesByNumber;
    void indexCueNumbers(const Cue& cue);
    // One cue of the tree with the number, from the index, and how many the tree holds.
    CuePtr indexedCueWithNumber(const QString& number, int* inTree);
    bool isInCueTree(const Cue& cue) const;
    QList<std::weak_ptr<Cue>> m_runningCues;

    QString m_uniqueID;
    QString m_loadUniqueID;
    QString m_workspaceName;
    bool m_highlightRelatedCues = false;
    bool m_isRemote = false;
    bool m_cuesArePristine = true;
    bool m_settingsArePristine = true;
    bool m_startedTeardown = false;
    bool m_currentlySaving = false;
    bool m_didFinishLoading = false;
    std::int64_t m_originBuildNumber = 0;

    // Kept between the two phases of opening.
    std::optional<std::uint64_t> m_savedTotalCues;
    QString m_savedSelectedCueListID;
    QByteArray m_savedCueListData;
    std::optional<QVariantMap> m_savedControllerState;
    std::optional<QVariantMap> m_savedSettingsState;
    QString m_importedWorkspaceURL;
    bool m_savedDataIsFromTemplate = false;
    bool m_keepOldVersionBackupOnNextSave = false;
    QString m_openingFromVersionString;
    QVariant m_openingFromBuildNumber;
    bool m_decodingCues = false;
    bool m_expectsCueListData = false;

    QMap<QString, QString> m_savedTags;
    bool m_hasSavedTags = false;
    QDateTime m_lastSavedTime;
    std::optional<OrvError> m_lastSaveError;
    std::function<void()> m_doneOpening;
    std::function<void(Workspace&)> m_consolidate;
    std::function<void(std::function<void()>)> m_backupQueue;
    std::unique_ptr<QThreadPool> m_rotateBackupsQueue;

    // Remote control, media and the save panel.
    void registerAndStoreCue(const CuePtr& cue);
    QVariant m_primaryOverrideSettings;
    std::unique_ptr<SavePanelAccessoryViewController> m_savePanelAccessoryViewController;
    std::function<bool(Workspace&, int)> m_savePanelRunner;
    std::function<void()> m_remoteSave;
    std::function<void(Workspace&)> m_saveAsTemplateChooser;

    // Transport.
    void notifyWithPlaybackEvent(int code, const CuePtr& cue);
    void bracketSyncedActions(const std::function<void()>& actions);
    double transportNow() const;
    QList<CuePtr> m_theRunningCues;
    QList<CuePtr> m_runningOrPausedCues;
    std::optional<double> m_lastTimeFired;
    PlaybackEventHandler m_playbackEventHandler;
    TransportClock m_transportClock;

    // Remote control of the workspace.
    CuePtr oscPlaybackPosition();
    QVariant oscGo(const TovraOSCActor& actor, bool audition);
    QVariant oscSelect(const TovraOSCActor& actor, bool byNumber);
    QVariant oscPlayheadAction(const TovraOSCActor& actor, const QString& word, bool byNumber);
    QVariant oscNewCue(const TovraOSCActor& actor);
    QVariant oscSave();
    QVariant oscRenumber(const TovraOSCActor& actor);
    bool oscSetWindowSwitch(const TovraOSCActor& actor, const QString& key);
    QVariant oscMoveCue(const TovraOSCActor& actor);
    QVariant oscDeleteCues(const TovraOSCActor& actor, bool byNumber);
    bool oscSetPlayhead(const TovraOSCActor& actor, bool byNumber);
    bool oscSetCurrentCueList(const TovraOSCActor& actor, bool byNumber);
    OSCAccessSettings m_oscAccessSettings{this};
    CollaborationAccessSettings m_collaborationAccessSettings{this};
    quint16 m_defaultOSCPort = 0;
    quint16 m_defaultPlainTextPort = 0;
    QList<QString> m_scriptHostSecrets;

    // Applies undone and redone cue steps when no window does.
    std::shared_ptr<StateChangeSubscriber> m_cueUndoApplier;
    // Hand the access panes their collections' transactions; held weakly by them.
    std::vector<std::shared_ptr<StateChangeSubscriber>> m_settingsPaneSubscribers;
    void subscribeSettingsPanes();

    // Expires with the workspace: work queued for later checks it first.
    std::shared_ptr<int> m_lifetimeToken = std::make_shared<int>(0);
};
