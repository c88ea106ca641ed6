#pragma once

#include "fade/FadeFunction.h"
#include "fade/FadeLevelUtilities.h"
#include "fade/FadePath.h"
#include "fade/FadeTarget.h"
#include "fade/FadeTimeSource.h"
#include "fade/FadeValueEntry.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The one engine behind everything that fades. A fade holds a matrix of cells, each
// moving one value from its start to its end value over the fade's duration along the
// fade's function, and writes the current values into its target in one of four fade
// modes. Running, it either has a clock thread of its own that writes the values about
// 100 times a second (push), or is pulled by its target's renderer at each output
// frame and only writes the final values itself (pull). Its elapsed time comes from
// its time source's host time, or from an outside clock when one is set.
//
// Threads: the main thread configures, starts, stops and previews a fade, and runs its
// end; the clock thread works on a snapshot taken at start; renderers pull from their
// own threads. A fade has at most one clock thread: a restart, a stop and the
// destructor end the previous one and join it. Not copyable as an object; copy() makes
// an independent fade with the same settings and cells.
class Fade : public FadeSource, public OrvCoding {
public:
    enum Mode : std::int32_t { Relative = 0, Absolute = 1, AbsoluteWithReset = 2, StickyRelative = 3 };

    static constexpr std::uint64_t defaultWaitTimeInNanos = 10'000'000;
    static constexpr std::uint64_t minimumWaitTimeInNanos = 8'333'333;
    static constexpr std::uint64_t maximumWaitTimeInNanos = 1'000'000'000;

    using CellTable = std::map<std::uint64_t, std::shared_ptr<FadeValueEntry>>;
    using Cells = std::map<std::uint64_t, FadeValueEntry>;

    Fade(std::uint64_t rows, std::uint64_t columns);
    ~Fade() override;
    Fade(const Fade&) = delete;
    Fade& operator=(const Fade&) = delete;

    // An independent fade: same settings, target, clock and utilities, copies of the
    // functions and cells; not running.
    std::unique_ptr<Fade> copy() const;
    // Same settings, cells (by their equality), path and gangs; a fade without an owner
    // or fade ID equals no other.
    bool operator==(const Fade& other) const;

    // --- Configuration -----------------------------------------------------------------
    std::int32_t fadeType() const { return m_fadeType; }
    // Values outside 0...2 are ignored.
    void setFadeType(std::int32_t type);
    std::shared_ptr<FadeTarget> target() const { return m_target.lock(); }
    // Held weakly: the target's owner keeps it; a run holds it for its whole length.
    void setTarget(const std::weak_ptr<FadeTarget>& target) { m_target = target; }
    const QString& ownerID() const { return m_ownerID; }
    void setOwnerID(const QString& ownerID) { m_ownerID = ownerID; }
    const QString& fadeID() const { return m_fadeID; }
    void setFadeID(const QString& fadeID) { m_fadeID = fadeID; }
    std::int32_t fadeMode() const { return m_fadeMode; }
    void setFadeMode(std::int32_t mode) { m_fadeMode = mode; }
    double duration() const { return m_duration; }
    void setDuration(double seconds) { m_duration = seconds; }
    bool loop() const { return m_loop; }
    void setLoop(bool loop) { m_loop = loop; }
    bool livePreview() const { return m_livePreview; }
    void setLivePreview(bool livePreview) { m_livePreview = livePreview; }
    bool stopTargetWhenDone() const { return m_stopTargetWhenDone; }
    void setStopTargetWhenDone(bool stop) { m_stopTargetWhenDone = stop; }
    bool honorGangs() const { return m_honorGangs; }
    void setHonorGangs(bool honor) { m_honorGangs = honor; }
    bool pullOnly() const { return m_pullOnly; }
    void setPullOnly(bool pullOnly) { m_pullOnly = pullOnly; }
    std::uint64_t rows() const { return m_rows; }
    std::uint64_t columns() const { return m_columns; }
    std::shared_ptr<const FadeLevelUtilities> utilities() const { return m_utilities; }
    void setUtilities(const std::shared_ptr<const FadeLevelUtilities>& utilities);
    std::shared_ptr<FadeClockProtocol> clock() const { return m_clock.lock(); }
    // Held weakly; none clears it.
    void setClock(const std::weak_ptr<FadeClockProtocol>& clock) { m_clock = clock; }
    // Steps per second, clamped to 1...120.
    void setFPS(double fps);
    std::uint64_t waitTimeInNanos() const { return m_waitTimeInNanos; }
    void setWaitTimeInNanos(std::uint64_t nanos) { m_waitTimeInNanos = nanos; }
    const QVariant& userData() const { return m_userData; }
    void setUserData(const QVariant& userData) { m_userData = userData; }
    std::shared_ptr<FadeTimeSource> timeSource() const { return m_timeSource; }
    // The host clock unless told otherwise; set it before the first start.
    void setTimeSource(const std::shared_ptr<FadeTimeSource>& source);

    // The functions, each made on first use.
    std::shared_ptr<FadeShapesFunction> shapes();
    void setShapes(const std::shared_ptr<FadeShapesFunction>& shapes);
    std::shared_ptr<FadePath> path();
    void setPath(const std::shared_ptr<FadePath>& path);
    std::shared_ptr<FadeRepeatFunction> repeater();
    void setRepeater(const std::shared_ptr<FadeRepeatFunction>& repeater);
    // The function of the fade type; none for an unknown type.
    std::shared_ptr<FadeFunction> fadeFunction();

    // --- Cells -------------------------------------------------------------------------
    static std::uint64_t indexForRow(std::uint64_t row, std::uint64_t column, std::uint64_t columns)
    {
        return row * columns + column;
    }
    std::uint64_t indexForRow(std::uint64_t row, std::uint64_t column) const
    {
        return indexForRow(row, column, m_columns);
    }
    // A copy of the cell, or a new default cell at that place (not stored).
    FadeValueEntry fadeValueEntryAtRow(std::uint64_t row, std::uint64_t column) const;
    // Stores the cell (a default cell is dropped), moves the rest of its gang by the same
    // fader distance when gangs are honoured, and previews.
    void setFadeValueEntry(const FadeValueEntry& cell);
    Cells entries() const;
    void setEntries(const Cells& cells);
    // The entries with start and end exchanged in every live cell.
    Cells inverseEntries() const;
    void resetEntries();
    std::vector<FadeValueEntry> entriesForGang(const QString& gang) const;
    QStringList gangNames() const;
    bool containsLiveEntry() const;
    std::int64_t countOfLiveEntries() const;
    // Defined for CellTable, Cells and std::vector<FadeValueEntry>.
    template <typename Table>
    static bool containsLiveAndActiveEntry(const Table& cells);

    // --- Running -----------------------------------------------------------------------
    void start();
    void startAtHostTime(std::uint64_t hostTime);
    void stop();
    void stopAtHostTime(std::uint64_t hostTime);
    // The next start counts from there (clamped to the duration); writes nothing.
    void goToTime(double seconds);
    bool isRunning() const override { return m_isRunning.load(); }
    double elapsedTime() const { return elapsedTimeForHostTime(0); }
    double elapsedTimeForHostTime(std::uint64_t hostTime) const;
    double constrainElapsedTime(double seconds) const;
    void updateValues();
    void forceUpdateValues();
    void updateValuesForElapsedTime(double seconds) { updateValuesForElapsedTime(seconds, false); }
    void updateValuesForElapsedTime(double seconds, bool resettingRelativeValues);
    void updateValuesForHostTime(std::uint64_t hostTime) override;
    double loadTime() const { return m_loadTime.load(); }
    double startTime() const { return m_startTime.load(); }
    double lastUpdateTime() const;

    // --- Ownership and start values ------------------------------------------------------
    void updateOwner();
    void setStartValuesFromTarget();
    void setStartValuesFromTargetDefaults();
    void setStartValuesTo(float value);
    void setStartValuesToMinimum(float minimum);
    void resetToStartValues();

    // --- Preview and end -------------------------------------------------------------------
    void doPreview();
    void previewPoints(const std::vector<QPointF>& points);
    void updateTargetWithFinalValues();
    // On the main thread.
    void reachedEnd();

    // --- One pass over the cells -------------------------------------------------------------
    // Writes every live and active cell at the elapsed time and stores the target's answer
    // in the cell's active flag. A missing target refuses every cell. Defined for the
    // same tables as containsLiveAndActiveEntry.
    template <typename Table>
    static void updateTarget(FadeTarget* target, const QString& ownerID, const QString& fadeID, Table& cells,
                             std::int32_t fadeMode, FadeFunction& function, double duration, double elapsed,
                             const QVariant& userData);

    // Keyed archive form: settings, functions, matrix size, cells and gangs; not the
    // target, owner and fade IDs, utilities, clock, user data or run state. Cells are
    // keyed by their index written as decimal text (numbers are read as well).
    static QString archiveClassName();
    QString classNameForCoder() const override;
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<Fade> initWithCoder(OrvKeyedUnarchiver& coder);

    // The curve evaluation step for a duration.
    static double resolutionForDuration(double duration);
    // The key a fade mode writes with; null for an unknown mode.
    static QString keyForFadeMode(std::int32_t mode);

private:
    struct Snapshot {
        std::shared_ptr<FadeTarget> target;
        QString ownerID;
        QString fadeID;
        std::vector<FadeValueEntry> cells;
        std::int32_t fadeMode = Absolute;
        std::shared_ptr<FadeFunction> function;
        double duration = 0.0;
        std::uint64_t waitTime = defaultWaitTimeInNanos;
        QVariant userData;
    };
    // What posted work needs to reach the fade: cleared when the fade goes.
    struct Anchor {
        std::mutex lock;
        Fade* fade = nullptr;
    };

    void runClock(const Snapshot& snapshot, std::uint64_t generation);
    void postReachedEnd();
    // Ends the previous clock thread and joins it (not from that thread itself).
    void retireClockThread();
    void setStartValuesWithKey(const QString& key);
    void markAllCells(bool active);
    CellTable shallowCells() const;
    void checkToPruneEntryAtIndex(std::uint64_t index);

    std::atomic<double> m_loadTime{0.0};
    std::atomic<double> m_startTime{0.0};
    mutable std::mutex m_updateForTimeLock;
    double m_lastUpdateTime = -1.0;
    mutable std::mutex m_theEntriesLock;
    std::shared_ptr<FadeWaiter> m_waiter = std::make_shared<FadeWaiter>();
    bool m_loop = false;
    bool m_livePreview = true;
    bool m_stopTargetWhenDone = false;
    bool m_honorGangs = true;
    bool m_pullOnly = false;
    std::atomic<bool> m_isRunning{false};
    std::int32_t m_fadeType = FadeFunction::Shapes;
    std::int32_t m_fadeMode = Absolute;
    std::weak_ptr<FadeTarget> m_target;
    QString m_ownerID;
    QString m_fadeID;
    double m_duration = 0.0;
    std::uint64_t m_rows;
    std::uint64_t m_columns;
    std::shared_ptr<const FadeLevelUtilities> m_utilities;
    std::weak_ptr<FadeClockProtocol> m_clock;
    std::uint64_t m_waitTimeInNanos = defaultWaitTimeInNanos;
    QVariant m_userData;
    std::shared_ptr<FadeShapesFunction> m_shapes;
    std::shared_ptr<FadePath> m_path;
    CellTable m_theEntries;
    std::map<QString, std::vector<std::shared_ptr<FadeValueEntry>>> m_gangs;
    std::shared_ptr<FadeRepeatFunction> m_repeater;

    std::shared_ptr<FadeTimeSource> m_timeSource = FadeTimeSource::hostClock();
    std::shared_ptr<Anchor> m_anchor = std::make_shared<Anchor>();
    // Guards the clock thread object; a run's thread leaves its loop once the generation
    // moves on.
    std::mutex m_threadLock;
    std::thread m_thread;
    std::atomic<std::uint64_t> m_generation{0};
};

