#pragma once

#include "log/TLog.h"

#include <QStringList>

namespace tovratest {

// The log messages written from this object's creation on, for asserting what a piece
// of code logged.
class LogCapture {
public:
    LogCapture() : m_start(TLog::lastSequence()) {}

    QStringList messages() const
    {
        QStringList result;
        for (const TLogRecord& record : TLog::recordsAfter(m_start)) {
            result.append(record.message);
        }
        return result;
    }

    QStringList messages(TLogLevel level) const
    {
        QStringList result;
        for (const TLogRecord& record : TLog::recordsAfter(m_start)) {
            if (record.level == level) {
                result.append(record.message);
            }
        }
        return result;
    }

    bool contains(const QString& text) const { return messages().contains(text); }
    bool empty() const { return TLog::lastSequence() == m_start; }

private:
    std::uint64_t m_start;
};

}  // namespace tovratest
