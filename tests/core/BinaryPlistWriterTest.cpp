#include "core/OrvBinaryPlistCheck.h"
#include "core/OrvPropertyList.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

QVariant roundTrip(const QVariant& value)
{
    const OrvResult<QByteArray> data = OrvPropertyList::binaryData(value);
    if (!data) {
        ADD_FAILURE() << "not written";
        return {};
    }
    EXPECT_EQ(OrvBinaryPlistCheck::problemWith(*data), QString());
    const OrvResult<QVariant> read = OrvPropertyList::fromData(*data);
    if (!read) {
        ADD_FAILURE() << "not read back";
        return {};
    }
    return *read;
}

QVariantList numbered(int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i) {
        list.append(i);
    }
    return list;
}

}  // namespace

// The widths the format picks change at these sizes: integer bytes, the inline length
// of a marker (15), and the sizes of references and offsets.
TEST(BinaryPlistWriter, ValuesAtEveryWidthBoundaryReadBack)
{
    const struct {
        const char* name;
        QVariant value;
    } cases[] = {
        {"zero", qlonglong{0}},
        {"one byte", qlonglong{255}},
        {"two bytes", qlonglong{256}},
        {"two bytes full", qlonglong{65535}},
        {"four bytes", qlonglong{65536}},
        {"four bytes full", qlonglong{0xFFFFFFFFLL}},
        {"eight bytes", qlonglong{0x100000000LL}},
        {"largest", std::numeric_limits<qlonglong>::max()},
        {"minus one", qlonglong{-1}},
        {"smallest", std::numeric_limits<qlonglong>::min()},
        {"real", -0.125},
        {"false", false},
        {"true", true},
        {"empty text", QString()},
        {"text of 14", QString(14, u'a')},
        {"text of 15", QString(15, u'b')},
        {"text of 300", QString(300, u'c')},
        {"unicode with surrogates", QStringLiteral("\u00e9t\u00e9 \U0001F3AD \u2014 fin")},
        {"unicode of 15 units", QString(15, QChar(0x00e9))},
        {"data of 15", QByteArray(15, '\xff')},
        {"empty data", QByteArray()},
        {"empty list", QVariantList{}},
        {"empty dictionary", QVariantMap{}},
        {"list of 15", numbered(15)},
        {"list past one-byte references", numbered(300)},
        {"list past two-byte references", numbered(70000)},
        {"nested", QVariantMap{{QStringLiteral("\u00e4"), QVariantList{QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}}},
                               {QStringLiteral("k"), QStringLiteral("k")}}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const QVariant read = roundTrip(QVariantList{entry.value, QStringLiteral("after")});
        EXPECT_EQ(read, QVariant(QVariantList{entry.value, QStringLiteral("after")}));
    }
}

TEST(BinaryPlistWriter, EqualValuesAreWrittenOnce)
{
    const QString text(200, u'x');
    QVariantList repeated;
    for (int i = 0; i < 1000; ++i) {
        repeated.append(QVariantMap{{QStringLiteral("label"), text}, {QStringLiteral("number"), 123456789}});
    }
    const OrvResult<QByteArray> data = OrvPropertyList::binaryData(repeated);
    ASSERT_TRUE(data);
    EXPECT_LT(data->size(), 20000);
    EXPECT_EQ(roundTrip(repeated), QVariant(repeated));
}
