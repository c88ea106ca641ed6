/*
 * Builds the binary form of an OSC bundle: a fixed 16-byte head followed by the elements in order,
 * each written as a blob. The elements are packets that have already been encoded, so they are
 * stored and written as bytes and not looked into. The textual TSC form is declined with a log
 * line and an empty result.
 */
#include "osc/OrvOSCBundle.h"

#include "log/TLog.h"
#include "osc/OrvOSCEncoding.h"

#include <QStringList>
#include <QtEndian>

#include <cstring>

namespace {

void logNoTSCForm()
{
    TLog::log(QStringLiteral("Error: OrvOSCBundle does not yet support conversion of OSC bundles to/from a TSC form."));
}

}  // namespace

// An atomic member cannot be copied, so the tag is loaded from the other bundle and the new atomic
// starts from that value.
OrvOSCBundle::OrvOSCBundle(const OrvOSCBundle& other) : OrvOSCPacket(other), m_timeTag(other.timeTag()), m_elements(other.m_elements) {}

OrvOSCBundle::~OrvOSCBundle() = default;

std::shared_ptr<OrvOSCBundle> OrvOSCBundle::bundleWithTimeTag(const OrvOSCTimeTag& timeTag, const QVariantList& elements)
{
    auto bundle = std::make_shared<OrvOSCBundle>();
    bundle->setTimeTag(timeTag);
    bundle->setElements(elements);
    return bundle;
}

std::shared_ptr<OrvOSCBundle> OrvOSCBundle::bundleWithTimeTag(const OrvOSCTimeTag& timeTag, const QList<QByteArray>& elements)
{
    auto bundle = std::make_shared<OrvOSCBundle>();
    bundle->setTimeTag(timeTag);
    bundle->setElements(elements);
    return bundle;
}

std::shared_ptr<OrvOSCBundle> OrvOSCBundle::bundleWithString(const QString& text)
{
    (void)text;
    logNoTSCForm();
    return nullptr;
}

void OrvOSCBundle::setElements(const QVariantList& elements)
{
    QList<QByteArray> kept;
    kept.reserve(elements.size());
    for (const QVariant& element : elements) {
        // The stored type itself must be a byte array: a text is skipped, although QVariant could
        // convert it.
        if (element.metaType().id() == QMetaType::QByteArray) {
            kept.append(element.toByteArray());
        } else {
            // An invalid QVariant has no type name, which is logged as "nil".
            const char* name = element.metaType().name();
            TLog::log(QStringLiteral("Encountered an unknown bundle element of class %1. Bundles can only contain NSData elements. Skipping.")
                          .arg(name != nullptr ? QString::fromLatin1(name) : QStringLiteral("nil")));
        }
    }
    m_elements = kept;
}

QByteArray OrvOSCBundle::packetData() const
{
    static constexpr char prefix[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
    // Loaded once, so the seconds and fraction come from the same tag even if another thread sets
    // a new one meanwhile.
    const OrvOSCTimeTag tag = timeTag();
    qsizetype size = sizeof prefix + 8;
    for (const QByteArray& element : m_elements) {
        size += OrvOSCBlobAdditions::oscBlobSize(element.size());
    }
    // Left uninitialized because the writes below fill it; oscBlobSize must therefore agree with
    // what writeOSCBlob writes, or the buffer is overrun or ends in stray bytes.
    QByteArray data(size, Qt::Uninitialized);
    char* out = data.data();
    std::memcpy(out, prefix, sizeof prefix);
    qToBigEndian<std::uint32_t>(tag.seconds(), out + 8);
    qToBigEndian<std::uint32_t>(tag.fraction(), out + 12);
    // 8 bytes of prefix, 4 of seconds and 4 of fraction; a bundle without elements ends here at 16
    // bytes.
    out += 16;
    for (const QByteArray& element : m_elements) {
        out = OrvOSCBlobAdditions::writeOSCBlob(out, element);
    }
    return data;
}

QString OrvOSCBundle::asTSC(const std::optional<QLocale>& locale) const
{
    (void)locale;
    logNoTSCForm();
    return {};
}

QString OrvOSCBundle::asTSC() const
{
    logNoTSCForm();
    return {};
}

// Elements of the bytes 01 02 and ff read as "(<01 02>, <ff>)", and an empty bundle as "()".
QString OrvOSCBundle::description() const
{
    QStringList parts;
    for (const QByteArray& element : m_elements) {
        parts.append(QStringLiteral("<%1>").arg(QString::fromLatin1(element.toHex(' '))));
    }
    return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
}

std::shared_ptr<OrvOSCPacket> OrvOSCBundle::copy() const { return std::make_shared<OrvOSCBundle>(*this); }
