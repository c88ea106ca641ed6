#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>

// Text helpers used throughout the system: time texts for the user interface and
// their reading, token substitution in message templates, the text fields of MIDI
// Show Control cue numbers, IPv4 addresses in dot notation, relative and absolute
// file paths, and hex byte strings.
//
// All functions are pure apart from logging malformed input at error level. Functions
// that act on a text take it as their first argument. "No answer" is a null QString
// for the text results and std::nullopt for the list and map results.
class OrvNSString {
public:
    // Turns a number into the text that stands for it in a filled template.
    using NumberFormatter = std::function<QString(const QVariant&)>;

    // A new UUID, upper case, without braces.
    static QString stringUUID();
    // The address formatted with "%p".
    static QString stringWithAddressOfObject(const void* object);
    // The four bytes of the code, most significant first, one character each.
    static QString stringWithFourCharCode(std::uint32_t code);

    // Fills each occurrence of the token in the format with the next argument: a
    // string as it is, a number through the formatter when there is one, anything else
    // by its description. Text that was filled in is never searched again, so a token
    // inside an argument stays as it is. Occurrences left over when the arguments run
    // out are removed; arguments left over when the tokens run out are ignored.
    // A null answer when the token is empty.
    static QString stringWithFormat(const QString& format, const QString& token, const QVariantList& arguments,
                                    const NumberFormatter& numberFormatter = {});

    // "[-][HH:]MM:SS[.fff]". Hours are shown when they are not zero or when asked for;
    // the defaults are 2 decimal places, hours shown from one hour on, and negative
    // values shown as zero. Values beyond 365 days are shown as 365 days; decimal
    // places are taken between 0 and 9.
    static QString stringByFormattingSeconds(double seconds);
    static QString stringByFormattingSeconds(double seconds, int decimalPlaces);
    static QString stringByFormattingSeconds(double seconds, int decimalPlaces, bool showHours);
    static QString stringByFormattingSeconds(double seconds, int decimalPlaces, bool showHours, bool forcePositive);

    // Reads "[-][[H:]M:]S" back into seconds; each part is a decimal number, garbage
    // around it ignored, a part without a number counting 0.
    static double secondsFromFormattedString(const QString& text);

    // The fields "Q_number", "Q_list" and "Q_path" (each a QString, missing ones
    // empty) of the cue number bytes of a MIDI Show Control message. Bytes other than
    // digits, "." and the zero separators are logged and skipped. No answer when there
    // are no bytes. Never reads beyond the length.
    static std::optional<QVariantMap> stringsFromMSCByteDataRepresentingNumberListPath(const unsigned char* bytes,
                                                                                       qsizetype length);
    static std::optional<QVariantMap> stringsFromMSCByteDataRepresentingNumberListPath(const QByteArray& bytes);
    // The same for a message that carries only a cue list: its one field is "Q_list".
    static std::optional<QVariantMap> stringsFromMSCByteDataRepresentingList(const unsigned char* bytes,
                                                                             qsizetype length);
    static std::optional<QVariantMap> stringsFromMSCByteDataRepresentingList(const QByteArray& bytes);

    static QString addressInDotNotation(std::uint32_t address);
    // 0 (and an error logged) unless the text has four parts and a first part that is
    // not 0. The parts are not range-checked: a part above 255 spills into the next byte.
    static std::uint32_t addressFromDotNotation(const QString& text);

    // 0-15 for a hex digit of either case; anything else is logged and gives 0.
    static int valueForHexChar(QChar character);

    // The components of the standardised path ("~" expanded, "." and ".." resolved,
    // duplicate slashes dropped). An absolute path starts with the component "/".
    static QStringList canonicalPathComponents(const QString& path);
    // The standardised path as text.
    static QString standardizedPath(const QString& path);
    // Whether the path names the text itself or a folder that holds it. Components
    // are compared exactly: file names on Linux are case-sensitive.
    static bool isContainedByPath(const QString& text, const QString& path);
    // The components that lead from the base to the path; no answer unless both are
    // absolute.
    static std::optional<QStringList> canonicalPathComponentsRelativeTo(const QString& text, const QString& base);
    // Those components joined with "/"; null when there is no answer.
    static QString stringByMakingPathRelativeTo(const QString& text, const QString& base);
    // The base with the text appended, standardised; null unless the base is absolute.
    static QString stringByMakingPathAbsoluteWithBase(const QString& text, const QString& base);

    // Without the trailing zeros of its fraction, and without the "." when nothing of
    // the fraction is left. A text without "." comes back unchanged.
    static QString stringWithoutTrailingZeros(const QString& text);
    // Without any whitespace or line break, wherever it stands.
    static QString stringWithoutWhitespace(const QString& text);

    // Writes the bytes of a hex text (whitespace ignored, two digits a byte) into the
    // buffer, which holds capacity bytes. Writes nothing, and logs why, when there is
    // no buffer, the digit count is odd or the bytes would not fit.
    static void fillHexCodesInto(const QString& text, unsigned char* bytes, qsizetype capacity);
};
