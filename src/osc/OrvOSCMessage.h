#pragma once

#include "core/OrvArchiveRegistry.h"
#include "osc/OrvOSCPacket.h"

#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <mutex>
#include <optional>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// One OSC message: an address (or a "!" control address), and arguments that are
// strings (tag s), numbers (i for integer kinds, f for floating kinds, both sent in 32
// bits), blobs (QByteArray, tag b) or OrvOSCValue True, False, Null and Impulse (T, F,
// N, I, no payload). Its binary form is OSC 1.0; its TSC form is one line of text:
// the address, then the arguments separated by spaces.
//
// Built on a listener's thread and handed to the main thread, after which it is only
// read; the reply socket and the address-parts cache may be touched from any thread.
class OrvOSCMessage : public OrvOSCPacket, public OrvCoding {
public:
    OrvOSCMessage();
    OrvOSCMessage(const OrvOSCMessage& other);
    ~OrvOSCMessage() override;

    static std::shared_ptr<OrvOSCMessage> messageWithAddressPattern(const QString& address, const QVariantList& arguments,
                                                                    std::shared_ptr<OrvOSCSocket> replySocket = {});
    // The message a TSC line stands for, or null. Numbers are read in the locale, none
    // meaning the user's current locale.
    static std::shared_ptr<OrvOSCMessage> messageWithString(const QString& text, const std::optional<QLocale>& locale = std::nullopt);
    // The address of a TSC line (null when the line is blank); the text after the first
    // space goes to argumentsString (null when there is none).
    static QString addressWithString(const QString& text, QString* argumentsString);
    static std::optional<QVariantList> argumentsWithString(const QString& text, const std::optional<QLocale>& locale = std::nullopt);
    // "s", "i", "f", "b", "T", "F", "N" or "I"; null for a value OSC cannot carry.
    static QString tagForArgument(const QVariant& argument);

    static bool legalAddress(const QString& address);
    static bool legalAddressComponent(const QString& component);
    static bool legalMethod(const QString& method);
    // The characters of a method name: printable ASCII other than space and # * , / ? [ ] { }.
    static bool isMethodCharacter(QChar c);
    static bool isAddressCharacter(QChar c);
    static bool isQuotationMark(QChar c);

    QString addressPattern() const { return m_addressPattern; }
    // Ignores an empty address and one that starts with neither "/" nor "!".
    void setAddressPattern(const QString& address);
    QString typeTagString() const;
    void setTypeTagString(const QString& tags) { m_typeTagString = tags; }
    // A reference, so that reading the arguments of a received message costs no count
    // of shared data; valid while the message lives and its arguments are not set.
    const QVariantList& arguments() const { return m_arguments; }
    // Keeps the arguments that have a tag, in order, and sets the type tag string from them.
    void setArguments(const QVariantList& arguments);
    QVariant userData() const { return m_userData.value_or(QVariant()); }
    void setUserData(const QVariant& userData) { m_userData = userData; }

    // The address split at "/" without the empty piece before the leading slash.
    QStringList addressParts() const;

    QByteArray packetData() const override;
    QString asTSC(const std::optional<QLocale>& locale) const override;
    QString asTSC() const override;
    QString description() const { return asTSC(); }

    // Same class, equal address and element-wise equal arguments; tags, user data and
    // reply socket are not compared.
    bool isEqual(const OrvOSCPacket& other) const;
    bool operator==(const OrvOSCMessage& other) const { return isEqual(other); }
    static bool argumentsEqual(const QVariant& a, const QVariant& b);

    std::shared_ptr<OrvOSCPacket> copy() const override;
    std::shared_ptr<OrvOSCMessage> copyMessage() const;

    static QString archiveClassName();
    static QStringList archiveClassChain();
    QString classNameForCoder() const override { return orvArchiveClassName<OrvOSCMessage>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<OrvOSCMessage> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    friend class OrvOSCParser;
    // A message of decoded arguments, every one of a kind that has a tag, so that none
    // is dropped and the list is kept as it is.
    static std::shared_ptr<OrvOSCMessage> messageWithTaggedArguments(const QString& address, QVariantList arguments);
    void setAddressPatternOfNewMessage(const QString& address);

    QString m_addressPattern;
    // None while the tags are those of the arguments, which are written out only when
    // asked for: most messages are encoded or dispatched without their tag string.
    std::optional<QString> m_typeTagString;
    QVariantList m_arguments;
    // Rarely set: kept out of a decoded message, whose end would otherwise call into Qt for it.
    std::optional<QVariant> m_userData;
    mutable std::mutex m_addressPartsLock;
    mutable std::optional<QStringList> m_addressPartsCache;
};

using OrvOSCMessagePtr = std::shared_ptr<OrvOSCMessage>;

// The TSC number forms, shared with callers that write or read numbers the same way.
namespace OrvOSCNumberText {
// A float as the TSC form writes it: the locale's digits, decimal separator and minus
// sign, no grouping, at least 1 and at most 6 fraction digits, rounded half up.
QString formatFloat(double value, const QLocale& locale);
// A TSC token as a number: an integral value as a qlonglong, any other as a double;
// an invalid QVariant when the token is no number in the locale.
QVariant parseNumber(const QString& token, const QLocale& locale);
}  // namespace OrvOSCNumberText
