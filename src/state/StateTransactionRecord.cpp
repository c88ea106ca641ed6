/*
 * Stores a snapshot of one transaction for the log, prints it as CSV lines and archives it. One
 * non-recursive mutex guards the fields, so a method holding it reads the members directly and
 * does not call the locking getters. A null string or an empty optional means no value, which
 * gives an empty CSV column.
 */
#include "state/StateTransactionRecord.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "state/StateValue.h"

namespace {
// A null string becomes an invalid variant, while an empty one stays a string; initWithCoder()
// turns an invalid variant back into a null string.
QVariant stringOrNil(const QString& text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

// A count of 0 stays a number, distinct from no count. The cast is needed where std::uint64_t is
// unsigned long, for which QVariant has no exact constructor.
QVariant countOrNil(const std::optional<std::uint64_t>& count)
{
    return count ? QVariant(static_cast<qulonglong>(*count)) : QVariant();
}

QString countText(const std::optional<std::uint64_t>& count)
{
    return count ? QString::number(*count) : QString();
}
}  // namespace

std::optional<std::uint64_t> StateTransactionRecord::index() const
{
    std::lock_guard lock(m_mutex);
    return m_index;
}

void StateTransactionRecord::setIndex(std::optional<std::uint64_t> index)
{
    std::lock_guard lock(m_mutex);
    m_index = index;
}

QString StateTransactionRecord::uniqueID() const
{
    std::lock_guard lock(m_mutex);
    return m_uniqueID;
}

void StateTransactionRecord::setUniqueID(const QString& uniqueID)
{
    std::lock_guard lock(m_mutex);
    m_uniqueID = uniqueID;
}

QString StateTransactionRecord::preTag() const
{
    std::lock_guard lock(m_mutex);
    return m_preTag;
}

void StateTransactionRecord::setPreTag(const QString& tag)
{
    std::lock_guard lock(m_mutex);
    m_preTag = tag;
}

QString StateTransactionRecord::postTag() const
{
    std::lock_guard lock(m_mutex);
    return m_postTag;
}

void StateTransactionRecord::setPostTag(const QString& tag)
{
    std::lock_guard lock(m_mutex);
    m_postTag = tag;
}

QString StateTransactionRecord::undoDescription() const
{
    std::lock_guard lock(m_mutex);
    return m_undoDescription;
}

void StateTransactionRecord::setUndoDescription(const QString& description)
{
    std::lock_guard lock(m_mutex);
    m_undoDescription = description;
}

std::optional<std::uint64_t> StateTransactionRecord::changeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_changeCount;
}

void StateTransactionRecord::setChangeCount(std::optional<std::uint64_t> count)
{
    std::lock_guard lock(m_mutex);
    m_changeCount = count;
}

StateChangeList StateTransactionRecord::changes() const
{
    std::lock_guard lock(m_mutex);
    return m_changes;
}

// Leaves m_changeCount alone; whoever fills a record sets both.
void StateTransactionRecord::setChanges(const StateChangeList& changes)
{
    std::lock_guard lock(m_mutex);
    m_changes = changes;
}

QString StateTransactionRecord::asCsvHeader()
{
    // Nine columns, so eight commas. asCSV() and changesAsCSV() must keep to the same number, or
    // values land under the wrong heading.
    return QStringLiteral("Transaction Index, Unique ID, Pre Tag, Post Tag, Undo Description, Change Count, Change Type, Change Key, Change Class");
}

QString StateTransactionRecord::csvField(const QString& value)
{
    static const QString special = QStringLiteral(",\"\n\r");
    bool needsQuotes = false;
    for (const QChar c : value) {
        if (special.contains(c)) {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes) {
        return value;
    }
    QString quoted = value;
    // Quotes are doubled before the outer pair is added, otherwise that pair would be doubled too:
    // say "hi" becomes "say ""hi""".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QStringLiteral("\"%1\"").arg(quoted);
}

QString StateTransactionRecord::asCSV() const
{
    std::lock_guard lock(m_mutex);
    // All six values go into one arg() call, which fills the markers in a single pass; chained
    // calls would expand a title that itself contains text such as %6.
    return QStringLiteral("%1, %2, %3, %4, %5, %6, , , ")
        .arg(countText(m_index), csvField(m_uniqueID), csvField(m_preTag), csvField(m_postTag), csvField(m_undoDescription),
             countText(m_changeCount));
}

QStringList StateTransactionRecord::changesAsCSV() const
{
    // Works on a copied list, so the mutex is free during formatting. It must not be locked here
    // as well, because changes() locks it.
    const StateChangeList list = changes();
    QStringList lines;
    lines.reserve(list.size());
    for (const StateChangePtr& change : list) {
        if (!change) {
            // A null entry gives no line, so there can be fewer lines than entries in the list.
            continue;
        }
        lines.append(QStringLiteral(" , , , , , , %1, %2, %3")
                         .arg(csvField(change->type()), csvField(change->changeKey()), csvField(change->objectClassName())));
    }
    return lines;
}

std::shared_ptr<StateTransactionRecord> StateTransactionRecord::copy() const
{
    // No other thread can see the new record yet, so only the source is locked. The copied list
    // shares its change objects with the source.
    auto record = std::make_shared<StateTransactionRecord>();
    std::lock_guard lock(m_mutex);
    record->m_index = m_index;
    record->m_uniqueID = m_uniqueID;
    record->m_preTag = m_preTag;
    record->m_postTag = m_postTag;
    record->m_undoDescription = m_undoDescription;
    record->m_changeCount = m_changeCount;
    record->m_changes = m_changes;
    return record;
}

QString StateTransactionRecord::description() const
{
    std::lock_guard lock(m_mutex);
    return QStringLiteral("<StateTransactionRecord %1: %2 to reach %3>").arg(countText(m_index), m_uniqueID, m_postTag);
}

void StateTransactionRecord::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    std::lock_guard lock(m_mutex);
    coder.encodeObject(countOrNil(m_index), QStringLiteral("index"));
    coder.encodeObject(stringOrNil(m_uniqueID), QStringLiteral("uniqueID"));
    coder.encodeObject(stringOrNil(m_preTag), QStringLiteral("preTag"));
    coder.encodeObject(stringOrNil(m_postTag), QStringLiteral("postTag"));
    coder.encodeObject(stringOrNil(m_undoDescription), QStringLiteral("undoDescription"));
    coder.encodeObject(countOrNil(m_changeCount), QStringLiteral("changeCount"));
    coder.encodeObject(StateChange::archiveValueOfList(m_changes), QStringLiteral("changes"));
}

std::shared_ptr<StateTransactionRecord> StateTransactionRecord::initWithCoder(OrvKeyedUnarchiver& coder)
{
    auto record = std::make_shared<StateTransactionRecord>();
    const QSet<QString> number{QStringLiteral("NSNumber")};
    const QSet<QString> text{QStringLiteral("NSString")};
    auto decodeCount = [&](const QString& key) -> std::optional<std::uint64_t> {
        const QVariant value = coder.decodeObjectOfClasses(number, key);
        // An absent entry stays apart from a stored 0.
        return value.isValid() ? std::optional<std::uint64_t>(StateValue::toCount(value)) : std::nullopt;
    };
    auto decodeText = [&](const QString& key) {
        const QVariant value = coder.decodeObjectOfClasses(text, key);
        // Unlike in StateTransaction, null is kept here, since it stands for none in a record.
        return value.isValid() ? value.toString() : QString();
    };
    record->m_index = decodeCount(QStringLiteral("index"));
    record->m_uniqueID = decodeText(QStringLiteral("uniqueID"));
    record->m_preTag = decodeText(QStringLiteral("preTag"));
    record->m_postTag = decodeText(QStringLiteral("postTag"));
    record->m_undoDescription = decodeText(QStringLiteral("undoDescription"));
    record->m_changeCount = decodeCount(QStringLiteral("changeCount"));
    record->m_changes = StateChange::decodeList(coder, QStringLiteral("changes"));
    // Checked after the last read, so a partly filled record with a recorded error is not
    // returned.
    if (coder.hasError()) {
        return nullptr;
    }
    return record;
}
