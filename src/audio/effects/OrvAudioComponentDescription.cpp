/*
 * Turns an LV2 URI into a display name and a kind of unit, asking the plug-in world about the
 * installed plug-in. The name is worked out on first use and kept until the URI changes; the kind
 * is read from the plug-in's class and ports when the list of installed plug-ins is built.
 */
#include "audio/effects/OrvAudioComponentDescription.h"

#include "audio/effects/OrvLv2World.h"

#include <QHash>
#include <QRegularExpression>
#include <QUrl>

void OrvAudioComponentDescription::setUri(const QString& uri)
{
    if (uri != m_uri) {
        m_uri = uri;
        // The kept name belongs to the old URI, so it has to be worked out again.
        m_name.clear();
    }
}

void OrvAudioComponentDescription::setState(const QByteArray& state)
{
    if (!state.isEmpty()) {
        setUri(QString::fromUtf8(state));
    }
}

const LilvPlugin* OrvAudioComponentDescription::component(const OrvLv2World& world) const
{
    return world.pluginForUri(m_uri);
}

QString OrvAudioComponentDescription::name(const OrvLv2World& world) const
{
    if (!m_name.isEmpty()) {
        return m_name;
    }
    if (const LilvPlugin* plugin = component(world)) {
        LilvNode* pluginName = lilv_plugin_get_name(plugin);
        LilvNode* author = lilv_plugin_get_author_name(plugin);
        if (pluginName != nullptr) {
            const QString unit = QString::fromUtf8(lilv_node_as_string(pluginName));
            m_name = author != nullptr ? QString::fromUtf8(lilv_node_as_string(author)) + QStringLiteral(": ") + unit
                                       : unit;
        }
        // Both nodes were made for this call and have to be freed here; lilv_node_free accepts
        // null, so a missing author needs no check.
        lilv_node_free(pluginName);
        lilv_node_free(author);
    }
    if (m_name.isEmpty() && !m_uri.isEmpty()) {
        const QUrl url(m_uri);
        QString maker = url.host();
        // Empty sections are skipped, so a trailing slash does not give an empty unit name.
        QString unit = m_uri.section(QRegularExpression(QStringLiteral("[/:#]")), -1, -1, QString::SectionSkipEmpty);
        if (maker.isEmpty()) {
            // A URI without a host uses all but its last colon part: "urn:example:amp" gives
            // "urn:example: amp".
            maker = m_uri.section(QLatin1Char(':'), 0, -2);
        }
        m_name = QStringLiteral("%1: %2").arg(maker, unit);
    }
    return m_name;
}

std::size_t OrvAudioComponentDescription::hash() const
{
    // Built from the URI alone, as operator== is, so equal descriptions hash alike.
    return qHash(m_uri);
}

std::uint32_t OrvAudioComponentDescription::typeOfPlugin(const LilvPlugin* plugin, const OrvLv2World& world)
{
    const OrvLv2World::Nodes& n = world.nodes();
    const LilvNode* pluginClass = lilv_plugin_class_get_uri(lilv_plugin_get_class(plugin));
    // The order of the tests decides: an instrument without audio inputs would otherwise count as
    // a generator.
    if (lilv_node_equals(pluginClass, n.instrumentClass)) {
        return typeInstrument;
    }
    const std::uint32_t audioIn = lilv_plugin_get_num_ports_of_class(plugin, n.audioPort, n.inputPort, nullptr);
    if (audioIn == 0 || lilv_node_equals(pluginClass, n.generatorClass)
        || lilv_node_equals(pluginClass, n.oscillatorClass)) {
        return typeGenerator;
    }
    const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
    for (std::uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (!lilv_port_is_a(plugin, port, n.inputPort)) {
            continue;
        }
        // MIDI can arrive through an old event port or through an atom port that declares MIDI
        // events; an atom port without them does not count.
        if (lilv_port_is_a(plugin, port, n.eventPort)
            || (lilv_port_is_a(plugin, port, n.atomPort) && lilv_port_supports_event(plugin, port, n.midiEvent))) {
            return typeMusicEffect;
        }
    }
    return typeEffect;
}

QList<OrvAudioComponentDescription> OrvAudioComponentDescription::componentDescriptionsOfType(std::uint32_t type,
                                                                                                OrvLv2World& world)
{
    QList<OrvAudioComponentDescription> found;
    for (const LilvPlugin* plugin : world.allPlugins()) {
        if (typeOfPlugin(plugin, world) == type) {
            found.append(OrvAudioComponentDescription(
                QString::fromUtf8(lilv_node_as_uri(lilv_plugin_get_uri(plugin))), type));
        }
    }
    return found;
}
