#pragma once

#include "audio/engine/AudioOutputDevice.h"
#include "audio/engine/OrvRenderMutex.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

// One node of a synced-action chain. The requester keeps the object alive until the
// action has run or been cancelled.
struct OrvActionInfo {
    std::uint64_t identifier = 0;
    bool cancelled = false;
    void* object = nullptr;
    OrvActionMethod action = nullptr;
    OrvAllowedByMethod allowedBy = nullptr;
    // The bracket it was collected in: the starts of one bracket run together.
    std::uint64_t batch = 0;
    // Render side: the device frame the render thread first saw it at, −1 before.
    std::int64_t seenAtFrame = -1;
    bool ran = false;
    // The rest of its bracket went ahead without it; it runs once it is ready.
    bool missedDeadline = false;
    bool missReported = false;
    OrvActionInfo* next = nullptr;
};

// The synced actions of an output device: actions performed inside a bracket are
// collected on the main thread and, when the outermost bracket closes, released to the
// render side, which runs the starts of one bracket together once all are ready (or,
// after the readiness deadline, those that are), and stops at once.
//
// The owner's render lock guards the released chain: release, cancelReleased,
// pendingReleased, reap, clearReleased and run are called with it held. The render
// side runs actions but frees nothing; reap frees what has run, on the main thread.
class OrvSyncedActions {
public:
    // How long the starts of one bracket wait for a source that is not ready.
    static constexpr double readinessDeadlineSeconds = 0.5;

    OrvSyncedActions() = default;
    ~OrvSyncedActions();
    OrvSyncedActions(const OrvSyncedActions&) = delete;
    OrvSyncedActions& operator=(const OrvSyncedActions&) = delete;

    // --- Main thread.
    void start(const QString& deviceDescription);
    // Closes one bracket; true when it was the outermost, with what it collected (which
    // may be none) handed to the caller for release.
    bool end(OrvActionInfo** collected);
    std::uint64_t perform(OrvActionMethod action, void* object, OrvAllowedByMethod allowedBy);
    void cancelCollected(std::uint64_t identifier);
    int pendingCollected() const;
    // Forgets what is being collected (the device closed).
    void clearCollected();

    // --- The owner's bracket end, cancel and count, main thread: each takes the
    // owner's render lock where the released chain is touched.
    void endBracket(OrvRenderMutex& renderMutex, bool deviceOpen, const QString& deviceDescription,
                    std::atomic<std::uint64_t>& deadlineMisses);
    void cancel(std::uint64_t identifier, OrvRenderMutex& renderMutex, const QString& deviceDescription,
                std::atomic<std::uint64_t>& deadlineMisses);
    int pending(OrvRenderMutex& renderMutex) const;

    // --- Under the owner's render lock.
    // Appends a collected chain to the released one; a closed device forgets it.
    void release(OrvActionInfo* collected, bool deviceOpen);
    void cancelReleased(std::uint64_t identifier);
    int pendingReleased() const;
    // Frees what has run or was cancelled and reports the starts that missed the
    // readiness deadline (counted into `deadlineMisses`).
    void reap(const QString& deviceDescription, std::atomic<std::uint64_t>& deadlineMisses);
    void clearReleased();
    // Render thread: runs what is due at this time stamp; starts run late are counted.
    void run(const OrvAudioTimeStamp& timeStamp, double sampleRate, std::atomic<std::uint64_t>& lateStarts);

    static void freeChain(OrvActionInfo* head);

private:
    OrvActionInfo* m_actionsToSync = nullptr;  // collecting (main thread only)
    OrvActionInfo* m_actionsToSyncTail = nullptr;
    OrvActionInfo* m_actions = nullptr;  // released (under the owner's render lock)
    std::int64_t m_syncRequest = 0;
    std::atomic<std::uint64_t> m_syncIndex{1};
    std::uint64_t m_batchIndex = 0;
    bool m_collecting = false;
    bool m_loggedDisabledSync = false;
};
