// The cart grid: cells of rows and columns, one child to a cell, and the children in
// grid order.

#include "cues/GroupCue.h"

#include "log/TLog.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <utility>

namespace {

// The leading decimal digits, saturated past the largest cell any grid may have.
std::uint64_t leadingNumber(QStringView piece)
{
    std::uint64_t value = 0;
    for (const QChar c : piece) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            break;
        }
        // Stopping one past the limit keeps a long run of digits from overflowing, and inBounds()
        // still rejects the result. Once there the value stays there, since ten times it is larger
        // still. Text without a leading digit gives 0, which inBounds() rejects too.
        value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c.unicode() - '0'), GroupCue::maxCartDimension + 1);
    }
    return value;
}

QList<QStringView> keyPieces(const QString& key)
{
    static const QRegularExpression separators(QStringLiteral("[xX,]"));
    // "3x4" and "3,4" both split into 3 and 4. A key without a separator is a single piece, first
    // and last at once, so "3" reads as row 3, column 3. The pieces are views into the key's text
    // and must not outlive it.
    return QStringView(key).split(separators);
}

bool inBounds(std::uint64_t row, std::uint64_t column)
{
    return row >= 1 && column >= 1 && row <= GroupCue::maxCartDimension && column <= GroupCue::maxCartDimension;
}

// The first key the cells hold the cue under, or a null text.
QString keyOfCue(const GroupCue::CartCells& cells, const Cue* cue)
{
    for (auto it = cells.cbegin(); it != cells.cend(); ++it) {
        if (it.value().get() == cue) {
            return it.key();
        }
    }
    return QString();
}

}  // namespace

// The canonical spelling of a cell: row 2, column 5 gives "2x5". setCart() rewrites accepted keys
// such as "2,5" or "02X5" to this form, so lookups by keyForRow() can find them.
QString GroupCue::keyForRow(std::uint64_t row, std::uint64_t column)
{
    return QStringLiteral("%1x%2").arg(row).arg(column);
}

std::uint64_t GroupCue::rowForKey(const QString& key)
{
    if (key.isEmpty()) {
        return 0;
    }
    return leadingNumber(keyPieces(key).constFirst());
}

std::uint64_t GroupCue::columnForKey(const QString& key)
{
    if (key.isEmpty()) {
        return 0;
    }
    return leadingNumber(keyPieces(key).constLast());
}

// The fills, moves and removals below work on a copy of the cells and pass it here to be checked
// and stored.
void GroupCue::setCart(const CartCells& cells)
{
    // Every cell holds a child, inside the bounds, under its canonical key; a child holds
    // one cell (the first the map reports).
    const QList<CuePtr> children = cues();
    CartCells accepted;
    QSet<const Cue*> placed;
    for (auto it = cells.cbegin(); it != cells.cend(); ++it) {
        const std::uint64_t row = rowForKey(it.key());
        const std::uint64_t column = columnForKey(it.key());
        if (!it.value() || !inBounds(row, column) || !children.contains(it.value()) || placed.contains(it.value().get())) {
            continue;
        }
        placed.insert(it.value().get());
        // Two spellings of one cell meet under one key here, and the one the map reports later
        // replaces the earlier.
        accepted.insert(keyForRow(row, column), it.value());
    }
    if (accepted != m_cart) {
        m_cart = accepted;
        stateKeyDidChange(QStringLiteral("cartUniqueIDs"));
        warningsNeedRefresh();
    }
    // Runs even when the cells are unchanged, because the grid size or the list of children may
    // have changed since the last sort.
    sortCartCues();
}

// Stores and announces only; filling is left to the caller, because the fill itself calls this to
// record a grid that grew.
void GroupCue::storeCartSize(int rows, int columns)
{
    if (rows != m_cartRows) {
        m_cartRows = rows;
        stateKeyDidChange(QStringLiteral("cartRows"));
    }
    if (columns != m_cartColumns) {
        m_cartColumns = columns;
        stateKeyDidChange(QStringLiteral("cartColumns"));
    }
}

namespace {
// A size outside this range is ignored rather than clamped, so setting 0 rows leaves the grid as
// it was.
bool userSize(int size) { return size >= 1 && size <= GroupCue::maxCartUserDimension; }
}  // namespace

void GroupCue::setCartRows(int rows)
{
    if (userSize(rows)) {
        setUserCartSize(rows, m_cartColumns);
    }
}

void GroupCue::setCartColumns(int columns)
{
    if (userSize(columns)) {
        setUserCartSize(m_cartRows, columns);
    }
}

void GroupCue::setUserCartSize(int rows, int columns)
{
    // The size goes in before the fill, which starts from the stored rows and columns.
    storeCartSize(rows, columns);
    fillInCart();
    warningsNeedRefresh();
}

QVariantMap GroupCue::cartUniqueIDs() const
{
    // Rebuilt from the cells on each call, so IDs stored by setCartUniqueIDs() are lost once this
    // runs.
    m_cartUniqueIDs.clear();
    for (auto it = m_cart.cbegin(); it != m_cart.cend(); ++it) {
        m_cartUniqueIDs.insert(it.key(), it.value()->uniqueID());
    }
    return m_cartUniqueIDs;
}

void GroupCue::setCartUniqueIDs(const QVariantMap& uniqueIDs) { m_cartUniqueIDs = uniqueIDs; }

void GroupCue::fillInCartFromStartingRow(std::uint64_t row, std::uint64_t column)
{
    const QList<CuePtr> children = cues();
    if (children.isEmpty()) {
        return;
    }
    // Raised to 1 before the cast, since a negative int would turn into a huge unsigned count.
    std::uint64_t rows = static_cast<std::uint64_t>(std::max(m_cartRows, 1));
    std::uint64_t columns = static_cast<std::uint64_t>(std::max(m_cartColumns, 1));
    // Unplaced children in children order, so that a fill is repeatable.
    QList<CuePtr> unplaced = children;
    for (auto it = m_cart.cbegin(); it != m_cart.cend(); ++it) {
        // The grid stretches to cover each occupied cell: with 2 rows stored and a cue at 4x1,
        // rows becomes 4.
        rows = std::max(rows, rowForKey(it.key()));
        columns = std::max(columns, columnForKey(it.key()));
        unplaced.removeAll(it.value());
    }
    const auto count = static_cast<std::uint64_t>(children.size());
    // Both sides grow together: five children in a 2 by 2 grid make it 3 by 3.
    while (rows * columns < count) {
        ++rows;
        ++columns;
    }
    storeCartSize(static_cast<int>(rows), static_cast<int>(columns));

    CartCells cells = m_cart;
    const std::uint64_t firstRow = std::max<std::uint64_t>(row, 1);
    for (std::uint64_t r = firstRow; r <= rows && !unplaced.isEmpty(); ++r) {
        // The starting column counts for the first row only. From row 2, column 3 in a grid of 3
        // rows and 4 columns the order is 2x3, 2x4, 3x1. Cells before the start are not tried, so
        // a later start can leave children without a cell.
        for (std::uint64_t c = r == firstRow ? std::max<std::uint64_t>(column, 1) : 1; c <= columns && !unplaced.isEmpty(); ++c) {
            const QString key = keyForRow(r, c);
            if (!cells.contains(key)) {
                cells.insert(key, unplaced.takeFirst());
            }
        }
    }
    setCart(cells);
}

void GroupCue::repairCart()
{
    // A fill from row 1 always finds room: the grid grows until it holds every child.
    setCart(m_cart);
    // Comes after setCart(), which drops the cells of cues that are no longer children; filling
    // first would step over those cells as if taken.
    fillInCart();
}

void GroupCue::sortCartCues()
{
    if (!isCueCart()) {
        return;
    }
    struct Cell {
        std::uint64_t row;
        std::uint64_t column;
        CuePtr cue;
    };
    std::vector<Cell> cells;
    const auto rows = static_cast<std::uint64_t>(m_cartRows);
    const auto columns = static_cast<std::uint64_t>(m_cartColumns);
    for (auto it = m_cart.cbegin(); it != m_cart.cend(); ++it) {
        const std::uint64_t row = rowForKey(it.key());
        const std::uint64_t column = columnForKey(it.key());
        if (row <= rows && column <= columns) {
            cells.push_back({row, column, it.value()});
        }
    }
    // Compares numbers rather than key text, which would put "1x10" before "1x2".
    std::sort(cells.begin(), cells.end(),
              [](const Cell& a, const Cell& b) { return std::pair(a.row, a.column) < std::pair(b.row, b.column); });
    QList<CuePtr> ordered;
    for (const Cell& cell : cells) {
        if (!ordered.contains(cell.cue)) {
            ordered.append(cell.cue);
        }
    }
    // A child without a cell in the grid keeps its place at the end rather than being
    // dropped from the cart: only outside data can leave one so, and the next fill
    // gives it a cell.
    for (const QList<CuePtr> listed = cues(); const CuePtr& child : listed) {
        if (!ordered.contains(child)) {
            ordered.append(child);
        }
    }
    setCues(ordered);
}

// Although const, this fills the cart first and so can change the cells, the grid size and the
// order of the children. An empty cell gives a null pointer.
CuePtr GroupCue::cueAtRow(unsigned row, unsigned column) const
{
    auto* self = const_cast<GroupCue*>(this);
    self->fillInCart();
    return m_cart.value(keyForRow(row, column));
}

// Gives 0 for a cue without a cell, as the null key reads as row 0. Unlike cueAtRow(), it does not
// fill the cart first.
unsigned GroupCue::rowForCue(const Cue& cue) const
{
    return static_cast<unsigned>(rowForKey(keyOfCue(m_cart, &cue)));
}

unsigned GroupCue::columnForCue(const Cue& cue) const
{
    return static_cast<unsigned>(columnForKey(keyOfCue(m_cart, &cue)));
}

void GroupCue::moveCue(const CuePtr& cue, std::uint64_t row, std::uint64_t column)
{
    // Outside the bounds a target would make the next fill grow the grid without limit.
    if (!cue || cue.get() == this || !containsCue(cue.get()) || !inBounds(row, column)) {
        return;
    }
    // Filling first gives the moving cue a cell to trade.
    fillInCart();
    const QString target = keyForRow(row, column);
    const CuePtr occupant = m_cart.value(target);
    if (occupant == cue) {
        return;
    }
    CartCells cells = m_cart;
    const QString old = keyOfCue(cells, cue.get());
    if (!old.isNull()) {
        // With A at 1x1 and B at 1x2, moving A to 1x2 empties 1x1, overwrites B at 1x2 and then
        // puts B at 1x1. Without the removal, a move to an empty cell would leave A in two cells.
        cells.remove(old);
        cells.insert(target, cue);
        if (occupant) {
            cells.insert(old, occupant);
        }
    } else {
        cells.insert(target, cue);
        if (occupant) {
            TLog::error(QStringLiteral("Warning: existing cue at %1 was not given a new position in the cart; the moving cue "
                                       "didn't have one to trade.")
                            .arg(target));
        }
    }
    setCart(cells);
}

void GroupCue::moveCues(const QList<CuePtr>& cues, std::uint64_t row, std::uint64_t column)
{
    if (cues.isEmpty() || !inBounds(row, column)) {
        return;
    }
    fillInCart();
    CartCells cells = m_cart;
    // Lifting the listed cues out first frees their old cells for one another, and means that a
    // cue found in the copy later was placed by this loop.
    cells.removeIf([&cues](const auto& cell) { return cues.contains(cell.value()); });
    const auto rows = static_cast<std::uint64_t>(m_cartRows);
    const auto columns = static_cast<std::uint64_t>(m_cartColumns);
    std::uint64_t r = row;
    std::uint64_t c = column;
    for (const CuePtr& cue : cues) {
        if (!cue || cue.get() == this || !containsCue(cue.get())) {
            continue;
        }
        if (r > rows) {
            return;
        }
        if (!keyOfCue(cells, cue.get()).isNull()) {
            // Listed twice: it found its cell the first time.
            continue;
        }
        bool placed = false;
        while (!placed) {
            // With 3 columns and a start at 1x3, the second cue wraps to 2x1. Occupied cells are
            // stepped over, not traded as in moveCue().
            if (c > columns) {
                c = 1;
                ++r;
            }
            if (r > rows) {
                // Running off the last row abandons the whole move: only the local copy was
                // changed, so the cart keeps the cells it had after the fill.
                return;
            }
            const QString key = keyForRow(r, c);
            if (!cells.contains(key)) {
                cells.insert(key, cue);
                placed = true;
            }
            ++c;
        }
    }
    setCart(cells);
}

void GroupCue::removeCueFromCart(const Cue* cue)
{
    CartCells cells = m_cart;
    // Matches by address alone, so the cue is not dereferenced here.
    cells.removeIf([cue](const auto& cell) { return cell.value().get() == cue; });
    // When the cue held no cell, setCart() and the sorting it brings are skipped.
    if (cells != m_cart) {
        setCart(cells);
    }
}
