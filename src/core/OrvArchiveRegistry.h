#pragma once

#include <QHash>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// The base of archivable classes that are shared objects (cues, patches, settings
// records): they are held as std::shared_ptr, travel in a QVariant as
// std::shared_ptr<OrvCoding>, and an object referenced twice in one archive is written
// once and read back as one object.
class OrvCoding {
public:
    virtual ~OrvCoding() = default;
    // The name this object is archived under. Answer orvArchiveClassName<MostDerived>(),
    // which registers the class, so that an object can be archived before any reader has
    // asked for its class.
    virtual QString classNameForCoder() const = 0;
    virtual void encodeWithCoder(OrvKeyedArchiver& coder) const = 0;
    // A class without value equality answers true: two of its objects are the same value
    // only when they are the same object, however alike their archives are.
    virtual bool comparesByIdentity() const { return false; }
    // An object that stands for one of a class this build lacks answers the class chain it
    // was archived under (its class name first) and is written under that name; every
    // other object answers none and is written as its registered class.
    virtual QStringList archivedClassChain() const { return {}; }
};
using OrvCodingPtr = std::shared_ptr<OrvCoding>;
Q_DECLARE_METATYPE(OrvCodingPtr)

// One archivable class: the "$classname" it is archived under, its class chain
// ("$classes": itself first, then its superclasses, ending with "NSObject"), and how a
// value of it is written and read.
struct OrvArchiveClass {
    QString name;
    QStringList chain;
    // The QVariant type that holds a value of this class; OrvCodingPtr for shared objects.
    QMetaType valueType;
    std::function<void(const QVariant&, OrvKeyedArchiver&)> encode;
    // Answers an invalid QVariant after recording an error on the unarchiver.
    std::function<QVariant(OrvKeyedUnarchiver&)> decode;
    // When set, the archiver writes the value this answers in place of the object (a class
    // that is archived as the dictionary or list it stands for).
    std::function<QVariant(const QVariant&)> replacementForCoder;
    // The platform's value and collection classes, which the archiver and unarchiver
    // handle themselves.
    bool builtin = false;
};

using OrvArchiveClassPtr = std::shared_ptr<const OrvArchiveClass>;

// The process-wide table of archivable classes. A class registers itself the first time
// its archived name is asked for (orvArchiveClassName<T>()), which every reader does when
// it builds the set of classes it allows, so registration always precedes decoding.
class OrvArchiveRegistry {
public:
    static void registerClass(OrvArchiveClass entry);
    // Archives of earlier versions name some classes differently: every unarchiver reads
    // an object archived as `archivedName` as the class `className`.
    static void registerRenaming(const QString& archivedName, const QString& className);

    // Tests stand for archives of other builds by forgetting a class they wrote.
    static void unregisterClassForTesting(const QString& name);

    // Null when the class is not registered.
    static OrvArchiveClassPtr classNamed(const QString& name);
    static OrvArchiveClassPtr classForValueType(QMetaType type);
    static QString renamedClass(const QString& archivedName);

    // True when the class is one of the allowed ones or a subclass of one.
    static bool isAllowed(const QString& className, const QSet<QString>& allowed);

    template <typename T>
    static QString registerValueClass();
    template <typename T>
    static QString registerObjectClass();
};

// The archived class name of T, registering T on first use.
//
// A value class T (held in a QVariant by value) provides:
//     static QString archiveClassName();
//     static QStringList archiveClassChain();             // optional: [name, ..., "NSObject"]
//     void encodeWithCoder(OrvKeyedArchiver&) const;
//     static std::optional<T> initWithCoder(OrvKeyedUnarchiver&);
//     QVariant replacementObjectForCoder() const;          // optional
// A shared class T derived from OrvCoding provides the same, but
//     static std::shared_ptr<T> initWithCoder(OrvKeyedUnarchiver&);
//     QString classNameForCoder() const override { return orvArchiveClassName<T>(); }
template <typename T>
QString orvArchiveClassName()
{
    static const QString name = [] {
        if constexpr (std::is_base_of_v<OrvCoding, T>) {
            return OrvArchiveRegistry::registerObjectClass<T>();
        } else {
            return OrvArchiveRegistry::registerValueClass<T>();
        }
    }();
    return name;
}

// The set of archived class names of the given classes, for an allow-list.
template <typename... T>
QSet<QString> orvArchiveClasses()
{
    return QSet<QString>{orvArchiveClassName<T>()...};
}

namespace orv_archive_detail {
template <typename T>
QStringList chainOf()
{
    if constexpr (requires { T::archiveClassChain(); }) {
        return T::archiveClassChain();
    } else {
        return QStringList{T::archiveClassName(), QStringLiteral("NSObject")};
    }
}
}  // namespace orv_archive_detail

template <typename T>
QString OrvArchiveRegistry::registerValueClass()
{
    OrvArchiveClass entry;
    entry.name = T::archiveClassName();
    entry.chain = orv_archive_detail::chainOf<T>();
    entry.valueType = QMetaType::fromType<T>();
    entry.encode = [](const QVariant& value, OrvKeyedArchiver& coder) { value.value<T>().encodeWithCoder(coder); };
    entry.decode = [](OrvKeyedUnarchiver& coder) -> QVariant {
        std::optional<T> decoded = T::initWithCoder(coder);
        return decoded ? QVariant::fromValue(*decoded) : QVariant();
    };
    if constexpr (requires(const T& v) { v.replacementObjectForCoder(); }) {
        entry.replacementForCoder = [](const QVariant& value) { return value.value<T>().replacementObjectForCoder(); };
    }
    const QString name = entry.name;
    registerClass(std::move(entry));
    return name;
}

template <typename T>
QString OrvArchiveRegistry::registerObjectClass()
{
    OrvArchiveClass entry;
    entry.name = T::archiveClassName();
    entry.chain = orv_archive_detail::chainOf<T>();
    entry.valueType = QMetaType::fromType<OrvCodingPtr>();
    entry.encode = [](const QVariant& value, OrvKeyedArchiver& coder) {
        if (const OrvCodingPtr object = value.value<OrvCodingPtr>()) {
            object->encodeWithCoder(coder);
        }
    };
    entry.decode = [](OrvKeyedUnarchiver& coder) -> QVariant {
        std::shared_ptr<T> decoded = T::initWithCoder(coder);
        return decoded ? QVariant::fromValue(OrvCodingPtr(std::move(decoded))) : QVariant();
    };
    const QString name = entry.name;
    registerClass(std::move(entry));
    return name;
}

// The shared object of class T held in a decoded value, or null.
template <typename T>
std::shared_ptr<T> orvObjectCast(const QVariant& value)
{
    if (value.metaType() != QMetaType::fromType<OrvCodingPtr>()) {
        return nullptr;
    }
    return std::dynamic_pointer_cast<T>(value.value<OrvCodingPtr>());
}
