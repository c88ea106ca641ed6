/*
 * Holds an ordered list of effects and derives from it a second list, the used effects, on which
 * all wiring and the tail length are based. Only setFormats rebuilds the used list, so the working
 * order is setFormat, setFormats, then one of the connect methods and registerInitialRenderInfo.
 * Adding, removing or replacing effects changes neither the used list nor the links until those
 * steps run again. The mutex covers the two lists and the name. Methods that call into effects
 * mostly do so on a copy of the list, after the lock is released.
 */
#include "audio/engine/OrvEffectBus.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "log/TLog.h"

#include <algorithm>

namespace {

// Two null pointers count as equal through the first test, and a null never equals an effect. The
// pointer test also spares a comparison of stored state when both sides are the same object.
bool equalEffects(const OrvChainedEffectPtr& a, const OrvChainedEffectPtr& b)
{
    return a == b || (a != nullptr && b != nullptr && a->isEqualToEffect(*b));
}

}  // namespace

OrvEffectBus::~OrvEffectBus()
{
    // Inside a destructor a virtual call resolves to this class's own closeEditors, so an override
    // in a derived class does not run here.
    closeEditors();
}

QString OrvEffectBus::name() const
{
    const std::lock_guard lock(m_mutex);
    return m_name;
}

void OrvEffectBus::setName(const QString& name)
{
    const std::lock_guard lock(m_mutex);
    m_name = name;
}

QList<OrvChainedEffectPtr> OrvEffectBus::effects() const
{
    const std::lock_guard lock(m_mutex);
    return m_theEffects;
}

void OrvEffectBus::setEffects(const QList<OrvChainedEffectPtr>& effects)
{
    const std::lock_guard lock(m_mutex);
    m_theEffects = effects;
    // Nulls are dropped here and refused in addEffect, which is why the loops over effects() in
    // this class call through the pointers without a check.
    m_theEffects.removeAll(nullptr);
}

QList<OrvChainedEffectPtr> OrvEffectBus::usedEffects() const
{
    const std::lock_guard lock(m_mutex);
    return m_usedEffects;
}

void OrvEffectBus::addEffect(const OrvChainedEffectPtr& effect)
{
    // containsEffect takes the mutex itself and a std::mutex is not recursive, so this test has to
    // be finished before the lock below is taken.
    if (effect == nullptr || containsEffect(effect)) {
        return;
    }
    const std::lock_guard lock(m_mutex);
    m_theEffects.append(effect);
}

void OrvEffectBus::removeEffect(const OrvChainedEffectPtr& effect)
{
    if (!containsEffect(effect)) {
        return;
    }
    // Runs before the lock is taken, so whatever closing an editor sets off can still read this
    // bus without a deadlock.
    effect->closeEditor();
    const std::lock_guard lock(m_mutex);
    // Only the full chain shrinks. The used list still holds the effect, and so keeps it alive,
    // until the next setFormats.
    m_theEffects.removeIf([&](const OrvChainedEffectPtr& e) { return equalEffects(e, effect); });
}

bool OrvEffectBus::containsEffect(const OrvChainedEffectPtr& effect) const
{
    if (effect == nullptr) {
        return false;
    }
    // The copy lets the comparisons, which call into the effects, run without the lock.
    const QList<OrvChainedEffectPtr> chain = effects();
    return std::any_of(chain.begin(), chain.end(), [&](const auto& e) { return equalEffects(e, effect); });
}

bool OrvEffectBus::hasEffects() const
{
    return !effects().isEmpty();
}

bool OrvEffectBus::hasMissingEffects() const
{
    const QList<OrvChainedEffectPtr> chain = effects();
    return std::any_of(chain.begin(), chain.end(), [](const auto& e) { return e->componentIsMissing(); });
}

OrvChainedEffectPtr OrvEffectBus::effectAtEndOfRenderChain() const
{
    const QList<OrvChainedEffectPtr> used = usedEffects();
    return used.isEmpty() ? nullptr : used.first();
}

void OrvEffectBus::setFormat(const OrvAudioStreamDescription& format)
{
    // A refused format leaves the previous one in place. A bus of 2 channels that is offered a
    // mono format logs "got 1, should be 2" and goes on with what it had.
    if (format.channels() != m_channels) {
        TLog::error(QStringLiteral("Error: OrvEffectBus format did not match channels; got %1, should be %2")
                        .arg(format.channels())
                        .arg(m_channels));
        return;
    }
    m_format = format.copy();
}

// Rebuilds the used list in chain order. With a chain A, B, C where B refuses the format, the used
// list becomes A, C, and a later connect links A straight to C. Whether an effect is enabled is
// not asked, so a disabled one stays used. The links themselves are not touched here.
void OrvEffectBus::setFormats()
{
    if (!m_format) {
        TLog::error(QStringLiteral("Error: %1 missing format").arg(description()));
        const std::lock_guard lock(m_mutex);
        // Without a format nothing can have been accepted, so a list left from an earlier format
        // must not survive.
        m_usedEffects.clear();
        return;
    }
    QList<OrvChainedEffectPtr> used;
    for (const OrvChainedEffectPtr& effect : effects()) {
        if (effect->componentIsMissing()) {
            continue;
        }
        OrvError inputError;
        const bool input = effect->setInputStreamFormat(*m_format, &inputError);
        // Only this status is logged. Any other failure leaves the effect out without a message.
        if (!input && inputError.code() == OrvChainedEffect::formatNotSupported) {
            TLog::error(QStringLiteral("Error: %1 does not support input format: %2")
                            .arg(effect->description(), m_format->description()));
        }
        OrvError outputError;
        // Offered even when the input format was refused, so the log can name both refusals of one
        // effect.
        const bool output = effect->setOutputStreamFormat(*m_format, &outputError);
        if (!output && outputError.code() == OrvChainedEffect::formatNotSupported) {
            TLog::error(QStringLiteral("Error: %1 does not support output format: %2")
                            .arg(effect->description(), m_format->description()));
        }
        if (input && output) {
            used.append(effect);
        }
    }
    // The finished list is swapped in at once, so another thread that asks for the used effects
    // gets the old list or the new one, not a half-built one.
    const std::lock_guard lock(m_mutex);
    m_usedEffects = used;
}

void OrvEffectBus::restoreState()
{
    for (const auto& effect : effects()) {
        effect->restoreState();
    }
}

void OrvEffectBus::saveState()
{
    for (const auto& effect : effects()) {
        effect->saveState();
    }
}

void OrvEffectBus::initializeEffects()
{
    // Results are ignored and no error is asked for, so one failing effect does not stop the rest.
    // Effects whose plug-in is missing get the call too; the same holds for resetEffects and
    // uninitializeEffects, while setParameters skips them.
    for (const auto& effect : effects()) {
        effect->initialize(nullptr);
    }
}

void OrvEffectBus::resetEffects()
{
    for (const auto& effect : effects()) {
        effect->reset(nullptr);
    }
}

void OrvEffectBus::uninitializeEffects()
{
    for (const auto& effect : effects()) {
        effect->uninitialize(nullptr);
    }
}

void OrvEffectBus::setParameters()
{
    for (const auto& effect : effects()) {
        if (!effect->componentIsMissing()) {
            effect->setParameters(nullptr);
        }
    }
}

void OrvEffectBus::closeEditors()
{
    for (const auto& effect : effects()) {
        effect->closeEditor();
    }
}

double OrvEffectBus::tailTime() const
{
    // The effects run in series, so their tails add up: 0.5 s followed by 2 s gives 2.5 s.
    double seconds = 0;
    for (const auto& effect : usedEffects()) {
        if (effect->enabled()) {
            seconds += effect->tailTime();
        }
    }
    return seconds;
}

void OrvEffectBus::registerInitialRenderInfo(OrvRenderInfo* info)
{
    if (info == nullptr) {
        return;
    }
    *info = OrvRenderInfo{};
    const QList<OrvChainedEffectPtr> used = usedEffects();
    if (!used.isEmpty()) {
        // The host pulls from the last effect, and each effect pulls the one before it, back to
        // the first.
        used.last()->registerRenderInfo(info);
    }
}

bool OrvEffectBus::connectToRenderCallback(OrvRenderMethod callback, void* userData, OrvError* error)
{
    // Stored before the early return below, so pullInput works even when no effect is used.
    m_input = callback;
    m_inputUserData = userData;
    const QList<OrvChainedEffectPtr> used = usedEffects();
    if (used.isEmpty()) {
        return true;
    }
    // Old callbacks are taken off the used effects first, so none of them keeps pulling from a
    // source of the previous wiring.
    for (const auto& effect : used) {
        effect->clearRenderCallbacks();
    }
    // Links from the end to the front: for A, B, C first B into C, then A into B. The first effect
    // gets its input from the host's callback afterwards.
    for (qsizetype i = used.size() - 1; i > 0; --i) {
        OrvError linkError;
        if (!used[i - 1]->connectToInputOf(*used[i], 0, &linkError)) {
            TLog::error(QStringLiteral("Error: Could not connect %1 to output of %2 - %3")
                            .arg(used[i]->description(), used[i - 1]->description(), linkError.description()));
            if (error != nullptr) {
                *error = linkError;
            }
            // Returns before the first effect has its callback. Links already made are left as
            // they are, so the caller must not treat the chain as ready.
            return false;
        }
    }
    OrvError callbackError;
    if (!used.first()->setRenderCallback(callback, userData, &callbackError)) {
        TLog::error(QStringLiteral("Error: Could not set render callback on last effect %1 - %2")
                        .arg(used.first()->description(), callbackError.description()));
        if (error != nullptr) {
            *error = callbackError;
        }
        return false;
    }
    return true;
}

// Builds source into A, then A into B, and so on, ignoring failed links. The last effect's output
// stays open for the host's record or for connectToDestinationEffect. With no used effect nothing
// is connected.
void OrvEffectBus::connectToSourceEffect(OrvChainedEffect& source)
{
    const QList<OrvChainedEffectPtr> used = usedEffects();
    OrvChainedEffect* previous = &source;
    for (const auto& effect : used) {
        previous->connectToInputOf(*effect, 0, nullptr);
        previous = effect.get();
    }
}

void OrvEffectBus::connectToDestinationEffect(OrvChainedEffect& destination, std::uint32_t bus)
{
    const QList<OrvChainedEffectPtr> used = usedEffects();
    OrvChainedEffect* next = &destination;
    // The bus number applies to the destination alone. With used effects A, B and bus 3, B feeds
    // the destination's bus 3 and A feeds B's bus 0.
    std::uint32_t nextBus = bus;
    for (qsizetype i = used.size() - 1; i >= 0; --i) {
        used[i]->connectToInputOf(*next, nextBus, nullptr);
        next = used[i].get();
        nextBus = 0;
    }
}

void OrvEffectBus::clearRenderCallbacks()
{
    m_input = nullptr;
    m_inputUserData = nullptr;
    // Goes over the whole chain, not just the used effects, so an effect that dropped out of use
    // also lets go of its callback.
    for (const auto& effect : effects()) {
        effect->clearRenderCallbacks();
    }
}

std::int32_t OrvEffectBus::pullInput(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                                     AudioBufferList* data) const
{
    // Without an input the chain gets silence and a success status, not an error. The input is
    // asked for its bus 0.
    if (m_input == nullptr) {
        OrvAudioBufferListClearWholeBuffer(data);
        return 0;
    }
    return m_input(m_inputUserData, flags, timeStamp, 0, frames, data);
}

void OrvEffectBus::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    const QString busName = name();
    // The key is left out for a null name, so that null and empty names stay distinct when the
    // archive is read back; isEqual tells them apart.
    if (!busName.isNull()) {
        coder.encodeObject(busName, QStringLiteral("name"));
    }
    // The format is not archived: a decoded bus needs setFormat and setFormats before it has any
    // used effects.
    coder.encodeInt32(static_cast<std::int32_t>(m_channels), QStringLiteral("channels"));
    QVariantList list;
    for (const auto& effect : effects()) {
        list.append(QVariant::fromValue(OrvCodingPtr(effect)));
    }
    coder.encodeObject(list, QStringLiteral("effects"));
}

std::shared_ptr<OrvEffectBus> OrvEffectBus::initWithCoder(OrvKeyedUnarchiver& coder)
{
    auto bus = std::make_shared<OrvEffectBus>();
    if (coder.containsValueForKey(QStringLiteral("name"))) {
        bus->setName(coder.decodeString(QStringLiteral("name")));
    }
    const std::int32_t channels = coder.decodeInt32(QStringLiteral("channels"));
    // The count is stored as a signed number. A negative one would turn into a huge channel count
    // in the cast below.
    if (channels < 0) {
        coder.failWithError(OrvKeyedUnarchiver::CorruptArchive,
                            QStringLiteral("an effect bus of %1 channels").arg(channels));
        return nullptr;
    }
    bus->setChannels(static_cast<std::uint32_t>(channels));
    if (coder.containsValueForKey(QStringLiteral("effects"))) {
        // The effects register their own class; the bus only names it.
        const QVariantList list = coder
                                      .decodeObjectOfClasses({QStringLiteral("NSArray"), QStringLiteral("NSMutableArray"),
                                                              QStringLiteral("OrvEffect")},
                                                             QStringLiteral("effects"))
                                      .toList();
        QList<OrvChainedEffectPtr> chain;
        for (const QVariant& value : list) {
            // Entries that do not decode to a chained effect are skipped, so the chain can come
            // out shorter than the archived list.
            if (auto effect = std::dynamic_pointer_cast<OrvChainedEffect>(value.value<OrvCodingPtr>())) {
                chain.append(std::move(effect));
            }
        }
        bus->setEffects(chain);
    }
    // Checked once after everything is read, so an error in any of the values drops the whole bus.
    if (coder.hasError()) {
        return nullptr;
    }
    return bus;
}

std::shared_ptr<OrvEffectBus> OrvEffectBus::copy() const
{
    auto bus = std::make_shared<OrvEffectBus>(m_channels);
    bus->setName(name());
    // Assigned directly, since the format already belongs to this channel count. The used list and
    // the links are not copied; the new bus needs setFormats and a connect call of its own.
    bus->m_format = m_format;
    QList<OrvChainedEffectPtr> chain;
    for (const auto& effect : effects()) {
        chain.append(effect->copyEffect());
    }
    bus->setEffects(chain);
    return bus;
}

bool OrvEffectBus::isEqual(const OrvEffectBus& other) const
{
    if (this == &other) {
        return true;
    }
    // A derived bus does not equal a plain one, whatever their contents.
    if (typeid(*this) != typeid(other)) {
        return false;
    }
    const QString a = name();
    const QString b = other.name();
    // QString's comparison treats a null and an empty string as equal, so nullness is compared
    // separately. The format is left out of the comparison.
    if (a.isNull() != b.isNull() || a != b || m_channels != other.m_channels) {
        return false;
    }
    const QList<OrvChainedEffectPtr> mine = effects();
    const QList<OrvChainedEffectPtr> theirs = other.effects();
    if (mine.size() != theirs.size()) {
        return false;
    }
    // Order matters: the same effects in another sequence make a different bus.
    for (qsizetype i = 0; i < mine.size(); ++i) {
        if (!equalEffects(mine[i], theirs[i])) {
            return false;
        }
    }
    return true;
}

QString OrvEffectBus::description() const
{
    return QStringLiteral("<%1 with %2 channels and %3 effects>").arg(name()).arg(m_channels).arg(effects().size());
}
