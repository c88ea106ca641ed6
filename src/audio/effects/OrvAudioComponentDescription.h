#pragma once

#include "audio/engine/OrvAudioStreamDescription.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

class OrvLv2World;
struct LilvPluginImpl;

// Identifies one effect plug-in: its LV2 plug-in URI, with the kind of unit it is. The
// state form that effects keep in their stored state is the URI's UTF-8 bytes.
class OrvAudioComponentDescription {
public:
    // Kinds of units, as four-character codes.
    static constexpr std::uint32_t typeEffect = OrvFourCharCode("aufx");
    static constexpr std::uint32_t typeMusicEffect = OrvFourCharCode("aumf");  // audio and MIDI in
    static constexpr std::uint32_t typeInstrument = OrvFourCharCode("aumu");
    static constexpr std::uint32_t typeGenerator = OrvFourCharCode("augn");

    OrvAudioComponentDescription() = default;
    explicit OrvAudioComponentDescription(const QString& uri, std::uint32_t type = 0) : m_uri(uri), m_type(type) {}

    static OrvAudioComponentDescription descriptionWithState(const QByteArray& state)
    {
        OrvAudioComponentDescription description;
        description.setState(state);
        return description;
    }
    // One description for every installed plug-in of that kind, in the world's order.
    static QList<OrvAudioComponentDescription> componentDescriptionsOfType(std::uint32_t type,
                                                                           OrvLv2World& world);

    QString uri() const { return m_uri; }
    void setUri(const QString& uri);
    // The kind of unit; 0 until known (descriptions made from a stored state).
    std::uint32_t type() const { return m_type; }
    void setType(std::uint32_t type) { m_type = type; }

    QByteArray state() const { return m_uri.toUtf8(); }
    // An empty state changes nothing.
    void setState(const QByteArray& state);

    // The installed plug-in, or null.
    const LilvPluginImpl* component(const OrvLv2World& world) const;
    // "Manufacturer: Name" of the installed plug-in; otherwise made from the URI: its
    // host and its last path segment ("lv2plug.in: eg-amp"). Kept once found.
    QString name(const OrvLv2World& world) const;
    QString description() const { return m_name.isEmpty() ? m_uri : m_name; }

    // The same plug-in (the kind is not compared).
    bool operator==(const OrvAudioComponentDescription& other) const { return m_uri == other.m_uri; }
    std::size_t hash() const;

    bool acceptsMIDIInput() const { return m_type == typeMusicEffect || m_type == typeInstrument; }
    bool isEffect() const { return m_type == typeMusicEffect || m_type == typeEffect; }
    bool isInstrument() const { return m_type == typeInstrument; }
    bool isPlayer() const { return m_type == typeGenerator; }

    // The kind of an installed plug-in.
    static std::uint32_t typeOfPlugin(const LilvPluginImpl* plugin, const OrvLv2World& world);

private:
    QString m_uri;
    std::uint32_t m_type = 0;
    mutable QString m_name;
};
