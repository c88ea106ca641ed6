/*
 * Represents an application version as one integer, major * 1000 + minor * 100 + patch, with an
 * optional display text and a dictionary of extra information. Version text is packed into that
 * number when read, and unpacked again when no display text is stored. Equality and hashing use
 * the number and the dictionary but not the display text. Archiving writes all three under fixed
 * keys, which decoding must read back by the same names.
 */
#include "core/TovraVersion.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/TVKVersionNumber.h"

#include "TovraBuildInfo.h"

#include <QHashFunctions>
#include <QStringList>

#include <limits>

namespace {

// Dotted texts are not limited in size: results beyond 64 bits stick at the
// nearest end of the range so that a huge version still orders as the newest.
std::int64_t saturated(bool overflowed, bool towardsPositive, std::int64_t value)
{
    if (!overflowed) {
        return value;
    }
    return towardsPositive ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t saturatingMultiply(std::int64_t value, std::int64_t factor)
{
    std::int64_t result = 0;
    const bool overflowed = __builtin_mul_overflow(value, factor, &result);
    // Overflow needs two nonzero factors, so equal signs mean the true product was too large and
    // different signs that it was too small.
    return saturated(overflowed, (value < 0) == (factor < 0), result);
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t result = 0;
    const bool overflowed = __builtin_add_overflow(a, b, &result);
    // A sum can overflow only when both operands have the same sign, so the sign of the first one
    // tells the direction.
    return saturated(overflowed, a > 0, result);
}

// 5, 0 and 6 give 5006. The parts can be told apart again only while minor is from 0 to 9 and
// patch from 0 to 99; larger ones carry into the next place.
std::int64_t buildNumberOf(std::int64_t major, std::int64_t minor, std::int64_t patch)
{
    return saturatingAdd(saturatingAdd(saturatingMultiply(major, 1000), saturatingMultiply(minor, 100)), patch);
}

} // namespace

TovraVersion TovraVersion::withBuildNumber(std::int64_t buildNumber)
{
    TovraVersion version;
    version.m_buildNumber = buildNumber;
    return version;
}

std::optional<TovraVersion> TovraVersion::withVersionString(const QString& text)
{
    const QStringList pieces = text.split(u'.');
    // At least one dot is required, so "7" has no value while "7.0" gives 7000. Pieces after the
    // third are ignored.
    if (pieces.size() < 2) {
        return std::nullopt;
    }
    const std::int64_t major = TVKVersionText::leadingIntegerValue(pieces[0]);
    const std::int64_t minor = TVKVersionText::leadingIntegerValue(pieces[1]);
    const std::int64_t patch = pieces.size() > 2 ? TVKVersionText::leadingIntegerValue(pieces[2]) : 0;
    // The text itself is not kept, so versionString() rebuilds it from the number.
    return withBuildNumber(buildNumberOf(major, minor, patch));
}

const TovraVersion& TovraVersion::currentVersion()
{
    // Built on the first call and shared from then on, so the returned reference stays valid after
    // the call.
    static const TovraVersion current = [] {
        TovraVersion version = withBuildNumber(buildNumberOf(TOVRA_VERSION_MAJOR, TOVRA_VERSION_MINOR, TOVRA_VERSION_PATCH));
        version.m_versionString = QStringLiteral(TOVRA_SHORT_VERSION_STRING);
        return version;
    }();
    return current;
}

QString TovraVersion::versionString() const
{
    if (!m_versionString.isNull()) {
        return m_versionString;
    }
    // Numbers without a major part, negative ones included, are printed as they stand: 750 gives
    // "750".
    if (m_buildNumber < 1000) {
        return QString::number(m_buildNumber);
    }
    // For 5006 this gives 5, 0 and 6, so "5.0.6". For 5100 the patch is 0 and is left out, giving
    // "5.1".
    const std::int64_t major = m_buildNumber / 1000;
    const std::int64_t minor = (m_buildNumber - major * 1000) / 100;
    const std::int64_t patch = m_buildNumber - major * 1000 - minor * 100;
    if (patch != 0) {
        return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
    }
    return QStringLiteral("%1.%2").arg(major).arg(minor);
}

// Integer division drops the minor and patch parts: 5123 becomes 5000.
std::int64_t TovraVersion::landmarkBuildNumber() const
{
    return m_buildNumber / 1000 * 1000;
}

// Drops only the patch part: for 5123 the difference is 123, its remainder 23, and the result
// 5100.
std::int64_t TovraVersion::majorBuildNumber() const
{
    // The difference is below 1000 in size, so neither step can overflow.
    return m_buildNumber - ((m_buildNumber - landmarkBuildNumber()) % 100);
}

bool TovraVersion::isEqual(const TovraVersion& other) const
{
    if (this == &other) {
        return true;
    }
    // The display text is not compared, so a version parsed from text can equal one that carries
    // its own string.
    return m_buildNumber == other.m_buildNumber && m_userInfo == other.m_userInfo;
}

std::size_t TovraVersion::hash() const
{
    std::size_t infoHash = 0;
    if (m_userInfo) {
        // Only the keys: values compare loosely (1 equals 1.0), so hashing them
        // could give equal records different hashes.
        infoHash = qHashRange(m_userInfo->keyBegin(), m_userInfo->keyEnd());
    }
    // Equal records share both the number and the keys, so their hashes agree. Records that differ
    // only in dictionary values collide, and isEqual() has to separate them.
    return static_cast<std::size_t>(m_buildNumber) ^ infoHash;
}

QString TovraVersion::description() const
{
    return QStringLiteral("<TovraVersion %1 - %2>").arg(m_buildNumber).arg(versionString());
}

QString TovraVersion::archiveClassName() { return QStringLiteral("TovraVersion"); }

void TovraVersion::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    coder.encodeInt64(m_buildNumber, QStringLiteral("buildNumber"));
    // A missing text or dictionary is written as an invalid variant. Decoding checks for validity
    // and then leaves the member unset.
    coder.encodeObject(m_versionString.isNull() ? QVariant() : QVariant(m_versionString), QStringLiteral("versionString"));
    coder.encodeObject(m_userInfo ? QVariant(*m_userInfo) : QVariant(), QStringLiteral("userInfo"));
}

std::optional<TovraVersion> TovraVersion::initWithCoder(OrvKeyedUnarchiver& coder)
{
    static const QSet<QString> userInfoClasses{
        QStringLiteral("NSDictionary"), QStringLiteral("NSArray"), QStringLiteral("NSString"),
        QStringLiteral("NSNumber"),     QStringLiteral("NSData"),  QStringLiteral("NSDate"),
    };
    TovraVersion version;
    version.m_buildNumber = coder.decodeInt64(QStringLiteral("buildNumber"));
    const QVariant text = coder.decodeObjectOfClasses({QStringLiteral("NSString")}, QStringLiteral("versionString"));
    const QVariant userInfo = coder.decodeObjectOfClasses(userInfoClasses, QStringLiteral("userInfo"));
    // One check after the three reads covers them all, before any decoded value is used.
    if (coder.hasError()) {
        return std::nullopt;
    }
    if (text.isValid()) {
        version.m_versionString = text.toString();
    }
    if (userInfo.isValid()) {
        // The permitted classes are needed for nested values but also admit an array or a string
        // at the top level, so the outer type is checked separately.
        if (userInfo.metaType() != QMetaType::fromType<QVariantMap>()) {
            // The failure is also recorded on the coder, so that it is not seen only as an empty
            // result here.
            coder.failWithError(OrvKeyedUnarchiver::CorruptArchive, QStringLiteral("value for key 'userInfo' is not a dictionary"));
            return std::nullopt;
        }
        version.m_userInfo = userInfo.toMap();
    }
    return version;
}
