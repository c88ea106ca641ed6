/*
 * Turns Base64 text into bytes and bytes into text, answering none when the input is malformed.
 * Base64 is read in two passes: the first checks characters and collects 6-bit values, the second
 * packs these into bytes once the length and padding are known to fit.
 */
#include "core/OrvNSData.h"

#include <QStringDecoder>

#include <array>
#include <cstdint>

namespace {

constexpr std::int8_t notInAlphabet = -1;

constexpr std::array<std::int8_t, 128> base64Values = [] {
    std::array<std::int8_t, 128> values{};
    // Zero is the value of 'A', so unused entries need a marker of their own.
    values.fill(notInAlphabet);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::int8_t i = 0; i < 64; ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = i;
    }
    return values;
}();

bool isXmlWhiteSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

}  // namespace

std::optional<QByteArray> OrvNSData::dataWithBase64String(const QString& text)
{
    // Sextets of the text without white space; padding counted apart.
    QByteArray sextets;
    sextets.reserve(text.size());
    int padding = 0;
    for (const QChar character : text) {
        const char16_t c = character.unicode();
        if (isXmlWhiteSpace(c)) {
            continue;
        }
        if (c == u'=') {
            ++padding;
            continue;
        }
        // A letter after "=" is refused here, which keeps padding at the end. The size test must
        // come before the lookup, as the table covers 128 codes only.
        if (padding > 0 || c >= base64Values.size() || base64Values[c] == notInAlphabet) {
            return std::nullopt;
        }
        sextets.append(static_cast<char>(base64Values[c]));
    }
    const qsizetype total = sextets.size() + padding;
    if (padding > 2 || total % 4 != 0 || (padding > 0 && sextets.size() % 4 != 4 - padding)) {
        return std::nullopt;
    }

    QByteArray bytes;
    bytes.reserve(sextets.size() / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int bitCount = 0;
    for (const char sextet : sextets) {
        // Bits already written out stay above bitCount and are masked or shifted away. "TWE="
        // gives 19, 22 and 4: the second value completes 0x4D, the third 0x61, and the 2 bits left
        // over are dropped.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(sextet);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.append(static_cast<char>((accumulator >> bitCount) & 0xFF));
        }
    }
    return bytes;
}

std::optional<QString> OrvNSData::UTF8String(const QByteArray& data)
{
    const qsizetype zero = data.indexOf('\0');
    const QByteArrayView text = zero < 0 ? QByteArrayView(data) : QByteArrayView(data).first(zero);
    // Stateless, so that a sequence cut off at the end counts as an error rather than
    // as input still to come.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString result = decoder.decode(text);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    // Keeps a successful result from being a null string, so empty text stays distinct from no
    // text.
    if (result.isNull()) {
        result = QStringLiteral("");
    }
    return result;
}
