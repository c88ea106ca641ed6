/*
 * Turns a script error into the single text line that the script process writes, and turns such a
 * line back into an error. Offsets travel as start and end, while ScriptCueError keeps a location
 * and a length, so each direction converts between the two. Parsing moves one position through the
 * line, so the integers and the colon have to be read in that order.
 */
#include "script/ScriptHostProtocol.h"

#include <QRegularExpression>

namespace ScriptHostProtocol {

// A range at location 5 with length 3 is written as 5:8. An empty range becomes -1:-1, which
// parseErrorLine reads back as an error without a place.
QString errorLine(const ScriptCueError& error)
{
    // One line per report: a message that spans lines would be cut in two.
    QString message = error.message;
    message.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const std::int64_t start = error.range.isEmpty() ? -1 : error.range.location;
    const std::int64_t end = error.range.isEmpty() ? -1 : error.range.location + error.range.length;
    return QStringLiteral("%1:%2: execution error: %3 (%4)").arg(start).arg(end).arg(message).arg(error.number);
}

namespace {

// Reads a signed integer at position; none when there is none.
std::optional<std::int64_t> scanInteger(const QString& text, qsizetype& position)
{
    qsizetype end = position;
    if (end < text.size() && (text.at(end) == QLatin1Char('-') || text.at(end) == QLatin1Char('+'))) {
        ++end;
    }
    const qsizetype digits = end;
    // Stopping at 18 digits keeps the value within 64 bits. The caller's position moves only on
    // success.
    while (end < text.size() && text.at(end).isDigit() && end - digits < 18) {
        ++end;
    }
    if (end == digits) {
        return std::nullopt;
    }
    bool ok = false;
    const std::int64_t value = text.mid(position, end - position).toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    position = end;
    return value;
}

}  // namespace

std::optional<ScriptCueError> parseErrorLine(const QString& line)
{
    qsizetype position = 0;
    const std::optional<std::int64_t> start = scanInteger(line, position);
    if (!start || position >= line.size() || line.at(position) != QLatin1Char(':')) {
        return std::nullopt;
    }
    ++position;
    const std::optional<std::int64_t> end = scanInteger(line, position);
    const qsizetype marker = line.indexOf(QLatin1String("error:"), position);
    if (!end || *end < *start || marker < 0) {
        return std::nullopt;
    }

    // Skips "error:" and the space after it, 7 characters.
    QString message = line.mid(marker + 7);
    int number = 0;
    // The number the process wrote is the last parenthesis of the line; a message may
    // hold numbers in parentheses of its own.
    static const QRegularExpression trailing(QStringLiteral("\\s*\\((-?\\d{1,9})\\)\\s*$"));
    if (const QRegularExpressionMatch match = trailing.match(message); match.hasMatch()) {
        number = match.captured(1).toInt();
        message.truncate(match.capturedStart());
    } else {
        // Without a closing number, the first nonzero number behind an opening parenthesis is
        // taken.
        for (qsizetype open = line.indexOf(QLatin1Char('('), position); open >= 0 && number == 0;
             open = line.indexOf(QLatin1Char('('), open + 1)) {
            qsizetype at = open + 1;
            number = static_cast<int>(scanInteger(line, at).value_or(0));
        }
    }
    if (number == userCancelled) {
        return ScriptCueError{};
    }
    ScriptCueError error;
    // Number 0 is kept for a cancelled script, so a report without a number gets the general
    // runtime error.
    error.number = number != 0 ? number : ScriptCue::errorRuntime;
    error.message = message;
    if (*end > *start && *start >= 0) {
        error.range = {*start, *end - *start};
    }
    return error;
}

}  // namespace ScriptHostProtocol
