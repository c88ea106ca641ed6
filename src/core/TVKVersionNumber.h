#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// A dotted version number (major, minor, patch) with an optional build text, as
// written in texts such as "5.0.6 (5062)". Immutable once made.
class TVKVersionNumber {
public:
    // 0.0.0 without build.
    TVKVersionNumber() = default;
    TVKVersionNumber(std::uint64_t majorVersion, std::uint64_t minorVersion, std::uint64_t patchVersion);
    TVKVersionNumber(std::uint64_t majorVersion, std::uint64_t minorVersion, std::uint64_t patchVersion, QString build);
    // Parses any text; what cannot be read counts as 0 or no build.
    explicit TVKVersionNumber(const QString& text);

    static TVKVersionNumber versionWithString(const QString& text);

    std::uint64_t majorVersion() const { return m_majorVersion; }
    std::uint64_t minorVersion() const { return m_minorVersion; }
    std::uint64_t patchVersion() const { return m_patchVersion; }
    // No value when there is no build; an empty build text is still a build.
    const std::optional<QString>& build() const { return m_build; }

    // "1.2.3 (build)" or "1.2.3".
    QString stringValue() const;
    QString description() const { return stringValue(); }
    QString debugDescription() const;

    bool isEqual(const TVKVersionNumber& other) const;
    bool operator==(const TVKVersionNumber& other) const { return isEqual(other); }

    // -1, 0 or +1. A version with a build counts as older than the same numbers
    // without one.
    int compare(const TVKVersionNumber& other) const { return compare(other, false); }
    int compare(const TVKVersionNumber& other, bool ignoreBuild) const;

    // The argument is a version text.
    bool isOlderThanVersion(const QString& text) const;
    bool isEqualToVersion(const QString& text) const;
    bool isNewerThanVersion(const QString& text) const;

    // Builds that are both plain decimal numbers compare by value, so that build
    // 100 follows build 99; any other pair compares as text.
    static int compareBuilds(const QString& a, const QString& b);

private:
    std::uint64_t m_majorVersion = 0;
    std::uint64_t m_minorVersion = 0;
    std::uint64_t m_patchVersion = 0;
    std::optional<QString> m_build;
};

// Comparisons of two version texts, both parsed as TVKVersionNumber. Builds are
// always considered except where asked otherwise.
namespace TVKVersionText {

int compareVersion(const QString& text, const QString& otherText, bool ignoreBuild = false);
bool isOlderThanVersion(const QString& text, const QString& otherText);
bool isEqualToOrOlderThanVersion(const QString& text, const QString& otherText);
bool isEqualToVersion(const QString& text, const QString& otherText);
bool isEqualToOrNewerThanVersion(const QString& text, const QString& otherText);
bool isNewerThanVersion(const QString& text, const QString& otherText);

// The integer at the start of a text: optional white space and sign, then
// decimal digits; 0 when there is none. Values beyond 64 bits are clamped.
std::int64_t leadingIntegerValue(QStringView text);

} // namespace TVKVersionText
