#include "log/TLog.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cstdio>
#include <deque>

namespace {

struct LogStore {
    QMutex mutex;
    std::deque<TLogRecord> records;
    std::uint64_t lastSequence = 0;
};

LogStore& store()
{
    static LogStore instance;
    return instance;
}

std::atomic<bool> stderrEnabled{true};

}  // namespace

const char* TLog::levelName(TLogLevel level)
{
    switch (level) {
    case TLogLevel::Debug: return "debug";
    case TLogLevel::Log: return "log";
    case TLogLevel::Error: return "error";
    case TLogLevel::Fault: return "fault";
    }
    return "log";
}

void TLog::debug(const QString& message) { write(TLogLevel::Debug, message); }
void TLog::log(const QString& message) { write(TLogLevel::Log, message); }
void TLog::error(const QString& message) { write(TLogLevel::Error, message); }
void TLog::fault(const QString& message) { write(TLogLevel::Fault, message); }

void TLog::exception(const std::exception& caught, const QString& message)
{
    write(TLogLevel::Error, message + QStringLiteral(" (exception: ") + QString::fromUtf8(caught.what()) + QLatin1Char(')'));
}

void TLog::write(TLogLevel level, const QString& message)
{
    TLogRecord record;
    record.level = level;
    record.time = QDateTime::currentDateTime();
    record.message = message;
    {
        LogStore& s = store();
        QMutexLocker lock(&s.mutex);
        record.sequence = ++s.lastSequence;
        s.records.push_back(record);
        while (s.records.size() > static_cast<std::size_t>(recordCapacity)) {
            s.records.pop_front();
        }
    }
    if (stderrEnabled.load(std::memory_order_relaxed)) {
        const QByteArray text = message.toUtf8();
        std::fprintf(stderr, "Tovra [%s] %s\n", levelName(level), text.constData());
    }
}

std::uint64_t TLog::lastSequence()
{
    LogStore& s = store();
    QMutexLocker lock(&s.mutex);
    return s.lastSequence;
}

QList<TLogRecord> TLog::recordsAfter(std::uint64_t sequence)
{
    LogStore& s = store();
    QMutexLocker lock(&s.mutex);
    QList<TLogRecord> result;
    for (const TLogRecord& record : s.records) {
        if (record.sequence > sequence) {
            result.append(record);
        }
    }
    return result;
}

void TLog::setStderrEnabled(bool enabled) { stderrEnabled.store(enabled, std::memory_order_relaxed); }
