/*
 * Turns log calls into numbered records, keeps the newest ones in an in-memory ring and hands them
 * to one replaceable output. Ordinary calls reach deliver() on the caller's own thread; real-time
 * calls format into a queue, and a logging thread passes them to deliver() later. deliver()
 * numbers, writes and stores a record under one lock, so an output must not log from its own
 * write(). Read-back copies records out of the ring, or asks a store that a test has set, and
 * sorts them by time. A caught exception becomes several fault records, with the names of the
 * program's own stack frames cached.
 */
#include "log/TLog.h"

#include "TovraBuildInfo.h"
#include "log/TLogBackEnds.h"
#include "log/TLogClock.h"
#include "log/TLogRealtimeQueue.h"

#include <QHash>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <link.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <typeinfo>
#include <unistd.h>
#include <vector>

namespace {

// The shared texts and the store are never destroyed: the logging thread and other
// threads may still write while the program's statics go away at exit.
const QString& subsystemText()
{
    static const QString* text = new QString(QStringLiteral(TOVRA_BUNDLE_IDENTIFIER));
    return *text;
}

const QString& categoryText()
{
    static const QString* text = new QString(QStringLiteral("Tovra"));
    return *text;
}

const QString& processNameText()
{
    // This is the C library's name for the program without its folder, in the local 8-bit
    // encoding.
    static const QString* text = new QString(QString::fromLocal8Bit(program_invocation_short_name));
    return *text;
}

// The in-memory record and the output, under one lock so that every output sees the
// records in sequence order.
struct LogStore {
    std::mutex mutex;
    // Grows to the capacity, then turns into a ring: a new record takes the place of the
    // oldest, so logging allocates nothing for the store itself once it is full.
    std::vector<TLogRecord> records;
    // Index of the oldest record once the vector is full. It stays 0 while the vector grows, so
    // recordsAfter() can walk both states with one formula.
    std::size_t oldest = 0;
    // Not reset when the records are discarded, so a number a caller has noted keeps its meaning
    // for the life of the process.
    std::uint64_t lastSequence = 0;
    // Never null: setBackEnd() turns a null argument into a new stderr back end, so deliver() and
    // flush() call it unchecked.
    std::shared_ptr<TLogBackEnd> backEnd = std::make_shared<TLogStderrBackEnd>();
    // True only for the built-in stderr output. A stderr back end that a caller passes in itself
    // does not obey setStderrEnabled().
    bool backEndIsStderr = true;
    // Null means that entriesSince() reads the process's own records.
    std::shared_ptr<TLogStore> storeOverride;
};

LogStore& store()
{
    static LogStore* instance = new LogStore;
    return *instance;
}

// Relaxed order is enough, since no other data depends on this flag. Turning it off mutes the
// output only; the records are still kept in memory.
std::atomic<bool> stderrEnabled{true};

// The caller supplies the time, so a queued real-time message carries the moment of its call,
// while its sequence number is given here, on delivery. Sequence order and time order can
// therefore differ, which is why entriesSince() sorts.
void deliver(TLogLevel level, std::int64_t epochNanoseconds, const QString& message)
{
    TLogRecord record;
    record.level = level;
    record.time = TLogClock::dateTime(epochNanoseconds);
    record.message = message;
    // Copies of a QString share their data, so the labels cost each record a reference count and
    // not a copy of the text.
    record.subsystem = subsystemText();
    record.category = categoryText();
    record.processName = processNameText();
    LogStore& s = store();
    // Everything that needs no shared state is filled in above, before the lock is taken. From
    // here on, numbering, output and storing are one step for other threads.
    std::lock_guard lock(s.mutex);
    record.sequence = ++s.lastSequence;
    if (!s.backEndIsStderr || stderrEnabled.load(std::memory_order_relaxed)) {
        // The output comes before the store because the record is moved from below.
        s.backEnd->write(record);
    }
    if (s.records.size() < static_cast<std::size_t>(TLog::recordCapacity)) {
        s.records.push_back(std::move(record));
    } else {
        // With 4096 records held, the next one replaces slot 0 and oldest becomes 1; after slot
        // 4095 is replaced, the remainder brings oldest back to 0.
        s.records[s.oldest] = std::move(record);
        s.oldest = (s.oldest + 1) % s.records.size();
    }
}

// The queue of real-time threads and the thread that empties it. Made before main runs,
// so no real-time caller ever sets it up.
class RealtimeLogging {
public:
    // The thread starts inside this initialiser and uses the other members at once, so m_thread
    // has to stay the last member declared.
    RealtimeLogging() : m_queue(TLog::realtimeQueueCapacity), m_thread([this] { run(); }) {}

    // Stops the thread and waits for it. run() empties the queue once more after seeing m_stop, so
    // messages queued before this point are still written, even during a pause.
    ~RealtimeLogging()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    // Runs on the real-time thread and so touches only the queue and atomics, never m_mutex. The
    // time is taken first, so it is that of the call and not of the later write.
    bool push(TLogLevel level, const char* format, va_list arguments)
    {
        const std::int64_t now = TLogClock::nowNanoseconds();
        const bool queued = m_queue.push([&](TLogRealtimeQueue::Message& message) {
            message.epochNanoseconds = now;
            message.level = static_cast<int>(level);
            std::vsnprintf(message.text, sizeof message.text, format, arguments);
        });
        if (queued) {
            // Counted after the message is in the queue. The logging thread may already have
            // written it by then, so m_written can briefly be ahead of m_pushed; drain() therefore
            // compares with >= and not ==.
            m_pushed.fetch_add(1, std::memory_order_release);
        } else {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
        }
        return queued;
    }

    std::uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }

    // Takes the number of messages pushed so far as its target and waits until as many are
    // written, so messages pushed during the wait do not prolong the target. It does not return
    // while the thread is paused. The caller must not hold the store's lock, which the logging
    // thread needs to make progress.
    void drain()
    {
        const std::uint64_t target = m_pushed.load(std::memory_order_acquire);
        std::unique_lock lock(m_mutex);
        m_wake.notify_all();
        m_drained.wait(lock, [&] { return m_written >= target && !m_paused; });
        // reportDropped() logs through deliver(); releasing m_mutex first means it is never held
        // while the store's lock is taken.
        lock.unlock();
        reportDropped();
    }

    void setPaused(bool paused)
    {
        {
            std::lock_guard lock(m_mutex);
            m_paused = paused;
        }
        m_wake.notify_all();
    }

private:
    // The thread polls: a real-time caller may not wake it through a lock.
    static constexpr auto pollInterval = std::chrono::milliseconds(10);

    // Holds m_mutex only to look at the flags and to wait. It is released around writeQueued(),
    // which locks it again for each message and would otherwise block on itself.
    void run()
    {
        pthread_setname_np(pthread_self(), "TLog");
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            if (!m_paused) {
                lock.unlock();
                const bool any = writeQueued();
                lock.lock();
                if (any) {
                    m_drained.notify_all();
                    // Something was written, so more may have come in meanwhile: look again at
                    // once and sleep only after a pass that found nothing.
                    continue;
                }
            }
            // Gives up the lock while waiting. drain(), setPaused() and the destructor can end the
            // wait early; a push is noticed at the next poll, at most about 10 ms later.
            m_wake.wait_for(lock, pollInterval);
        }
        lock.unlock();
        writeQueued();
    }

    // Writes queued messages until the queue is empty or a pause begins, and tells whether there
    // were any. The pause is checked before pop(), so a held message stays in the queue. Call it
    // without m_mutex held.
    bool writeQueued()
    {
        TLogRealtimeQueue::Message message;
        bool any = false;
        // A pause taken while a pass is under way holds from the next message on.
        while (!pausedBeforeStop() && m_queue.pop(message)) {
            any = true;
            // Guarantees an end for fromUtf8() inside the buffer. If a long text was cut in the
            // middle of a UTF-8 character, the conversion puts a replacement character there.
            message.text[sizeof message.text - 1] = '\0';
            deliver(static_cast<TLogLevel>(message.level), message.epochNanoseconds, QString::fromUtf8(message.text));
            // Counted only after deliver() has returned, so drain() cannot see a message as
            // written before it is. The lock is needed because drain() reads the count in its wait
            // condition.
            std::lock_guard lock(m_mutex);
            ++m_written;
        }
        reportDropped();
        return any;
    }

    bool pausedBeforeStop()
    {
        std::lock_guard lock(m_mutex);
        return m_paused && !m_stop;
    }

    // Logs the drops that came since the last report: with 3 reported and 5 counted, it says 2
    // dropped and 5 in all. The report goes straight to deliver() and needs no room in the queue.
    // Both the logging thread and callers of drain() get here.
    void reportDropped()
    {
        const std::uint64_t total = m_dropped.load(std::memory_order_relaxed);
        const std::uint64_t before = m_reported.exchange(total);
        if (total > before) {
            deliver(TLogLevel::Error, TLogClock::nowNanoseconds(),
                    QStringLiteral("TLog: %1 real-time log message(s) dropped, the queue was full (%2 dropped in all)")
                        .arg(total - before)
                        .arg(total));
        }
    }

    TLogRealtimeQueue m_queue;
    std::atomic<std::uint64_t> m_pushed{0};
    std::atomic<std::uint64_t> m_dropped{0};
    // The value of m_dropped at the last report.
    std::atomic<std::uint64_t> m_reported{0};
    // Guards m_written, m_stop and m_paused; the counters above are atomic so that push() can do
    // without it.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::uint64_t m_written = 0;
    bool m_stop = false;
    bool m_paused = false;
    std::thread m_thread;
};

RealtimeLogging& realtimeLogging()
{
    static RealtimeLogging instance;
    return instance;
}

// Made with the library's other statics, on the thread that starts the program.
[[maybe_unused]] RealtimeLogging& startedAtLoad = realtimeLogging();

// The read-back of the process's own records.
class MemoryStore : public TLogStore {
public:
    bool open() override { return true; }
    // Sequence numbers start at 1, so recordsAfter(0) copies all that is held. It takes the
    // store's lock, so the caller must not hold that lock. This fetch never fails: no match gives
    // an empty list, not nullopt.
    std::optional<QList<TLogRecord>> fetch(const QDateTime& since, const QString& subsystem) override
    {
        QList<TLogRecord> result;
        for (const TLogRecord& record : TLog::recordsAfter(0)) {
            if (record.subsystem == subsystem && record.time >= since) {
                result.append(record);
            }
        }
        return result;
    }
};

// A name that cannot be demangled is returned as it came. The demangler allocates its result with
// malloc, hence free(), which does nothing for null.
QString demangled(const char* name)
{
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString result = QString::fromUtf8(status == 0 && readable != nullptr ? readable : name);
    std::free(readable);
    return result;
}

}  // namespace

const char* TLog::levelName(TLogLevel level)
{
    switch (level) {
    case TLogLevel::Debug: return "debug";
    case TLogLevel::Info: return "info";
    case TLogLevel::Log: return "log";
    case TLogLevel::Error: return "error";
    case TLogLevel::Fault: return "fault";
    }
    // Reached only by a number outside the enum that was cast to it.
    return "log";
}

void TLog::debug(const QString& message) { write(TLogLevel::Debug, message); }
void TLog::log(const QString& message) { write(TLogLevel::Log, message); }
void TLog::error(const QString& message) { write(TLogLevel::Error, message); }
void TLog::fault(const QString& message) { write(TLogLevel::Fault, message); }

void TLog::log(int level, const QString& text)
{
    if (level < 1 || level > 5) {
        return;
    }
    write(static_cast<TLogLevel>(level), text);
}

// The level may come from a cast, so its number is checked here too: 0 or 6 writes nothing and
// uses up no sequence number.
void TLog::write(TLogLevel level, const QString& message)
{
    const int number = static_cast<int>(level);
    if (number < 1 || number > 5) {
        return;
    }
    deliver(level, TLogClock::nowNanoseconds(), message);
}

namespace {

// The addresses the program's own image is mapped at. It is never unloaded, so a frame
// inside it names the same symbol for the life of the process; a library's frame may
// name another once the library is closed and something else is loaded there.
struct ProgramImage {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    // The end is exclusive. With both bounds still 0 no address is inside, and frameSymbols() then
    // caches nothing.
    bool contains(const void* address) const
    {
        const auto at = reinterpret_cast<std::uintptr_t>(address);
        return at >= begin && at < end;
    }
};

const ProgramImage& programImage()
{
    static const ProgramImage image = [] {
        ProgramImage found;
        // The first object visited is the program itself.
        ::dl_iterate_phdr(
            [](dl_phdr_info* info, std::size_t, void* data) -> int {
                auto& range = *static_cast<ProgramImage*>(data);
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    const ElfW(Phdr)& header = info->dlpi_phdr[i];
                    if (header.p_type != PT_LOAD) {
                        continue;
                    }
                    // Segment addresses in the headers are relative to where the image was loaded,
                    // so the load base is added.
                    const std::uintptr_t first = info->dlpi_addr + header.p_vaddr;
                    const std::uintptr_t last = first + header.p_memsz;
                    // Widens one range over all loaded segments, with begin 0 meaning none seen
                    // yet. Segments at base with size 0x1000 and at base + 0x2000 with size 0x500
                    // give base to base + 0x2500, the gap included.
                    range.begin = range.begin == 0 ? first : std::min(range.begin, first);
                    range.end = std::max(range.end, last);
                }
                // A nonzero result ends the iteration, so no library's segments get into the
                // range.
                return 1;
            },
            &found);
        return found;
    }();
    return image;
}

// The text of each frame of the program's image that a logged exception passed through.
// Naming a frame searches the image's whole symbol table, which for a large program
// costs more than the rest of logging the exception; the same catch sites log again and
// again (every refused file), so each frame is named once. Never destroyed, like the
// log's other shared state.
struct FrameTexts {
    std::mutex lock;
    QHash<const void*, QString> texts;
};

FrameTexts& frameTexts()
{
    static FrameTexts* texts = new FrameTexts;
    return *texts;
}

// backtrace_symbols' text for every frame, in order.
QStringList frameSymbols(void* const* frames, int count)
{
    const ProgramImage& image = programImage();
    FrameTexts& known = frameTexts();
    std::vector<QString> texts(static_cast<std::size_t>(count));
    // These two run in parallel: the frames still to name and their places in the result. If
    // frames 0 and 2 of four are known, unnamedAt is {1, 3} and symbols[1] goes to texts[3].
    std::vector<void*> unnamed;
    std::vector<int> unnamedAt;
    {
        std::lock_guard guard(known.lock);
        for (int i = 0; i < count; ++i) {
            // A library's frame counts as not found without a lookup, as its address may later
            // belong to something else.
            const auto found = image.contains(frames[i]) ? known.texts.constFind(frames[i]) : known.texts.cend();
            if (found != known.texts.cend()) {
                texts[static_cast<std::size_t>(i)] = *found;
            } else {
                unnamed.push_back(frames[i]);
                unnamedAt.push_back(i);
            }
        }
    }
    if (!unnamed.empty()) {
        // The result is one allocated block holding both the pointers and the texts, so a single
        // free() below releases it, after the texts are copied. Null means out of memory and gives
        // an empty list.
        char** symbols = ::backtrace_symbols(unnamed.data(), static_cast<int>(unnamed.size()));
        if (!symbols) {
            return {};
        }
        std::lock_guard guard(known.lock);
        for (std::size_t i = 0; i < unnamed.size(); ++i) {
            QString text = QString::fromLocal8Bit(symbols[i]);
            if (image.contains(unnamed[i])) {
                known.texts.insert(unnamed[i], text);
            }
            texts[static_cast<std::size_t>(unnamedAt[i])] = std::move(text);
        }
        std::free(symbols);
    }
    QStringList result;
    result.reserve(count);
    for (QString& text : texts) {
        result.append(std::move(text));
    }
    return result;
}

}  // namespace

// Call it in the handler, while the stack is still that of the catch site. typeid on the reference
// yields the thrown type, not std::exception. userInfo stays empty.
TLogException TLogException::from(const std::exception& caught)
{
    TLogException result;
    result.name = demangled(typeid(caught).name());
    result.reason = QString::fromUtf8(caught.what());
    void* frames[64];
    // The innermost frames come first, starting with this function; on a stack deeper than 64 the
    // outermost callers are missing.
    const int count = ::backtrace(frames, 64);
    result.callStackSymbols = frameSymbols(frames, count);
    return result;
}

void TLog::exception(const std::exception& caught, const QString& message)
{
    exception(TLogException::from(caught), message);
}

// Each part is a record with its own sequence number, so records of other threads can fall in
// between.
void TLog::exception(const TLogException& caught, const QString& message)
{
    const QString indent = QStringLiteral("       ");
    if (!message.isEmpty()) {
        fault(message);
    }
    QString line = indent + QStringLiteral("Exception: ") + caught.name;
    if (!caught.reason.isEmpty()) {
        line += QStringLiteral(" - ") + caught.reason;
    }
    fault(line);
    for (const auto& [key, value] : caught.userInfo) {
        fault(indent + QStringLiteral("userInfo: ") + key + QStringLiteral(": ") + value);
    }
    fault(caught.callStackSymbols.join(QLatin1Char('\n')));
}

QString TLog::statusText(std::int32_t status, const QString& operation, int line)
{
    // The four bytes most significant first, as printf's "%4.4s" shows them: up to the
    // first zero byte, with anything unprintable as '?'.
    const auto bits = static_cast<std::uint32_t>(status);
    QString code;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((bits >> shift) & 0xff);
        if (byte == 0) {
            break;
        }
        code.append(byte >= 0x20 && byte < 0x7f ? QChar(static_cast<char16_t>(byte)) : QChar(u'?'));
    }
    return QStringLiteral("Error: %1 [%2] | %3 [line %4]").arg(status).arg(code, operation).arg(line);
}

void TLog::status(std::int32_t status, const QString& operation, int line)
{
    error(statusText(status, operation, line));
}

// push() has finished with the arguments when it returns, so va_end may follow at once; only the
// formatted text travels to the logging thread.
bool TLog::realtime(TLogLevel level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const bool queued = realtimeLogging().push(level, format, arguments);
    va_end(arguments);
    return queued;
}

std::uint64_t TLog::realtimeDropped() { return realtimeLogging().dropped(); }
void TLog::drainRealtime() { realtimeLogging().drain(); }
void TLog::setRealtimeDrainPausedForTesting(bool paused) { realtimeLogging().setPaused(paused); }

QString TLog::defaultSubsystem() { return subsystemText(); }
QString TLog::category() { return categoryText(); }

std::optional<QList<TLogRecord>> TLog::entriesSince(const QDateTime& since, int minLevel, const QStringList& subsystems,
                                                   TLogError* error)
{
    // Only the pointer is taken under the lock. Fetching under it would deadlock, as MemoryStore
    // locks the store again through recordsAfter(). The copy also keeps a test's store alive if it
    // is replaced meanwhile.
    std::shared_ptr<TLogStore> source;
    {
        LogStore& s = store();
        std::lock_guard lock(s.mutex);
        source = s.storeOverride;
    }
    if (!source) {
        source = std::make_shared<MemoryStore>();
    }
    const auto fail = [error](TLogError why) -> std::optional<QList<TLogRecord>> {
        if (error != nullptr) {
            *error = why;
        }
        return std::nullopt;
    };
    if (!source->open()) {
        return fail(TLogError::noStore);
    }
    QList<TLogRecord> result;
    // One failed fetch discards what the earlier subsystems gave. A subsystem listed twice
    // contributes its records twice, and an empty list of subsystems gives an empty result.
    for (const QString& subsystem : subsystems) {
        const std::optional<QList<TLogRecord>> fetched = source->fetch(since, subsystem);
        if (!fetched) {
            return fail(TLogError::empty);
        }
        for (const TLogRecord& record : *fetched) {
            if (static_cast<int>(record.level) >= minLevel) {
                result.append(record);
            }
        }
    }
    // The result is grouped by subsystem up to here. QDateTime counts in milliseconds, so records
    // often tie, and a stable sort keeps their order within a subsystem.
    std::stable_sort(result.begin(), result.end(), [](const TLogRecord& a, const TLogRecord& b) { return a.time < b.time; });
    return result;
}

void TLog::setStoreForTesting(std::shared_ptr<TLogStore> source)
{
    LogStore& s = store();
    std::lock_guard lock(s.mutex);
    s.storeOverride = std::move(source);
}

std::uint64_t TLog::lastSequence()
{
    LogStore& s = store();
    std::lock_guard lock(s.mutex);
    return s.lastSequence;
}

// Returns copies, so the caller can use them without the lock. Pass a number from lastSequence()
// to get what was logged after it; numbers already overwritten in the ring are simply absent.
QList<TLogRecord> TLog::recordsAfter(std::uint64_t sequence)
{
    LogStore& s = store();
    std::lock_guard lock(s.mutex);
    const std::size_t count = s.records.size();
    // Maps an age, 0 being the oldest, to a slot. With no records count is 0, but then neither
    // loop below runs and the remainder is never taken.
    const auto at = [&s, count](std::size_t index) -> const TLogRecord& { return s.records[(s.oldest + index) % count]; };
    // The records are in sequence order from the oldest on: start at the first one past
    // the given number.
    std::size_t first = 0;
    std::size_t last = count;
    // Holding 5, 6, 7, 8 and asked for those after 6: middle 2 holds 7, so last becomes 2; middle
    // 1 holds 6, so first becomes 2, and 7 and 8 are returned.
    while (first < last) {
        const std::size_t middle = first + (last - first) / 2;
        if (at(middle).sequence <= sequence) {
            first = middle + 1;
        } else {
            last = middle;
        }
    }
    QList<TLogRecord> result;
    result.reserve(static_cast<qsizetype>(count - first));
    for (std::size_t index = first; index < count; ++index) {
        result.append(at(index));
    }
    return result;
}

// clear() keeps the vector's allocation. oldest must go back to 0, since the vector grows by
// push_back again.
void TLog::discardRecordsForTesting()
{
    LogStore& s = store();
    std::lock_guard lock(s.mutex);
    s.records.clear();
    s.oldest = 0;
}

// The journal check comes first, so it wins over headless.
TLogOutput TLog::chooseOutput(bool headless)
{
    if (TLogJournalBackEnd::streamIsJournal(qgetenv("JOURNAL_STREAM"), STDERR_FILENO)) {
        return TLogOutput::Journal;
    }
    return headless ? TLogOutput::StandardError : TLogOutput::File;
}

// The file and journal back ends open nothing when made, so a failure shows only at the first
// record.
void TLog::useOutput(TLogOutput output)
{
    switch (output) {
    case TLogOutput::StandardError: setBackEnd(nullptr); return;
    case TLogOutput::Journal: setBackEnd(std::make_shared<TLogJournalBackEnd>()); return;
    case TLogOutput::File: setBackEnd(std::make_shared<TLogFileBackEnd>(TLogFileBackEnd::defaultPath())); return;
    }
}

// Runs under the store's lock, so no write() is under way on the back end being replaced. If the
// store held its last reference, it is destroyed here.
void TLog::setBackEnd(std::shared_ptr<TLogBackEnd> backEnd)
{
    LogStore& s = store();
    std::lock_guard lock(s.mutex);
    // Has to come before the move below, which empties backEnd.
    s.backEndIsStderr = !backEnd;
    s.backEnd = backEnd ? std::move(backEnd) : std::make_shared<TLogStderrBackEnd>();
}

// Drains before locking: the logging thread needs this lock to deliver what is queued, and waiting
// for it with the lock held would never end.
void TLog::flush()
{
    drainRealtime();
    LogStore& s = store();
    std::lock_guard lock(s.mutex);
    s.backEnd->flush();
}

void TLog::setStderrEnabled(bool enabled) { stderrEnabled.store(enabled, std::memory_order_relaxed); }
