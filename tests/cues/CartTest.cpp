// The cart grid: cell keys, filling and growing, moving cues, grid order, and carts read
// from archives and state that do not keep the grid's rules.

#include "core/OrvEnvironment.h"
#include "core/OrvKeyedArchiver.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "GroupCueTestSupport.h"

#include <gtest/gtest.h>

using namespace grouptest;

namespace {

// Fills the cart through addCue, so the children C0, C1 and on get their cells from the cart's own
// placement. addCue answers with an empty optional on success. The check is an EXPECT because
// GoogleTest's ASSERT macros cannot be used in a function that returns a value.
std::shared_ptr<GroupCue> cartWith(int count)
{
    auto cart = group(GroupCue::ModeCart, QStringLiteral("Cart"));
    for (int i = 0; i < count; ++i) {
        EXPECT_FALSE(cart->addCue(testCue(QStringLiteral("C%1").arg(i))).has_value());
    }
    return cart;
}

// Returns the first child with this name, or null when there is none. The shared pointer keeps a
// cue alive for a test even after the cart has let go of it.
CuePtr child(const GroupCue& cart, const QString& name)
{
    for (const CuePtr& cue : cart.cues()) {
        if (cue->name() == name) {
            return cue;
        }
    }
    return nullptr;
}

// Writes a cue's cell as a key, row first. The cue is dereferenced, so it must not be null; a cue
// without a cell has row 0.
QString cellOf(const GroupCue& cart, const CuePtr& cue)
{
    return GroupCue::keyForRow(cart.rowForCue(*cue), cart.columnForCue(*cue));
}

TEST(CartKeys, KeysAreWrittenAndReadBack)
{
    EXPECT_EQ(GroupCue::keyForRow(3, 12), QStringLiteral("3x12"));
    struct Case {
        const char* key;
        std::uint64_t row;
        std::uint64_t column;
    };
    // The row is read from the first part and the column from the last, so "1x2x3" gives 1 and 3,
    // and "7", where both are the same part, gives 7 and 7. In "4a x 9b" the digits before the
    // letter still count as row 4, but the part starting with a space gives column 0.
    for (const Case& c : {Case{"3X12", 3, 12}, Case{"3,12", 3, 12}, Case{"2x11", 2, 11}, Case{"", 0, 0}, Case{"x", 0, 0},
                          Case{"7", 7, 7}, Case{"4a x 9b", 4, 0}, Case{"1x2x3", 1, 3}}) {
        EXPECT_EQ(GroupCue::rowForKey(QString::fromLatin1(c.key)), c.row) << c.key;
        EXPECT_EQ(GroupCue::columnForKey(QString::fromLatin1(c.key)), c.column) << c.key;
    }
    // A null QString differs from the empty text in the table above, and must read as 0 too.
    EXPECT_EQ(GroupCue::rowForKey(QString()), 0U);
    // A huge number saturates instead of wrapping round to a small cell.
    EXPECT_GT(GroupCue::rowForKey(QStringLiteral("99999999999999999999999x1")), GroupCue::maxCartDimension);
}

TEST(CartGrid, ChildrenGetCellsInOrderAndTheGridGrows)
{
    auto cart = cartWith(5);
    EXPECT_EQ(cellOf(*cart, child(*cart, QStringLiteral("C0"))), QStringLiteral("1x1"));
    // Four columns hold C0 to C3 in row 1, so the fifth cue opens row 2.
    EXPECT_EQ(cellOf(*cart, child(*cart, QStringLiteral("C4"))), QStringLiteral("2x1"));

    struct Case {
        int children;
        int size;
    };
    // The grid grows as a square and only when it is full: 16 cues fit 4 by 4, the 17th needs 5 by
    // 5, and 50 is one more than 7 by 7 holds.
    for (const Case& c : {Case{16, 4}, Case{17, 5}, Case{50, 8}}) {
        auto big = cartWith(c.children);
        EXPECT_EQ(big->cartRows(), c.size) << c.children;
        EXPECT_EQ(big->cartColumns(), c.size) << c.children;
        EXPECT_EQ(big->cart().size(), c.children);
    }
}

TEST(CartGrid, UserSizesAreLimitedAndNeverHideACue)
{
    auto cart = cartWith(9);
    // The setters ignore sizes outside 1 to 15 rather than clamping them, so the grid stays at 4
    // by 4. An archive may hold a larger grid, as ArchivedGridSizesAreBounded shows with 20 rows.
    for (int refused : {0, -1, 16, 1000}) {
        cart->setCartRows(refused);
        cart->setCartColumns(refused);
    }
    EXPECT_EQ(cart->cartRows(), 4);
    EXPECT_EQ(cart->cartColumns(), 4);
    // Nine cues fill row 3 of four columns; two rows would hide the last one.
    cart->setCartRows(2);
    // A size within the limits but too small is raised to the last occupied row. Asking for 2
    // therefore ends at 3, not at the earlier 4.
    EXPECT_EQ(cart->cartRows(), 3);
    cart->setCartColumns(15);
    EXPECT_EQ(cart->cartColumns(), 15);
}

TEST(CartGrid, MovingACueOntoAnotherTradesCellsAndReordersTheChildren)
{
    auto cart = cartWith(3);
    const CuePtr c0 = child(*cart, QStringLiteral("C0"));
    const CuePtr c2 = child(*cart, QStringLiteral("C2"));
    cart->moveCue(c2, 1, 1);
    EXPECT_EQ(cellOf(*cart, c2), QStringLiteral("1x1"));
    EXPECT_EQ(cellOf(*cart, c0), QStringLiteral("1x3"));
    // The children follow the grid, read row by row: after the trade 1x1 holds C2, 1x2 holds C1
    // and 1x3 holds C0.
    EXPECT_EQ(names(cart->cues()), texts({"C2", "C1", "C0"}));

    // Onto an empty cell: the cue leaves its old cell empty.
    cart->moveCue(c2, 2, 4);
    EXPECT_EQ(cellOf(*cart, c2), QStringLiteral("2x4"));
    EXPECT_EQ(cart->cueAtRow(1, 1), nullptr);
    EXPECT_EQ(names(cart->cues()), texts({"C1", "C0", "C2"}));

    // Refused moves change nothing.
    const auto before = cart->cart();
    // In turn: a cue that is no child of the cart, a row below 1, the cart moved into itself, and
    // a row past the largest dimension.
    auto stranger = testCue(QStringLiteral("Stranger"));
    cart->moveCue(stranger, 1, 1);
    cart->moveCue(c2, 0, 1);
    cart->moveCue(cart, 1, 1);
    cart->moveCue(c2, GroupCue::maxCartDimension + 1, 1);
    EXPECT_EQ(cart->cart(), before);
}

TEST(CartGrid, MovingSeveralCuesPacksThemIntoEmptyCellsOrNotAtAll)
{
    // 1x1..1x3 held by C0..C2, 2x1 by X; 1x4 and 2x2 empty; M and N in row 3.
    auto cart = cartWith(4);
    const CuePtr x = child(*cart, QStringLiteral("C3"));
    // C3 was placed at 1x4, so this move also frees the cell where the packing below starts.
    cart->moveCue(x, 2, 1);
    auto m = testCue(QStringLiteral("M"));
    auto n = testCue(QStringLiteral("N"));
    // While this flag is set, addCue takes a child without giving it a cell. It has to be cleared
    // again before the full cart further down is built, since that one relies on normal placement.
    OrvEnvironment::setObject(true, QStringLiteral("TovraDraggingFilesIn"));
    ASSERT_FALSE(cart->addCue(m).has_value());
    ASSERT_FALSE(cart->addCue(n).has_value());
    OrvEnvironment::setObject(QVariant(), QStringLiteral("TovraDraggingFilesIn"));
    EXPECT_EQ(cart->rowForCue(*m), 0U) << "cues dragged in wait for their drop to place them";
    cart->moveCue(m, 3, 1);
    cart->moveCue(n, 3, 2);
    // The packing result below holds only if both cells are free at this point.
    ASSERT_EQ(cart->cueAtRow(1, 4), nullptr);
    ASSERT_EQ(cart->cueAtRow(2, 2), nullptr);

    // Occupied cells are passed over, never swapped; a cue listed twice moves once.
    cart->moveCues({m, n, m}, 1, 4);
    // The search runs along the row and then on to the next one: M takes 1x4, 2x1 is held by C3,
    // and N gets 2x2.
    EXPECT_EQ(cellOf(*cart, m), QStringLiteral("1x4"));
    EXPECT_EQ(cellOf(*cart, n), QStringLiteral("2x2"));
    EXPECT_EQ(cellOf(*cart, x), QStringLiteral("2x1"));
    EXPECT_EQ(names(cart->cues()), texts({"C0", "C1", "C2", "M", "C3", "N"}));

    // Three cues from the last cell of a full grid do not fit: nothing moves.
    auto full = cartWith(16);
    const auto before = full->cart();
    // Starting at 4x4 there is a single cell left to the end of the grid, so three cues cannot be
    // placed and even the first must stay where it was.
    full->moveCues({child(*full, QStringLiteral("C0")), child(*full, QStringLiteral("C1")), child(*full, QStringLiteral("C2"))}, 4, 4);
    EXPECT_EQ(full->cart(), before);
    full->moveCues({}, 1, 1);
    full->moveCues({child(*full, QStringLiteral("C0"))}, 0, 1);
    EXPECT_EQ(full->cart(), before);
}

TEST(CartGrid, RemovingAChildClearsOnlyItsCell)
{
    auto cart = cartWith(3);
    const CuePtr c1 = child(*cart, QStringLiteral("C1"));
    cart->removeCue(c1.get());
    EXPECT_EQ(names(cart->cues()), texts({"C0", "C2"}));
    EXPECT_EQ(cart->cart().size(), 2);
    // The gap at 1x2 stays open; the cues behind it do not close up.
    EXPECT_EQ(cellOf(*cart, child(*cart, QStringLiteral("C2"))), QStringLiteral("1x3"));
    EXPECT_EQ(cart->rowForCue(*c1), 0U);
    // The map for saved state names cues by unique ID, which for these test cues is the same text
    // as the name.
    EXPECT_EQ(cart->cartUniqueIDs(), (QVariantMap{{QStringLiteral("1x1"), QStringLiteral("C0")},
                                                  {QStringLiteral("1x3"), QStringLiteral("C2")}}));
}

TEST(CartGrid, ChildrenInACartNeverContinue)
{
    auto cart = cartWith(2);
    const CuePtr c0 = child(*cart, QStringLiteral("C0"));
    // The wait is set after the cue has joined the cart, so the zero read back comes from the
    // cue's place in a cart and not from a default.
    c0->setPostWait(3.0);
    EXPECT_EQ(c0->continueMode(), 0);
    EXPECT_DOUBLE_EQ(c0->postWait(), 0.0);
}

// A cart archive written by hand: its cells, sizes and children as a file may hold them.
class CraftedCart : public GroupCue {
public:
    // The base class writes a valid cart first, then the same three keys are written again with
    // the test's values, so the reader meets these. Reversing the order would put the valid values
    // back.
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        GroupCue::encodeWithCoder(coder);
        coder.encodeObject(rows, QStringLiteral("cartRows"));
        coder.encodeObject(columns, QStringLiteral("cartColumns"));
        QVariantMap archived;
        for (auto it = cells.cbegin(); it != cells.cend(); ++it) {
            archived.insert(it.key(), QVariant::fromValue(OrvCodingPtr(it.value())));
        }
        coder.encodeObject(archived, QStringLiteral("cart"));
    }
    // The sizes are variants so that a test can archive values no int holds, such as 1e300.
    QVariant rows = 4;
    QVariant columns = 4;
    QMap<QString, CuePtr> cells;
};

// Sends the cue through an archive and returns a new group, or null after a recorded failure, so
// callers assert on the result first. The children are new objects as well and have to be looked
// up by name.
std::shared_ptr<GroupCue> readBack(const CuePtr& cue)
{
    OrvError error;
    auto back = cuetest::cueFromArchive<GroupCue>(cuetest::archiveOf(cue), &error);
    EXPECT_NE(back, nullptr) << error.description().toStdString();
    return back;
}

TEST(CartArchive, ChildrenMissingFromTheCellsAreGivenFreeCells)
{
    auto crafted = std::make_shared<CraftedCart>();
    // The object comes from make_shared, so its defaults have to be set by hand.
    crafted->initDefaults();
    crafted->setGroupMode(GroupCue::ModeCart);
    for (const char* name : {"A", "B", "C", "D"}) {
        crafted->addCue(testCue(QString::fromLatin1(name)));
    }
    const QList<CuePtr> children = crafted->cues();
    // A is missing, B sits beyond any grid, C twice, D where it belongs.
    crafted->cells = {{QStringLiteral("1x1"), children.at(2)},
                      {QStringLiteral("1x2"), children.at(2)},
                      {QStringLiteral("4000000000x1"), children.at(1)},
                      {QStringLiteral("2x2"), children.at(3)}};
    auto back = readBack(crafted);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->countOfCues(), 4U) << "no child is dropped";
    EXPECT_EQ(back->cart().size(), 4);
    QSet<QString> cells;
    for (const CuePtr& cue : back->cues()) {
        EXPECT_GT(back->rowForCue(*cue), 0U) << cue->name().toStdString();
        EXPECT_LE(back->rowForCue(*cue), 4U) << cue->name().toStdString();
        cells.insert(cellOf(*back, cue));
    }
    // Four children with four different keys means that no two share a cell; a set would merge
    // equal keys.
    EXPECT_EQ(cells.size(), 4) << "one cue to a cell";
    EXPECT_EQ(cellOf(*back, child(*back, QStringLiteral("D"))), QStringLiteral("2x2"));
    EXPECT_EQ(cellOf(*back, child(*back, QStringLiteral("C"))), QStringLiteral("1x1"));
    // B's row of 4000000000 must not stretch the grid.
    EXPECT_EQ(back->cartRows(), 4);
}

TEST(CartArchive, ArchivedGridSizesAreBounded)
{
    struct Case {
        QVariant rows;
        QVariant columns;
        int expectedRows;
        int expectedColumns;
    };
    // Sizes that are too large come down to the largest dimension and those below 1 go up to 1.
    // Since 1e300 fits no integer type, it must be bounded before it is converted. 20 is kept
    // although the setters stop at 15.
    for (const Case& c : {Case{2147483647, 3, int(GroupCue::maxCartDimension), 3}, Case{-5, 0, 1, 1},
                          Case{20, 1e300, 20, int(GroupCue::maxCartDimension)}, Case{6, 7, 6, 7}}) {
        auto crafted = std::make_shared<CraftedCart>();
        crafted->initDefaults();
        crafted->setGroupMode(GroupCue::ModeCart);
        crafted->rows = c.rows;
        crafted->columns = c.columns;
        crafted->addCue(testCue(QStringLiteral("A")));
        crafted->cells = {{QStringLiteral("1x1"), crafted->cues().first()}};
        auto back = readBack(crafted);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->cartRows(), c.expectedRows) << c.rows.toString().toStdString();
        EXPECT_EQ(back->cartColumns(), c.expectedColumns) << c.columns.toString().toStdString();
        // The grid walks end: a fill and a lookup answer at once.
        back->fillInCart();
        EXPECT_EQ(back->cueAtRow(1, 1)->name(), QStringLiteral("A"));
    }
}

TEST(CartState, RelinkingPlacesTheCellsAndGivesUnnamedChildrenFreeCells)
{
    auto a = testCue(QStringLiteral("A"));
    auto b = testCue(QStringLiteral("B"));
    auto c = testCue(QStringLiteral("C"));
    auto cart = group(GroupCue::ModeCart, QStringLiteral("Cart"));
    cart->setCuesUniqueIDs(texts({"A", "B", "C"}));
    // "0x0" names no real cell, so C is treated as unplaced and takes the first free one: 1x1
    // belongs to B, which leaves 1x2.
    cart->setCartUniqueIDs({{QStringLiteral("2x3"), QStringLiteral("A")},
                            {QStringLiteral("1x1"), QStringLiteral("B")},
                            {QStringLiteral("0x0"), QStringLiteral("C")}});
    cart->relinkWithObjects({{QStringLiteral("A"), a}, {QStringLiteral("B"), b}, {QStringLiteral("C"), c}});
    EXPECT_EQ(cellOf(*cart, a), QStringLiteral("2x3"));
    EXPECT_EQ(cellOf(*cart, b), QStringLiteral("1x1"));
    EXPECT_EQ(cellOf(*cart, c), QStringLiteral("1x2"));
    // The list order A, B, C gives way to grid order, because A sits in row 2.
    EXPECT_EQ(names(cart->cues()), texts({"B", "C", "A"}));
}

}  // namespace
