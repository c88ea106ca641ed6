#pragma once

#include "core/OrvArchiveRegistry.h"
#include "core/OrvBinaryPlistReader.h"
#include "core/OrvError.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class OrvKeyedUnarchiver;

// Told by the unarchiver about classes it does not know and objects it has decoded.
class OrvKeyedUnarchiverDelegate {
public:
    virtual ~OrvKeyedUnarchiverDelegate() = default;
    // The class to decode an object archived under a class name this build does not have
    // (the archive's class chain beside it); an empty answer fails the decoding.
    virtual QString cannotDecodeObjectOfClassName(OrvKeyedUnarchiver& unarchiver, const QString& className,
                                                  const QStringList& archivedClasses)
    {
        (void)unarchiver;
        (void)className;
        (void)archivedClasses;
        return {};
    }
    // Sees each decoded object and answers the object to use in its place.
    virtual QVariant didDecodeObject(OrvKeyedUnarchiver& unarchiver, const QVariant& object)
    {
        (void)unarchiver;
        return object;
    }
};

// Reads a keyed archive (see OrvKeyedArchiver). Archives come from files, the pasteboard
// and the network, so everything in them is outside input: a malformed, truncated,
// cyclic, oversized or type-confused archive leaves an error on the unarchiver and
// yields none, never a crash. After the first error every further decode yields none.
//
// With secure coding required (the default), every object must be of one of the classes
// the caller allows (or a subclass of one); the contents of arrays and dictionaries are
// checked against the same set.
class OrvKeyedUnarchiver {
public:
    // The error domain of decoding failures and its codes.
    static QString errorDomain();
    enum ErrorCode { NotAnArchive = 4864, CorruptArchive = 4865, UnexpectedClass = 4866, UnknownClass = 4867 };

    // Archives larger than this are refused before they are parsed.
    static constexpr qsizetype maximumArchiveSize = 512 * 1024 * 1024;
    // Objects nested deeper than this are refused, so no archive can exhaust the stack.
    static constexpr int maximumDepth = 1000;

    // Parses the data; on failure answers none and sets the error.
    static std::optional<OrvKeyedUnarchiver> forReadingFromData(const QByteArray& data, OrvError* error);

    OrvKeyedUnarchiver(OrvKeyedUnarchiver&& other) noexcept = default;
    OrvKeyedUnarchiver& operator=(OrvKeyedUnarchiver&& other) noexcept = default;
    OrvKeyedUnarchiver(const OrvKeyedUnarchiver&) = delete;
    OrvKeyedUnarchiver& operator=(const OrvKeyedUnarchiver&) = delete;
    ~OrvKeyedUnarchiver() = default;

    void setRequiresSecureCoding(bool required) { m_secure = required; }
    bool requiresSecureCoding() const { return m_secure; }
    // Not owned; must outlive the decoding calls.
    void setDelegate(OrvKeyedUnarchiverDelegate* delegate) { m_delegate = delegate; }
    // For this unarchiver only: objects archived as `archivedName` decode as `className`.
    void setClassForClassName(const QString& className, const QString& archivedName);

    // Decoding inside the object being decoded (at the top level: the "$top" dictionary).
    bool containsValueForKey(const QString& key) const;
    QVariant decodeObjectOfClasses(const QSet<QString>& allowed, const QString& key);
    // The one-class sets are made once per class: a large show decodes these many times.
    template <typename T>
    std::optional<T> decodeValueOfClass(const QString& key)
    {
        static const QSet<QString> allowed{orvArchiveClassName<T>()};
        const QVariant value = decodeObjectOfClasses(allowed, key);
        if (!value.isValid() || value.metaType() != QMetaType::fromType<T>()) {
            return std::nullopt;
        }
        return value.value<T>();
    }
    template <typename T>
    std::shared_ptr<T> decodeObjectOfClass(const QString& key)
    {
        static const QSet<QString> allowed{orvArchiveClassName<T>()};
        return orvObjectCast<T>(decodeObjectOfClasses(allowed, key));
    }
    // A string, or a null QString when absent or not a string.
    QString decodeString(const QString& key);
    bool decodeBool(const QString& key);
    std::int32_t decodeInt32(const QString& key);
    std::int64_t decodeInt64(const QString& key);
    double decodeDouble(const QString& key);

    // For classes archived as the dictionary they are (their keys under "NS.keys" and
    // "NS.objects"): the entries of the object being decoded.
    QVariantMap decodeDictionaryContentsOfCurrentObject(const QSet<QString>& allowed);

    // One value of an object as the archive holds it: a number or boolean stored in place,
    // an object, or a list of object references stored in place (the keys and objects of
    // a dictionary).
    struct StoredValue {
        enum Kind { Boolean, Integer, Real, Object, References } kind = Object;
        std::int64_t integer = 0;
        double real = 0;
        QVariant object;  // a QVariantList for References
    };
    // Every value of the object being decoded, in the archive's key order, for a
    // placeholder of a class this build lacks: objects are decoded as whatever class of
    // this build they are (placeholders for the classes it lacks too). Values that are
    // neither numbers nor object references are left out.
    std::vector<std::pair<QString, StoredValue>> decodeAllValuesOfCurrentObject();
    // The class name and class chain the object being decoded was archived under; empty
    // at the top level.
    QString currentArchivedClassName() const { return m_archivedClasses.empty() ? QString() : m_archivedClasses.back().first(); }
    QStringList currentArchivedClassChain() const { return m_archivedClasses.empty() ? QStringList() : m_archivedClasses.back(); }

    // The object under the archive's root key "root".
    QVariant decodeRootObjectOfClasses(const QSet<QString>& allowed) { return decodeObjectOfClasses(allowed, QStringLiteral("root")); }

    bool hasError() const { return m_error.has_value(); }
    const std::optional<OrvError>& error() const { return m_error; }
    // Records a failure; the first one is kept. Class decoders call it for bad content.
    void failWithError(ErrorCode code, const QString& message);

private:
    // An object of the property list, by its number in the file.
    using Node = OrvBinaryPlistReader::Ref;
    OrvKeyedUnarchiver() = default;

    Node currentValue(const QString& key) const;
    QVariant decodeUid(std::uint64_t uid, const QSet<QString>& allowed, const QString& key);
    QVariant decodeNode(std::uint64_t uid, Node node, const QSet<QString>& allowed, const QString& key);
    QVariant decodeBuiltin(const QString& className, Node dict, const QSet<QString>& allowed, const QString& key);
    std::optional<std::uint64_t> uidOf(Node node) const;
    bool decodeDictionaryContents(Node dict, const QSet<QString>& allowed, const QString& key, QVariantMap& map);
    bool checkAllowed(const QString& className, const QSet<QString>& allowed, const QString& key);

    struct Scalar {
        enum Kind { Boolean, Integer, Real } kind = Integer;
        std::int64_t integer = 0;
        double real = 0;
    };
    // The number stored inline under the key; none when absent, after an error, or (with
    // an error) when the value is not a number.
    std::optional<Scalar> scalar(const QString& key);
    // A number stored in place, of any key; none for any other value.
    std::optional<Scalar> scalarOfNode(Node node) const;

    enum class State : std::uint8_t { NotDecoded, Decoding, Decoded };

    // Read in place over the archive's bytes.
    std::optional<OrvBinaryPlistReader> m_plist;
    std::vector<Node> m_objectNodes;
    std::uint64_t m_objectCount = 0;
    std::vector<Node> m_stack;
    // By depth in m_stack: the key index of the dictionary last decoded there.
    mutable std::vector<OrvBinaryPlistReader::KeyIndex> m_keyIndexes;
    // Per object being decoded: its archived class name followed by its archived chain.
    std::vector<QStringList> m_archivedClasses;
    std::vector<State> m_states;
    // By object number, beside m_states: an archive's objects are numbered densely.
    std::vector<QVariant> m_decoded;
    std::vector<QString> m_decodedClass;
    // The class dictionaries read so far, by object number: every cue names one of a few.
    struct ArchivedClass {
        QString name;
        QStringList chain;
        QStringList nameAndChain;
    };
    const ArchivedClass* archivedClassAt(std::uint64_t classUid);
    QHash<std::uint64_t, ArchivedClass> m_archivedClassAt;
    QHash<QString, QString> m_substitutions;
    OrvKeyedUnarchiverDelegate* m_delegate = nullptr;
    std::optional<OrvError> m_error;
    bool m_secure = true;
    int m_depth = 0;
};
