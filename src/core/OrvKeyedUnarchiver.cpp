/*
 * Reads a keyed archive back into QVariants and objects of registered classes. forReadingFromData
 * checks the outer structure and lists the nodes of "$objects"; decode calls then look a key up in
 * the dictionary on top of m_stack and follow its reference through decodeUid, which decodes an
 * object on first use and keeps the result. decodeNode finds the class and hands over to a
 * built-in decoder or to the class's own decode function, which calls back in with its dictionary
 * on the stack. The first error is kept and makes later decode calls return empty values, so
 * callers must check for it at the end.
 */
#include "core/OrvKeyedUnarchiver.h"

#include "core/OrvBinaryPlistCheck.h"
#include "core/OrvNull.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUuid>

#include <cmath>
#include <limits>
#include <string_view>

namespace {

// The 11323 days from 1970-01-01 to 2001-01-01 in seconds. It has to equal the archiver's
// constant, or dates would shift on each save and load.
constexpr double referenceDateOffset = 978307200.0;

using Kind = OrvBinaryPlistReader::Kind;
constexpr OrvBinaryPlistReader::Ref none = OrvBinaryPlistReader::none;

// The value of a boolean, integer, real, text or data object; none for any other object.
std::optional<QVariant> scalarValue(const OrvBinaryPlistReader& plist, OrvBinaryPlistReader::Ref object)
{
    switch (plist.kind(object)) {
    case Kind::Boolean:
        return QVariant(plist.boolean(object));
    case Kind::Integer:
        // The bits are taken as signed, so negative numbers come back as such. The resulting
        // LongLong type is what decodeDictionaryContents tests for when a key is a number.
        return QVariant(static_cast<qlonglong>(plist.integer(object)));
    case Kind::Real:
        return QVariant(plist.real(object));
    case Kind::Text:
        return QVariant(plist.text(object));
    case Kind::Data:
        return QVariant(plist.data(object));
    default:
        return std::nullopt;
    }
}

QDateTime dateFromReferenceSeconds(double seconds)
{
    // At 1e15 seconds the product with 1000 is about 1e18, still below the 9.2e18 that a qint64
    // holds, so the rounding below cannot overflow. The null date returned here is reported as
    // corrupt by the caller.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) {
        return {};
    }
    // 1.5 seconds after the reference date becomes 978307201500 milliseconds since 1970.
    const double msecs = (seconds + referenceDateOffset) * 1000.0;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(msecs)), QTimeZone::utc());
}

// The platform's value and collection classes with their class chains; the unarchiver
// decodes them itself.
void registerBuiltinClasses()
{
    // A local static runs its initialiser once, even with several threads, so opening many
    // archives registers the classes a single time.
    static const bool done = [] {
        const QString object = QStringLiteral("NSObject");
        const QList<QStringList> chains = {
            {QStringLiteral("NSString"), object},
            {QStringLiteral("NSMutableString"), QStringLiteral("NSString"), object},
            {QStringLiteral("NSNumber"), QStringLiteral("NSValue"), object},
            {QStringLiteral("NSData"), object},
            {QStringLiteral("NSMutableData"), QStringLiteral("NSData"), object},
            {QStringLiteral("NSDate"), object},
            {QStringLiteral("NSArray"), object},
            {QStringLiteral("NSMutableArray"), QStringLiteral("NSArray"), object},
            {QStringLiteral("NSSet"), object},
            {QStringLiteral("NSMutableSet"), QStringLiteral("NSSet"), object},
            {QStringLiteral("NSOrderedSet"), object},
            {QStringLiteral("NSMutableOrderedSet"), QStringLiteral("NSOrderedSet"), object},
            {QStringLiteral("NSDictionary"), object},
            {QStringLiteral("NSMutableDictionary"), QStringLiteral("NSDictionary"), object},
            {QStringLiteral("NSNull"), object},
            {QStringLiteral("NSUUID"), object},
        };
        for (const QStringList& chain : chains) {
            OrvArchiveClass entry;
            entry.name = chain.first();
            entry.chain = chain;
            // Sends decodeNode to decodeBuiltin instead of the entry's decode function, and makes
            // a reference cycle through such an object an error in decodeUid.
            entry.builtin = true;
            OrvArchiveRegistry::registerClass(std::move(entry));
        }
        return true;
    }();
    (void)done;
}

// True for the class itself as well as for its descendants, since the registered chain begins with
// the class's own name. A name that is not registered gives false.
bool chainHas(const QString& className, const char* ancestor)
{
    const OrvArchiveClassPtr entry = OrvArchiveRegistry::classNamed(className);
    return entry && entry->chain.contains(QLatin1String(ancestor));
}

}  // namespace

QString OrvKeyedUnarchiver::errorDomain() { return QStringLiteral("OrvKeyedUnarchiverErrorDomain"); }

// Checks run from the outside in: size, property list, nesting, then the archive's own keys. An
// unarchiver is made just when they have all passed, so the other methods can count on a reader
// and a "$top" dictionary.
std::optional<OrvKeyedUnarchiver> OrvKeyedUnarchiver::forReadingFromData(const QByteArray& data, OrvError* error)
{
    registerBuiltinClasses();
    auto fail = [error](const QString& message) -> std::optional<OrvKeyedUnarchiver> {
        if (error != nullptr) {
            *error = OrvError(errorDomain(), NotAnArchive, message);
        }
        return std::nullopt;
    };
    // Tested before parsing, so an oversized file costs no parsing work.
    if (data.size() > maximumArchiveSize) {
        return fail(QStringLiteral("The archive of %1 bytes is larger than the largest archive read (%2 bytes).")
                        .arg(data.size())
                        .arg(maximumArchiveSize));
    }
    QString problem;
    std::optional<OrvBinaryPlistReader> plist = OrvBinaryPlistReader::fromData(data, &problem);
    if (plist) {
        // Parsing alone does not limit how deep or how widely shared the tree is. This check does,
        // and it reports through the same text as the parser, so one test covers both.
        problem = plist->structureProblem(OrvBinaryPlistCheck::maximumDepth, OrvBinaryPlistCheck::maximumExpandedObjects);
    }
    if (!problem.isEmpty()) {
        return fail(QStringLiteral("The data is not a keyed archive: %1.").arg(problem));
    }
    auto structureFail = [&](const QString& message) { return fail(QStringLiteral("The data is not a keyed archive: %1.").arg(message)); };
    const Node root = plist->top();
    if (plist->kind(root) != Kind::Dictionary) {
        return structureFail(QStringLiteral("its top level is not a dictionary"));
    }
    const Node archiver = plist->value(root, "$archiver");
    // A missing "$archiver" is accepted, and so is a missing "$version" below; a value that is
    // there must be the expected one.
    if (archiver != none && (plist->kind(archiver) != Kind::Text || plist->text(archiver) != QLatin1String("NSKeyedArchiver"))) {
        return structureFail(QStringLiteral("it was written by an unknown archiver"));
    }
    const Node version = plist->value(root, "$version");
    if (version != none && (plist->kind(version) != Kind::Integer || plist->integer(version) != 100000)) {
        return structureFail(QStringLiteral("its version is not 100000"));
    }
    const Node objects = plist->value(root, "$objects");
    const Node top = plist->value(root, "$top");
    if (plist->kind(objects) != Kind::Array) {
        return structureFail(QStringLiteral("\"$objects\" is missing or not an array"));
    }
    if (plist->kind(top) != Kind::Dictionary) {
        return structureFail(QStringLiteral("\"$top\" is missing or not a dictionary"));
    }
    OrvKeyedUnarchiver unarchiver;
    const std::uint32_t objectCount = plist->count(objects);
    // References are indexes into this list. The vectors sized below run parallel to it, so one
    // bounds check against m_objectCount covers them all.
    unarchiver.m_objectNodes.reserve(objectCount);
    for (std::uint32_t i = 0; i < objectCount; ++i) {
        unarchiver.m_objectNodes.push_back(plist->item(objects, i));
    }
    // The counts and nodes above were read through the local reader; after the move, nodes are
    // looked up through m_plist.
    unarchiver.m_plist = std::move(plist);
    unarchiver.m_objectCount = unarchiver.m_objectNodes.size();
    unarchiver.m_states.assign(unarchiver.m_objectCount, State::NotDecoded);
    unarchiver.m_decoded.resize(unarchiver.m_objectCount);
    unarchiver.m_decodedClass.resize(unarchiver.m_objectCount);
    // "$top" is the first current dictionary, so decoding the key "root" starts at the archive's
    // root object.
    unarchiver.m_stack.push_back(top);
    return unarchiver;
}

// Takes effect for objects decoded from now on, as finished ones are kept. It wins over the
// registry's renamed classes in decodeNode.
void OrvKeyedUnarchiver::setClassForClassName(const QString& className, const QString& archivedName)
{
    m_substitutions.insert(archivedName, className);
}

// Keeps the first error, which is nearest to the cause; failures that follow from it do not
// overwrite it.
void OrvKeyedUnarchiver::failWithError(ErrorCode code, const QString& message)
{
    if (!m_error) {
        m_error = OrvError(errorDomain(), code, message);
    }
}

// The node under a key of the current dictionary, or none. Short ASCII keys go through a hashed
// index, others through a direct search.
OrvKeyedUnarchiver::Node OrvKeyedUnarchiver::currentValue(const QString& key) const
{
    if (m_stack.empty()) {
        return none;
    }
    // A zero unit ends a key, as it ends the C strings keys were looked up by before.
    const QChar* units = key.constData();
    // Counts the units up to the first zero, so "name" followed by a zero and more text is looked
    // up as "name".
    qsizetype length = 0;
    bool ascii = true;
    for (; length < key.size() && units[length].unicode() != 0; ++length) {
        ascii = ascii && units[length].unicode() < 0x80;
    }
    // Keys are short ASCII names, compared with the file's bytes without a copy.
    char bytes[64];
    // Keys of up to 63 characters fit in the buffer; longer ones and those with non-ASCII units
    // fall through to the search at the end.
    if (ascii && length < static_cast<qsizetype>(sizeof bytes)) {
        for (qsizetype i = 0; i < length; ++i) {
            bytes[i] = static_cast<char>(units[i].unicode());
        }
        // A cue's dictionary is asked for each of its many keys: its keys are hashed once.
        const std::size_t depth = m_stack.size() - 1;
        // One index for each level of the stack: when a nested object is done, its owner's index
        // is still there at the lower level and need not be built again.
        if (m_keyIndexes.size() <= depth) {
            m_keyIndexes.resize(depth + 1);
        }
        OrvBinaryPlistReader::KeyIndex& index = m_keyIndexes[depth];
        // The level may last have served another object, so the index is used just when it belongs
        // to the dictionary that is current now.
        if (index.dictionary() != m_stack.back()) {
            index.build(*m_plist, m_stack.back());
        }
        return index.value(*m_plist, std::string_view(bytes, static_cast<std::size_t>(length)));
    }
    return m_plist->value(m_stack.back(), QStringView(units, length));
}

// Reads a class dictionary once for each index and keeps it. The pointer leads into the hash and
// may be left dangling by a later insert, so callers should copy what they need. Null means the
// index is out of range or the dictionary has no class name, and that outcome is not kept.
const OrvKeyedUnarchiver::ArchivedClass* OrvKeyedUnarchiver::archivedClassAt(std::uint64_t classUid)
{
    const auto known = m_archivedClassAt.constFind(classUid);
    if (known != m_archivedClassAt.constEnd()) {
        return &*known;
    }
    const Node classDict = classUid < m_objectCount ? m_objectNodes[classUid] : none;
    const Node classNameNode = m_plist->kind(classDict) == Kind::Dictionary ? m_plist->value(classDict, "$classname") : none;
    if (m_plist->kind(classNameNode) != Kind::Text) {
        return nullptr;
    }
    ArchivedClass archived;
    archived.name = m_plist->text(classNameNode);
    const Node classes = m_plist->value(classDict, "$classes");
    for (std::uint32_t i = 0; i < m_plist->count(classes); ++i) {
        const Node name = m_plist->item(classes, i);
        // Chain entries that are not texts are skipped rather than refused; the class name alone
        // is required.
        if (m_plist->kind(name) == Kind::Text) {
            archived.chain.append(m_plist->text(name));
        }
    }
    archived.nameAndChain = QStringList{archived.name} + archived.chain;
    return &*m_archivedClassAt.insert(classUid, std::move(archived));
}

// A key that holds the nil reference counts as present, although decoding it gives an invalid
// QVariant.
bool OrvKeyedUnarchiver::containsValueForKey(const QString& key) const { return currentValue(key) != none; }

std::optional<std::uint64_t> OrvKeyedUnarchiver::uidOf(Node node) const
{
    if (m_plist->kind(node) != Kind::Uid) {
        return std::nullopt;
    }
    return m_plist->uid(node);
}

// Lets everything through unless secure decoding is on. A refusal sets the error, so decoding
// stops there.
bool OrvKeyedUnarchiver::checkAllowed(const QString& className, const QSet<QString>& allowed, const QString& key)
{
    if (!m_secure || OrvArchiveRegistry::isAllowed(className, allowed)) {
        return true;
    }
    QStringList names(allowed.begin(), allowed.end());
    // A set has no fixed order; sorting keeps the message the same from run to run.
    names.sort();
    failWithError(UnexpectedClass, QStringLiteral("value for key '%1' was of unexpected class '%2'. Allowed classes are '%3'.")
                                       .arg(key, className, names.join(QStringLiteral(", "))));
    return false;
}

// A missing key gives an invalid QVariant and no error, so optional keys need no test beforehand.
// A value stored in place, such as a plain number, is an error here, since objects are held by
// reference.
QVariant OrvKeyedUnarchiver::decodeObjectOfClasses(const QSet<QString>& allowed, const QString& key)
{
    if (m_error) {
        return {};
    }
    const Node node = currentValue(key);
    if (node == none) {
        return {};
    }
    const std::optional<std::uint64_t> uid = uidOf(node);
    if (!uid) {
        failWithError(CorruptArchive, QStringLiteral("value for key '%1' is not an object reference").arg(key));
        return {};
    }
    return decodeUid(*uid, allowed, key);
}

// Moves an object from NotDecoded through Decoding to Decoded, so that a thing referenced many
// times is decoded once and shared by its users. The invalid QVariant it returns can mean nil, a
// back reference or a failure; m_error tells a failure from the others.
QVariant OrvKeyedUnarchiver::decodeUid(std::uint64_t uid, const QSet<QString>& allowed, const QString& key)
{
    if (m_error || uid == 0) {
        return {};
    }
    if (uid >= m_objectCount) {
        failWithError(CorruptArchive, QStringLiteral("value for key '%1' refers to object %2 of %3").arg(key).arg(uid).arg(m_objectCount));
        return {};
    }
    switch (m_states[uid]) {
    case State::Decoded:
        // The class is checked again for a kept value, because this reference may allow other
        // classes than the one that caused the decoding.
        return checkAllowed(m_decodedClass[uid], allowed, key) ? m_decoded[uid] : QVariant();
    case State::Decoding: {
        // Shared objects may point back at an object that holds them (a cue at its group);
        // such a back reference reads as none, as the owner is found by its ID anyway. A
        // value that contains itself is a corrupt archive.
        const OrvArchiveClassPtr entry = OrvArchiveRegistry::classNamed(m_decodedClass[uid]);
        if (entry && !entry->builtin && entry->valueType == QMetaType::fromType<OrvCodingPtr>()) {
            return {};
        }
        failWithError(CorruptArchive, QStringLiteral("value for key '%1' refers to an object that contains itself").arg(key));
        return {};
    }
    case State::NotDecoded:
        break;
    }
    // Recursion uses the program's stack, so the nesting is limited while objects are followed
    // through their references.
    if (m_depth >= maximumDepth) {
        failWithError(CorruptArchive, QStringLiteral("objects are nested more than %1 deep").arg(maximumDepth));
        return {};
    }
    // Set before the contents are read: a reference met on the way that leads back here then lands
    // in the Decoding case instead of recursing.
    m_states[uid] = State::Decoding;
    ++m_depth;
    QVariant value = decodeNode(uid, m_objectNodes[uid], allowed, key);
    --m_depth;
    if (m_error) {
        m_states[uid] = State::NotDecoded;
        return {};
    }
    if (m_delegate != nullptr) {
        // The delegate may swap the value, and the swapped one is kept and given to later
        // references. The recorded class stays that of the archived object, so later class checks
        // go by it.
        value = m_delegate->didDecodeObject(*this, value);
    }
    m_states[uid] = State::Decoded;
    m_decoded[uid] = value;
    return value;
}

// Decodes one entry of "$objects". Plain values are returned as they are; a dictionary is taken as
// an object whose class must be found and allowed before its contents are touched.
QVariant OrvKeyedUnarchiver::decodeNode(std::uint64_t uid, Node node, const QSet<QString>& allowed, const QString& key)
{
    const Node item = node;
    // Records the class before the contents are decoded, since the Decoding case in decodeUid
    // reads it to tell shared objects from values.
    auto remember = [&](const QString& className) {
        m_decodedClass[uid] = className;
        return checkAllowed(className, allowed, key);
    };
    const Kind kind = m_plist->kind(item);
    if (kind != Kind::Dictionary) {
        const std::optional<QVariant> scalar = scalarValue(*m_plist, item);
        if (!scalar) {
            failWithError(CorruptArchive, QStringLiteral("object %1 for key '%2' is of a kind that archives do not hold").arg(uid).arg(key));
            return {};
        }
        // Plain values have no "$class", so they are given a class name for the check; booleans,
        // integers and reals all count as NSNumber.
        const QString className = kind == Kind::Text ? QStringLiteral("NSString")
                                  : kind == Kind::Data ? QStringLiteral("NSData")
                                                       : QStringLiteral("NSNumber");
        return remember(className) ? *scalar : QVariant();
    }

    // An object of a class: "$class" names the class dictionary.
    const std::optional<std::uint64_t> classUid = uidOf(m_plist->value(item, "$class"));
    const ArchivedClass* known = classUid ? archivedClassAt(*classUid) : nullptr;
    if (known == nullptr) {
        failWithError(CorruptArchive, QStringLiteral("object %1 for key '%2' has no valid class").arg(uid).arg(key));
        return {};
    }
    // A copy of shared texts: the table may grow while the delegate looks at the class.
    const ArchivedClass archivedClass = *known;
    const QString& archivedName = archivedClass.name;
    const QStringList& archivedChain = archivedClass.chain;

    // An archived name is replaced by the caller's substitution if there is one, else by the
    // registry's rename. The delegate is asked below if the result is still not registered.
    QString className = m_substitutions.value(archivedName, OrvArchiveRegistry::renamedClass(archivedName));
    OrvArchiveClassPtr entry = OrvArchiveRegistry::classNamed(className);
    if (!entry && m_delegate != nullptr) {
        className = m_delegate->cannotDecodeObjectOfClassName(*this, archivedName, archivedChain);
        // The delegate can raise an error of its own, which then stands in place of the general
        // one below.
        if (m_error) {
            return {};
        }
        entry = className.isEmpty() ? nullptr : OrvArchiveRegistry::classNamed(className);
    }
    if (!entry) {
        failWithError(UnknownClass, QStringLiteral("cannot decode object of class (%1) for key (%2); the class may be defined in "
                                                   "source code or a library that is not linked")
                                        .arg(archivedName, key));
        return {};
    }
    // The check uses the registered name, after renames and substitutions, and not the name in the
    // archive.
    if (!remember(entry->name)) {
        return {};
    }

    // Makes this dictionary current, so that the class's decode function reads its own keys. Both
    // stacks grow and shrink together, and there is no return between here and the pops.
    m_stack.push_back(item);
    m_archivedClasses.push_back(archivedClass.nameAndChain);
    QVariant value;
    if (entry->builtin) {
        value = decodeBuiltin(entry->name, item, allowed, key);
    } else if (entry->decode) {
        value = entry->decode(*this);
        // An invalid result counts as a failure. The error is set here just when the decode
        // function has not already set one with more detail.
        if (!value.isValid() && !m_error) {
            failWithError(CorruptArchive, QStringLiteral("object of class (%1) for key (%2) could not be decoded").arg(entry->name, key));
        }
    }
    m_archivedClasses.pop_back();
    m_stack.pop_back();
    return value;
}

// Branches on the class chain rather than the exact name, so mutable variants take the same path
// as their base class: NSMutableArray is read as NSArray.
QVariant OrvKeyedUnarchiver::decodeBuiltin(const QString& className, Node dict, const QSet<QString>& allowed, const QString& key)
{
    const Node item = dict;
    auto member = [this, item](const char* name, Kind kind) -> Node {
        const Node value = m_plist->value(item, name);
        // A value of the wrong kind is treated like a missing one, so callers have a single case
        // to handle.
        return m_plist->kind(value) == kind ? value : none;
    };
    // Returns an invalid QVariant, so that a branch can report the problem and return in one
    // expression.
    auto corrupt = [&](const QString& what) {
        failWithError(CorruptArchive, QStringLiteral("%1 for key '%2' is malformed: %3").arg(className, key, what));
        return QVariant();
    };
    // The elements of a collection: object references, decoded against the same classes.
    auto elements = [&](Node array, const QSet<QString>& elementClasses, const QString& what) -> std::optional<QVariantList> {
        QVariantList result;
        const std::uint32_t count = m_plist->count(array);
        result.reserve(static_cast<qsizetype>(count));
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::optional<std::uint64_t> uid = uidOf(m_plist->item(array, i));
            if (!uid) {
                corrupt(QStringLiteral("%1 %2 is not an object reference").arg(what).arg(i));
                return std::nullopt;
            }
            // A nil element stays in the list as an invalid QVariant, which keeps the positions of
            // the elements after it.
            result.append(decodeUid(*uid, elementClasses, key));
            if (m_error) {
                return std::nullopt;
            }
        }
        return result;
    };

    // Strings and data that are stored bare have been dealt with in decodeNode; these two branches
    // read the form wrapped in an object with a class.
    if (chainHas(className, "NSString")) {
        const Node text = member("NS.string", Kind::Text);
        return text != none ? QVariant(m_plist->text(text)) : corrupt(QStringLiteral("no \"NS.string\""));
    }
    if (chainHas(className, "NSData")) {
        const Node data = member("NS.data", Kind::Data);
        return data != none ? QVariant(m_plist->data(data)) : corrupt(QStringLiteral("no \"NS.data\""));
    }
    if (chainHas(className, "NSDate")) {
        double seconds = 0;
        if (const Node real = member("NS.time", Kind::Real); real != none) {
            seconds = m_plist->real(real);
        } else if (const Node integer = member("NS.time", Kind::Integer); integer != none) {
            // The time may be stored as a whole number. Read as signed, -86400 gives 2000-12-31,
            // one day before the reference date.
            seconds = static_cast<double>(static_cast<qint64>(m_plist->integer(integer)));
        } else {
            return corrupt(QStringLiteral("no \"NS.time\""));
        }
        const QDateTime date = dateFromReferenceSeconds(seconds);
        return date.isValid() ? QVariant(date) : corrupt(QStringLiteral("the time is out of range"));
    }
    if (chainHas(className, "NSNull")) {
        return OrvNull::value();
    }
    if (chainHas(className, "NSUUID")) {
        const Node bytes = member("NS.uuidbytes", Kind::Data);
        const QByteArray data = bytes != none ? m_plist->data(bytes) : QByteArray();
        // A missing member leaves the data empty, so it fails the same length test as a wrong one.
        return data.size() == 16 ? QVariant(QUuid::fromRfc4122(data)) : corrupt(QStringLiteral("\"NS.uuidbytes\" is not 16 bytes"));
    }
    // Sets and ordered sets come out as plain lists in file order; a caller that needs them unique
    // must see to it.
    if (chainHas(className, "NSArray") || chainHas(className, "NSSet") || chainHas(className, "NSOrderedSet")) {
        const Node objects = m_plist->value(item, "NS.objects");
        if (objects == none) {
            // Without "NS.objects" the collection is empty, which is not an error.
            return QVariantList();
        }
        if (m_plist->kind(objects) != Kind::Array) {
            return corrupt(QStringLiteral("\"NS.objects\" is not an array"));
        }
        // Elements are checked against the same classes as the collection, so the caller must
        // allow both, for instance NSArray and NSString for a list of texts.
        const std::optional<QVariantList> list = elements(objects, allowed, QStringLiteral("element"));
        return list ? QVariant(*list) : QVariant();
    }
    if (chainHas(className, "NSDictionary")) {
        QVariantMap map;
        if (!decodeDictionaryContents(item, allowed, key, map)) {
            return {};
        }
        return map;
    }
    return corrupt(QStringLiteral("the class has no decoder"));
}

// Fills `map` entry by entry and returns false with the error set on failure; the map may then
// hold the entries read so far.
bool OrvKeyedUnarchiver::decodeDictionaryContents(Node dict, const QSet<QString>& allowed, const QString& key, QVariantMap& map)
{
    const Node keys = m_plist->value(dict, "NS.keys");
    const Node objects = m_plist->value(dict, "NS.objects");
    // Both arrays missing means an empty dictionary. If just one is missing, the next test reports
    // it.
    if (keys == none && objects == none) {
        return true;
    }
    if (m_plist->kind(keys) != Kind::Array || m_plist->kind(objects) != Kind::Array || m_plist->count(keys) != m_plist->count(objects)) {
        failWithError(CorruptArchive, QStringLiteral("dictionary for key '%1' is malformed: its keys and objects do not pair up").arg(key));
        return false;
    }
    // Keys of this system's dictionaries are texts, whatever else the reader allows;
    // dictionaries keyed by numbers (files of other builds have them) are read with the
    // numbers as their decimal texts.
    QSet<QString> keyClasses = allowed;
    keyClasses.insert(QStringLiteral("NSString"));
    keyClasses.insert(QStringLiteral("NSNumber"));
    for (std::uint32_t i = 0; i < m_plist->count(keys); ++i) {
        const std::optional<std::uint64_t> keyUid = uidOf(m_plist->item(keys, i));
        const std::optional<std::uint64_t> valueUid = uidOf(m_plist->item(objects, i));
        if (!keyUid || !valueUid) {
            failWithError(CorruptArchive, QStringLiteral("dictionary for key '%1' is malformed: entry %2 is not an object reference").arg(key).arg(i));
            return false;
        }
        // Decoded with the widened set, while the value below is held to the caller's own classes.
        const QVariant entryKey = decodeUid(*keyUid, keyClasses, key);
        if (m_error) {
            return false;
        }
        QString keyText;
        // An integer key 3 becomes the text "3". Real, boolean and nil keys end in the default
        // case, although the class check lets NSNumber through.
        switch (entryKey.metaType().id()) {
        case QMetaType::QString:
            keyText = entryKey.toString();
            break;
        case QMetaType::LongLong:
            keyText = QString::number(entryKey.toLongLong());
            break;
        default:
            failWithError(CorruptArchive, QStringLiteral("dictionary for key '%1' has a key that is neither a string nor an integer").arg(key));
            return false;
        }
        const QVariant entryValue = decodeUid(*valueUid, allowed, key);
        if (m_error) {
            return false;
        }
        // If two keys give the same text, such as the integer 3 and the string "3", the later
        // entry replaces the earlier one.
        map.insert(keyText, entryValue);
    }
    return true;
}

// For decode functions of classes that store their contents the way a dictionary does. The key
// passed on serves just for error messages. The map can be incomplete after a failure, so the
// error has to be checked.
QVariantMap OrvKeyedUnarchiver::decodeDictionaryContentsOfCurrentObject(const QSet<QString>& allowed)
{
    QVariantMap map;
    if (m_error || m_stack.empty()) {
        return map;
    }
    decodeDictionaryContents(m_stack.back(), allowed, QStringLiteral("NS.objects"), map);
    return map;
}

// Lists the members of the object being decoded with their kinds, for a class that has to carry
// keys it does not know. Members in a form it cannot represent, such as texts stored in place, are
// left out without an error.
std::vector<std::pair<QString, OrvKeyedUnarchiver::StoredValue>> OrvKeyedUnarchiver::decodeAllValuesOfCurrentObject()
{
    std::vector<std::pair<QString, StoredValue>> values;
    // With one entry on the stack just "$top" is current, so there is no object to list.
    if (m_error || m_stack.size() < 2) {
        return values;
    }
    // Every class of this build ends its chain with the root class.
    static const QSet<QString> anyClass{QStringLiteral("NSObject")};
    const Node dict = m_stack.back();
    for (std::uint32_t entry = 0; entry < m_plist->count(dict); ++entry) {
        const QString key = m_plist->text(m_plist->keyAt(dict, entry));
        if (key == QLatin1String("$class")) {
            continue;
        }
        const Node item = m_plist->valueAt(dict, entry);
        StoredValue value;
        // Numbers stored in place are handled first and keep their kind, so that a boolean is not
        // confused with the integer 1.
        if (const std::optional<Scalar> number = scalarOfNode(item)) {
            value.kind = number->kind == Scalar::Boolean ? StoredValue::Boolean
                         : number->kind == Scalar::Integer ? StoredValue::Integer
                                                           : StoredValue::Real;
            value.integer = number->integer;
            value.real = number->real;
            values.emplace_back(key, std::move(value));
            continue;
        }
        switch (m_plist->kind(item)) {
        case Kind::Uid:
            value.object = decodeUid(m_plist->uid(item), anyClass, key);
            break;
        case Kind::Array: {
            QVariantList objects;
            bool references = true;
            for (std::uint32_t i = 0; i < m_plist->count(item); ++i) {
                const std::optional<std::uint64_t> uid = uidOf(m_plist->item(item, i));
                // A single element that is not a reference causes the whole array to be left out;
                // a partial list would look complete. An empty array does count as a list of
                // references.
                if (!uid) {
                    references = false;
                    break;
                }
                objects.append(decodeUid(*uid, anyClass, key));
            }
            if (!references) {
                continue;
            }
            value.kind = StoredValue::References;
            value.object = objects;
            break;
        }
        default:
            continue;
        }
        // Values gathered before the error are dropped, so the caller does not get a part that
        // seems whole.
        if (m_error) {
            return {};
        }
        values.emplace_back(key, std::move(value));
    }
    return values;
}

// A missing key, nil and an error all give a null string. Without secure decoding an object of
// another type does too, with no error set.
QString OrvKeyedUnarchiver::decodeString(const QString& key)
{
    static const QSet<QString> texts{QStringLiteral("NSString")};
    const QVariant value = decodeObjectOfClasses(texts, key);
    return value.metaType() == QMetaType::fromType<QString>() ? value.toString() : QString();
}

// Keeps the stored kind next to the value, because the public decoders differ in which kinds they
// accept. A boolean goes into the integer field as 1 or 0, which lets decodeBool and decodeInt64
// treat it like an integer.
std::optional<OrvKeyedUnarchiver::Scalar> OrvKeyedUnarchiver::scalarOfNode(Node node) const
{
    Scalar value;
    switch (m_plist->kind(node)) {
    case Kind::Boolean:
        value.kind = Scalar::Boolean;
        value.integer = m_plist->boolean(node) ? 1 : 0;
        return value;
    case Kind::Integer:
        value.kind = Scalar::Integer;
        value.integer = static_cast<std::int64_t>(m_plist->integer(node));
        return value;
    case Kind::Real:
        value.kind = Scalar::Real;
        value.real = m_plist->real(node);
        return value;
    default:
        return std::nullopt;
    }
}

// Shared first step of the number decoders. A missing key gives nothing and no error, so they
// return false or 0; a value that is not a number gives nothing and sets the error.
std::optional<OrvKeyedUnarchiver::Scalar> OrvKeyedUnarchiver::scalar(const QString& key)
{
    if (m_error) {
        return std::nullopt;
    }
    const Node node = currentValue(key);
    if (node == none) {
        return std::nullopt;
    }
    std::optional<Scalar> value = scalarOfNode(node);
    if (!value) {
        failWithError(CorruptArchive, QStringLiteral("value for key '%1' is not a number").arg(key));
    }
    return value;
}

bool OrvKeyedUnarchiver::decodeBool(const QString& key)
{
    const std::optional<Scalar> value = scalar(key);
    if (!value) {
        return false;
    }
    // Integers are accepted, with any value but 0 as true. A real is refused, even 0.0 or 1.0.
    if (value->kind == Scalar::Real) {
        failWithError(CorruptArchive, QStringLiteral("value for key '%1' is not a boolean").arg(key));
        return false;
    }
    return value->integer != 0;
}

std::int64_t OrvKeyedUnarchiver::decodeInt64(const QString& key)
{
    const std::optional<Scalar> value = scalar(key);
    if (!value) {
        return 0;
    }
    if (value->kind != Scalar::Real) {
        return value->integer;
    }
    // 2^63 is the first double past the range; NaN fails both tests.
    if (value->real >= -9223372036854775808.0 && value->real < 9223372036854775808.0) {
        // The fraction is cut off towards zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<std::int64_t>(value->real);
    }
    failWithError(CorruptArchive, QStringLiteral("value for key '%1' is out of the range of a 64-bit integer").arg(key));
    return 0;
}

// Goes through decodeInt64, so it accepts the same kinds, and then tests the range: 3000000000
// sets the error and returns 0 instead of wrapping to a negative number.
std::int32_t OrvKeyedUnarchiver::decodeInt32(const QString& key)
{
    const std::int64_t value = decodeInt64(key);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        failWithError(CorruptArchive, QStringLiteral("value (%1) for key '%2' is too large to fit in a 32-bit integer").arg(value).arg(key));
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

double OrvKeyedUnarchiver::decodeDouble(const QString& key)
{
    const std::optional<Scalar> value = scalar(key);
    if (!value) {
        return 0;
    }
    // Booleans are refused here although decodeInt64 takes them.
    if (value->kind == Scalar::Boolean) {
        failWithError(CorruptArchive, QStringLiteral("value for key '%1' is not a number").arg(key));
        return 0;
    }
    // Integers are converted, which is exact up to 2^53 in size; larger ones are rounded to the
    // nearest double.
    return value->kind == Scalar::Real ? value->real : static_cast<double>(value->integer);
}
