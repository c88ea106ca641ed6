#pragma once

#include <QArrayDataPointer>
#include <QVariant>
#include <QVariantList>

#include <type_traits>

// The storage of a decoded message's argument list, which QList keeps to itself. A decode
// writes its arguments straight into it, and ends them without a call into Qt for each
// one that owns nothing: most of them, and those calls were an eighth of a decode.
namespace OrvOSCArgumentStorage {

using Storage = QArrayDataPointer<QVariant>;

// A QList is a standard-layout class whose one member is its storage, so the two share an
// address and one is reached from the other. Fails to build if a Qt release changes that.
static_assert(std::is_standard_layout_v<QVariantList> && sizeof(QVariantList) == sizeof(Storage));
inline Storage& of(QVariantList& list) { return *reinterpret_cast<Storage*>(&list); }

// Whether destroying the value would do nothing, as Qt finds it: held in place, and of a
// type without a destructor or a text that does not own its characters (a kept decoded
// text, a literal).
inline bool destroysToNothing(const QVariant& value)
{
    const QVariant::Private& d = value.data_ptr();
    if (d.is_shared) {
        return false;
    }
    const QtPrivate::QMetaTypeInterface* const type = d.typeInterface();
    if (type == nullptr || type->dtor == nullptr) {
        return true;
    }
    return type == QMetaType::fromType<QString>().iface() && !d.get<QString>().data_ptr().isMutable();
}

// Ends `count` arguments, calling only the destructors that do something.
inline void endArguments(QVariant* values, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i) {
        if (!destroysToNothing(values[i])) {
            values[i].~QVariant();
        }
    }
}

// Empties a list, destroying only the arguments whose end does something, when it is the
// one holder of its storage; a shared list is left to its other holders. The list frees
// its storage, now empty, when it ends.
inline void releaseArguments(QVariantList& list)
{
    Storage& storage = of(list);
    if (storage.isShared()) {
        return;
    }
    endArguments(storage.data(), storage.size);
    storage.size = 0;
}

}  // namespace OrvOSCArgumentStorage
