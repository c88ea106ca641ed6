#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>
#include <optional>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// The application's own version record. The build number (major × 1000 + minor ×
// 100 + patch) is what workspaces, cue archives, settings and peers record and
// compare; the dotted text follows from it unless one was given explicitly.
class TovraVersion {
public:
    TovraVersion() = default;

    static TovraVersion withBuildNumber(std::int64_t buildNumber);
    // From a dotted text such as "5.1.2"; no record for a text without a ".".
    static std::optional<TovraVersion> withVersionString(const QString& text);
    // The running application's version, made once and shared by every thread.
    static const TovraVersion& currentVersion();

    std::int64_t buildNumber() const { return m_buildNumber; }
    void setBuildNumber(std::int64_t buildNumber) { m_buildNumber = buildNumber; }

    // The explicit text when one was set, else the text derived from the build
    // number ("5.0.62" for 5062, "5.1" for 5100, "999" for 999).
    QString versionString() const;
    // A null text removes the explicit one.
    void setVersionString(const QString& versionString) { m_versionString = versionString; }
    bool hasExplicitVersionString() const { return !m_versionString.isNull(); }

    // No user info and an empty one are different records.
    const std::optional<QVariantMap>& userInfo() const { return m_userInfo; }
    void setUserInfo(std::optional<QVariantMap> userInfo) { m_userInfo = std::move(userInfo); }

    // The build number of the major version: 5123 gives 5000.
    std::int64_t landmarkBuildNumber() const;
    // The build number without its patch: 5123 gives 5100.
    std::int64_t majorBuildNumber() const;

    // Build number and user info decide; the version text takes no part.
    bool isEqual(const TovraVersion& other) const;
    bool operator==(const TovraVersion& other) const { return isEqual(other); }
    std::size_t hash() const;

    // "<TovraVersion 5100 - 5.1>"
    QString description() const;

    // Keyed archive form: the build number, the explicit text and the user info; the
    // two optional ones are written as nil when absent. The user info may hold
    // property-list values only.
    static QString archiveClassName();
    void encodeWithCoder(OrvKeyedArchiver& coder) const;
    static std::optional<TovraVersion> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    std::int64_t m_buildNumber = 0;
    QString m_versionString;
    std::optional<QVariantMap> m_userInfo;
};

Q_DECLARE_METATYPE(TovraVersion)

inline std::size_t qHash(const TovraVersion& version, std::size_t seed = 0)
{
    return version.hash() ^ seed;
}
