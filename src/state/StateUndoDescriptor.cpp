/*
 * Keeps three texts behind one mutex and carries them through construction, copying and keyed
 * archiving. Texts given to the three-argument constructor or to a setter pass through nonNull()
 * first, and decoding ends in that same constructor, so it follows the same rule. The accessors
 * lock for themselves and the mutex is not recursive, so a method that already holds the lock must
 * read the fields directly and not through key(), singular() or plural().
 */
#include "state/StateUndoDescriptor.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"

#include <utility>

namespace {
QString nonNull(const QString& text)
{
    // Qt treats a null and an empty QString as equal under ==, yet isNull() tells them apart;
    // storing "" leaves just one form of "no text".
    return text.isNull() ? QStringLiteral("") : text;
}
}  // namespace

StateUndoDescriptor::StateUndoDescriptor(QString key, QString singular, QString plural)
    : m_key(nonNull(key)), m_singular(nonNull(singular)), m_plural(nonNull(plural))
{
}

std::shared_ptr<StateUndoDescriptor> StateUndoDescriptor::emptyUndoDescriptor()
{
    return std::make_shared<StateUndoDescriptor>(QString(), QString(), QString());
}

std::shared_ptr<StateUndoDescriptor> StateUndoDescriptor::emptyHumanDescriptorForKey(const QString& key)
{
    return std::make_shared<StateUndoDescriptor>(key, QString(), QString());
}

std::shared_ptr<StateUndoDescriptor> StateUndoDescriptor::humanDescriptorForKey(const QString& key, const QString& singular,
                                                                                const QString& plural)
{
    return std::make_shared<StateUndoDescriptor>(key, singular, plural);
}

QString StateUndoDescriptor::key() const
{
    std::lock_guard lock(m_mutex);
    return m_key;
}

void StateUndoDescriptor::setKey(const QString& key)
{
    std::lock_guard lock(m_mutex);
    m_key = nonNull(key);
}

QString StateUndoDescriptor::singular() const
{
    std::lock_guard lock(m_mutex);
    return m_singular;
}

void StateUndoDescriptor::setSingular(const QString& singular)
{
    std::lock_guard lock(m_mutex);
    m_singular = nonNull(singular);
}

QString StateUndoDescriptor::plural() const
{
    std::lock_guard lock(m_mutex);
    return m_plural;
}

void StateUndoDescriptor::setPlural(const QString& plural)
{
    std::lock_guard lock(m_mutex);
    m_plural = nonNull(plural);
}

std::shared_ptr<StateUndoDescriptor> StateUndoDescriptor::copy() const
{
    std::lock_guard lock(m_mutex);
    // Built while the lock is held, so the three texts belong to one moment even if a setter is
    // waiting. The new object has a mutex of its own.
    return std::make_shared<StateUndoDescriptor>(m_key, m_singular, m_plural);
}

QString StateUndoDescriptor::description() const
{
    std::lock_guard lock(m_mutex);
    // The multi-argument arg() fills the places in one pass, so a "%2" inside the key is printed
    // as it stands.
    return QStringLiteral("<StateUndoDescriptor %1: %2 / %3>").arg(m_key, m_singular, m_plural);
}

void StateUndoDescriptor::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    // Held over all three calls, so a setter on another thread cannot slip a new plural in beside
    // an old singular.
    std::lock_guard lock(m_mutex);
    coder.encodeObject(m_key, QStringLiteral("key"));
    coder.encodeObject(m_singular, QStringLiteral("singular"));
    coder.encodeObject(m_plural, QStringLiteral("plural"));
}

std::shared_ptr<StateUndoDescriptor> StateUndoDescriptor::initWithCoder(OrvKeyedUnarchiver& coder)
{
    const QSet<QString> text{QStringLiteral("NSString")};
    const QString key = coder.decodeObjectOfClasses(text, QStringLiteral("key")).toString();
    const QString singular = coder.decodeObjectOfClasses(text, QStringLiteral("singular")).toString();
    const QString plural = coder.decodeObjectOfClasses(text, QStringLiteral("plural")).toString();
    // Tested once after the three reads, before anything is built. Without an error, a value that
    // is not convertible to text gives a null string, which the constructor turns into "".
    if (coder.hasError()) {
        return nullptr;
    }
    return std::make_shared<StateUndoDescriptor>(key, singular, plural);
}
