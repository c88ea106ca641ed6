/*
 * Hands out process-wide numbers for source names and turns them back into names. Both directions
 * go through one mutex-guarded registry that only grows, so a number, once given, keeps its name.
 */
#include "midi/OrvMIDIEndpoints.h"

#include <QHash>
#include <QStringList>

#include <mutex>

namespace {

struct Registry {
    std::mutex mutex;
    QStringList names;
    QHash<QString, std::uint32_t> numbers;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

}  // namespace

std::uint32_t OrvMIDIEndpoints::endpointForSourceName(const QString& name)
{
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    if (const auto it = r.numbers.constFind(name); it != r.numbers.constEnd()) {
        return *it;
    }
    r.names.append(name);
    // The list size after the append, so the first name gets 1 and sits at index 0.
    const auto number = static_cast<std::uint32_t>(r.names.size());
    r.numbers.insert(name, number);
    return number;
}

QString OrvMIDIEndpoints::sourceNameForEndpoint(std::uint32_t endpoint)
{
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    if (endpoint == 0 || endpoint > static_cast<std::uint32_t>(r.names.size())) {
        return QString();
    }
    return r.names.at(static_cast<qsizetype>(endpoint - 1));
}
