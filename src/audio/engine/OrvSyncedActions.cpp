/*
 * Collects actions between start() and end() and hands them to the render side as one chain.
 * perform() appends to a chain that only the main thread touches; endBracket() moves that chain
 * under the render lock onto the released one, which run() walks in each block. Nodes are only
 * marked as run or cancelled there, and reap() unlinks and frees them later, so the render thread
 * never frees memory.
 */
#include "audio/engine/OrvSyncedActions.h"

#include "log/TLog.h"

#include <QSettings>

#include <algorithm>
#include <cmath>

// Takes no lock, so rendering must have ended before the owner destroys this.
OrvSyncedActions::~OrvSyncedActions()
{
    freeChain(m_actionsToSync);
    freeChain(m_actions);
}

void OrvSyncedActions::freeChain(OrvActionInfo* head)
{
    while (head != nullptr) {
        OrvActionInfo* next = head->next;
        delete head;
        head = next;
    }
}

void OrvSyncedActions::start(const QString& deviceDescription)
{
    // Counted before the setting is read, so that end() pairs up even with sync disabled. Actions
    // then run at once, unless an outer bracket is already collecting.
    ++m_syncRequest;
    if (QSettings().value(QStringLiteral("OrvAudioDisableSync"), false).toBool()) {
        if (!m_loggedDisabledSync) {
            TLog::log(QStringLiteral("OrvAudio sync disabled for device %1").arg(deviceDescription));
            m_loggedDisabledSync = true;
        }
        return;
    }
    if (m_loggedDisabledSync) {
        TLog::log(QStringLiteral("OrvAudio sync enabled for device %1").arg(deviceDescription));
        m_loggedDisabledSync = false;
    }
    // Only the outermost bracket gets a new batch number; nested ones join its batch, so their
    // starts run together with it.
    if (m_syncRequest > 0 && !m_collecting) {
        m_collecting = true;
        ++m_batchIndex;
    }
}

bool OrvSyncedActions::end(OrvActionInfo** collected)
{
    *collected = nullptr;
    // The old count decides: 2 means an outer bracket remains and leaves 1; 1 closes the
    // outermost.
    if (m_syncRequest-- > 1) {
        return false;  // an outer bracket is still open
    }
    // An end() without a start() would leave −1 and swallow the next bracket's opening; the reset
    // prevents that.
    m_syncRequest = 0;
    *collected = m_actionsToSync;
    m_actionsToSync = nullptr;
    m_actionsToSyncTail = nullptr;
    m_collecting = false;
    return true;
}

// Runs the action at once outside a bracket, without asking allowedBy, and answers 0. Inside one
// it answers an identifier for cancel(); these begin at 1, so 0 always means that there is nothing
// to cancel.
std::uint64_t OrvSyncedActions::perform(OrvActionMethod action, void* object, OrvAllowedByMethod allowedBy)
{
    if (action == nullptr) {
        return 0;
    }
    if (!m_collecting) {
        action(object);
        return 0;
    }
    auto* node = new OrvActionInfo;
    node->identifier = m_syncIndex.fetch_add(1);
    node->object = object;
    node->action = action;
    node->allowedBy = allowedBy;
    node->batch = m_batchIndex;
    if (m_actionsToSync == nullptr) {
        m_actionsToSync = node;
    } else {
        m_actionsToSyncTail->next = node;
    }
    // Appending at the tail keeps the actions in the order they were requested.
    m_actionsToSyncTail = node;
    return node->identifier;
}

namespace {

// Only marks the node: unlinking is left to reap(), so the chain keeps its shape. Identifiers are
// unique, so the first match is the only one.
void cancelFirst(OrvActionInfo* node, std::uint64_t identifier)
{
    for (; node != nullptr; node = node->next) {
        if (node->identifier == identifier) {
            node->cancelled = true;
            return;
        }
    }
}

}  // namespace

void OrvSyncedActions::cancelCollected(std::uint64_t identifier)
{
    if (identifier != 0) {
        cancelFirst(m_actionsToSync, identifier);
    }
}

void OrvSyncedActions::cancelReleased(std::uint64_t identifier)
{
    if (identifier != 0) {
        cancelFirst(m_actions, identifier);
    }
}

int OrvSyncedActions::pendingCollected() const
{
    int count = 0;
    for (const OrvActionInfo* node = m_actionsToSync; node != nullptr; node = node->next) {
        count += node->cancelled ? 0 : 1;
    }
    return count;
}

int OrvSyncedActions::pendingReleased() const
{
    int count = 0;
    for (const OrvActionInfo* node = m_actions; node != nullptr; node = node->next) {
        count += (node->cancelled || node->ran) ? 0 : 1;
    }
    return count;
}

// The bracket itself stays open: the count and m_collecting are untouched, and later actions start
// a fresh chain.
void OrvSyncedActions::clearCollected()
{
    freeChain(m_actionsToSync);
    m_actionsToSync = nullptr;
    m_actionsToSyncTail = nullptr;
}

void OrvSyncedActions::clearReleased()
{
    freeChain(m_actions);
    m_actions = nullptr;
}

void OrvSyncedActions::endBracket(OrvRenderMutex& renderMutex, bool deviceOpen, const QString& deviceDescription,
                                  std::atomic<std::uint64_t>& deadlineMisses)
{
    OrvActionInfo* collected = nullptr;
    if (!end(&collected)) {
        return;
    }
    // The lock keeps run() out while nodes are freed and the chain is extended.
    const std::lock_guard lock(renderMutex);
    reap(deviceDescription, deadlineMisses);
    release(collected, deviceOpen);
}

// The action may sit in either chain, so both are searched. As run() holds the same lock, the
// action cannot begin once this has returned, and the requester may let go of its object.
void OrvSyncedActions::cancel(std::uint64_t identifier, OrvRenderMutex& renderMutex, const QString& deviceDescription,
                              std::atomic<std::uint64_t>& deadlineMisses)
{
    if (identifier == 0) {
        return;
    }
    cancelCollected(identifier);
    const std::lock_guard lock(renderMutex);
    cancelReleased(identifier);
    reap(deviceDescription, deadlineMisses);
}

int OrvSyncedActions::pending(OrvRenderMutex& renderMutex) const
{
    const int collected = pendingCollected();
    const std::lock_guard lock(renderMutex);
    return collected + pendingReleased();
}

void OrvSyncedActions::release(OrvActionInfo* collected, bool deviceOpen)
{
    if (collected == nullptr) {
        return;
    }
    if (!deviceOpen) {
        // Nothing renders to run them: a closed device forgets its actions.
        freeChain(collected);
        return;
    }
    if (m_actions == nullptr) {
        m_actions = collected;
        return;
    }
    // Appending whole chains keeps the nodes of one batch side by side, which run() relies on to
    // find where a batch ends.
    OrvActionInfo* last = m_actions;
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = collected;
}

void OrvSyncedActions::reap(const QString& deviceDescription, std::atomic<std::uint64_t>& deadlineMisses)
{
    // Pointing at the link instead of the node lets the head be unlinked in the same way as a node
    // in the middle.
    OrvActionInfo** link = &m_actions;
    int missed = 0;
    while (*link != nullptr) {
        OrvActionInfo* node = *link;
        // Checked before the node is freed, so a start that missed the deadline and has run since
        // is still reported. missReported keeps a waiting one from being counted again by the next
        // reap.
        if (node->missedDeadline && !node->missReported && !node->cancelled) {
            node->missReported = true;
            ++missed;
        }
        if (node->ran || node->cancelled) {
            *link = node->next;
            delete node;
            continue;
        }
        link = &node->next;
    }
    if (missed > 0) {
        deadlineMisses.fetch_add(static_cast<std::uint64_t>(missed), std::memory_order_relaxed);
        TLog::error(QStringLiteral("Error: %1 of the starts synced on %2 were not ready to play within %3 s; the "
                                   "ready ones started without them, the rest start once they are ready.")
                        .arg(missed)
                        .arg(deviceDescription)
                        .arg(readinessDeadlineSeconds));
    }
}

// Makes two passes: the first runs what waits for no one, the second decides batch by batch on the
// starts. Stops therefore come before the starts released with them, within the same block.
void OrvSyncedActions::run(const OrvAudioTimeStamp& timeStamp, double sampleRate,
                           std::atomic<std::uint64_t>& lateStarts)
{
    if (m_actions == nullptr) {
        return;
    }
    const auto frame = static_cast<std::int64_t>(timeStamp.sampleTime);
    // At 48000 Hz the 0.5 s come to 24000 frames.
    const auto deadline = static_cast<std::int64_t>(std::llround(readinessDeadlineSeconds * sampleRate));

    // Stops, hard stops and devamps never wait for readiness, and a start that its
    // bracket already left behind runs as soon as it is ready.
    for (OrvActionInfo* node = m_actions; node != nullptr; node = node->next) {
        if (node->ran || node->cancelled) {
            continue;
        }
        if (node->seenAtFrame < 0) {
            node->seenAtFrame = frame;
        }
        if (node->allowedBy == nullptr) {
            node->action(node->object);
            node->ran = true;
        } else if (node->missedDeadline && node->allowedBy(node->object)) {
            node->action(node->object);
            node->ran = true;
            lateStarts.fetch_add(1, std::memory_order_relaxed);
        }
    }

    // The starts of one bracket run together once all are ready, or when the deadline
    // passes, those that are ready.
    OrvActionInfo* node = m_actions;
    while (node != nullptr) {
        const std::uint64_t batch = node->batch;
        OrvActionInfo* end = node;
        bool pending = false;
        bool allReady = true;
        std::int64_t seen = node->seenAtFrame;
        for (; end != nullptr && end->batch == batch; end = end->next) {
            // What gets past this line has an allowedBy, since the first pass already ran the
            // nodes without one.
            if (end->ran || end->cancelled || end->missedDeadline) {
                continue;
            }
            pending = true;
            seen = std::min(seen, end->seenAtFrame);
            if (!end->allowedBy(end->object)) {
                allReady = false;
            }
        }
        const bool overdue = frame - seen >= deadline;
        if (pending && (allReady || overdue)) {
            for (OrvActionInfo* run = node; run != end; run = run->next) {
                if (run->ran || run->cancelled || run->missedDeadline) {
                    continue;
                }
                // When all were ready nobody is asked twice. Past the deadline each start is asked
                // again, and one that has become ready meanwhile still goes with its batch.
                if (allReady || run->allowedBy(run->object)) {
                    run->action(run->object);
                    run->ran = true;
                } else {
                    // From the next block on the first pass looks after this node, and its batch
                    // no longer waits for it.
                    run->missedDeadline = true;
                }
            }
        }
        node = end;
    }
}
