#pragma once

#include <QList>
#include <QRandomGenerator>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Helpers on lists that the whole program shares: neighbours, identity tests, mapping,
// shuffling and moving elements. Equality is the element type's operator==; identity
// is the address of the object a shared pointer points at, for lists of shared objects
// whose operator== means "equal value" elsewhere.
//
// Indexes out of range never fault: queries answer none and changes do nothing, as
// each function says.
namespace OrvNSArray {

// The element after the first one equal to the value; none when the value is absent or
// is the last element.
template <typename T>
std::optional<T> objectAfter(const QList<T>& list, const T& value)
{
    const qsizetype index = list.indexOf(value);
    if (index < 0 || index + 1 >= list.size()) {
        return std::nullopt;
    }
    return list.at(index + 1);
}

// The element before the first one equal to the value; none when the value is absent or
// is the first element.
template <typename T>
std::optional<T> objectBefore(const QList<T>& list, const T& value)
{
    const qsizetype index = list.indexOf(value);
    if (index <= 0) {
        return std::nullopt;
    }
    return list.at(index - 1);
}

// The index of the very object (not an equal one), or -1.
template <typename T>
qsizetype indexOfObjectIdenticalTo(const QList<std::shared_ptr<T>>& list, const T* object)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).get() == object) {
            return i;
        }
    }
    return -1;
}

template <typename T>
bool containsObjectIdenticalTo(const QList<std::shared_ptr<T>>& list, const T* object)
{
    return indexOfObjectIdenticalTo(list, object) >= 0;
}

template <typename T>
bool containsObjectIdenticalTo(const QList<std::shared_ptr<T>>& list, const std::shared_ptr<T>& object)
{
    return indexOfObjectIdenticalTo(list, object.get()) >= 0;
}

// A new list of the callback's result for each element, in order.
template <typename T, typename Function>
auto map(const QList<T>& list, Function&& function) -> QList<std::decay_t<std::invoke_result_t<Function&, const T&>>>
{
    QList<std::decay_t<std::invoke_result_t<Function&, const T&>>> result;
    result.reserve(list.size());
    for (const T& element : list) {
        result.append(function(element));
    }
    return result;
}

// Fisher–Yates in place with unbiased draws from the generator. Lists of fewer than two
// elements, or of more than the largest 32-bit count, are left as they are.
template <typename T>
void shuffle(QList<T>& list, QRandomGenerator& generator)
{
    const qsizetype count = list.size();
    if (count < 2 || static_cast<std::uint64_t>(count) > std::numeric_limits<std::uint32_t>::max()) {
        return;
    }
    for (qsizetype i = count - 1; i >= 1; --i) {
        // i + 1 is at most the largest 32-bit count, so the bound fits.
        const auto j = static_cast<qsizetype>(generator.bounded(static_cast<quint32>(i + 1)));
        if (j != i) {
            list.swapItemsAt(i, j);
        }
    }
}

template <typename T>
void shuffle(QList<T>& list)
{
    shuffle(list, *QRandomGenerator::global());
}

// Inserts the other list's elements, in their order, starting at the index. An index
// outside 0...count inserts nothing and answers false.
template <typename T>
bool insertObjectsFromArray(QList<T>& list, const QList<T>& other, qsizetype index)
{
    if (index < 0 || index > list.size()) {
        return false;
    }
    QList<T> copy = other;  // the other list may be this one
    for (qsizetype i = 0; i < copy.size(); ++i) {
        list.insert(index + i, copy.at(i));
    }
    return true;
}

// Appends the other list's elements from the index on; the first ones are skipped. An
// index at or beyond the other list's count appends nothing, as does a negative one.
template <typename T>
void addObjectsFromArray(QList<T>& list, const QList<T>& other, qsizetype fromIndex)
{
    if (fromIndex < 0 || fromIndex >= other.size()) {
        return;
    }
    list.append(other.mid(fromIndex));
}

// Moves the element at `from` into the gap before the element at `to`, both counted
// before the move, as a drop into a list does: moving towards the end leaves it at
// to - 1; a `to` at or beyond the count moves it to the end. The same index, a `from`
// outside the list or a negative `to` changes nothing.
template <typename T>
void moveObjectAt(QList<T>& list, qsizetype from, qsizetype to)
{
    const qsizetype count = list.size();
    if (from == to || from < 0 || from >= count || to < 0) {
        return;
    }
    if (to >= count) {
        list.move(from, count - 1);
    } else if (to > from) {
        list.move(from, to - 1);
    } else {
        list.move(from, to);
    }
}

// moveObjectAt for the first element equal to the value; nothing when it is absent.
template <typename T>
void moveObject(QList<T>& list, const T& value, qsizetype to)
{
    const qsizetype from = list.indexOf(value);
    if (from >= 0) {
        moveObjectAt(list, from, to);
    }
}

// moveObjectAt for the very object; nothing when it is not an element.
template <typename T>
void moveObjectIdenticalTo(QList<std::shared_ptr<T>>& list, const T* object, qsizetype to)
{
    const qsizetype from = indexOfObjectIdenticalTo(list, object);
    if (from >= 0) {
        moveObjectAt(list, from, to);
    }
}

}  // namespace OrvNSArray
