#include "osc/OrvOSCParser.h"

#include "core/OrvKeptUserDefault.h"
#include "log/TLog.h"
#include "osc/OrvOSCArgumentStorage.h"
#include "osc/OrvOSCEncoding.h"
#include "osc/OrvOSCSocket.h"
#include "osc/OrvOSCValue.h"

#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

namespace {

OrvKeptUserDefault& keptDebugIncomingOSC()
{
    static OrvKeptUserDefault kept(QStringLiteral("debugIncomingOSC"));
    return kept;
}

}  // namespace

QString OrvOSCParser::debugIncomingOSCDefaultsKey() { return keptDebugIncomingOSC().key(); }

bool OrvOSCParser::debugIncomingOSC() { return keptDebugIncomingOSC().value(); }

void OrvOSCParser::setDebugIncomingOSC(bool on) { keptDebugIncomingOSC().set(on); }

void OrvOSCParser::refreshDebugIncomingOSC() { keptDebugIncomingOSC().refresh(); }

namespace {

void logIncomingMessage(const OrvOSCMessage& message)
{
    QStringList lines{QStringLiteral("Incoming OSC message:"), QStringLiteral("  ") + message.addressPattern()};
    const QVariantList arguments = message.arguments();
    if (!arguments.isEmpty()) {
        lines.append(QStringLiteral("  arguments:"));
    }
    for (const QVariant& argument : arguments) {
        QString line;
        const QString tag = OrvOSCMessage::tagForArgument(argument);
        if (tag == QStringLiteral("s")) {
            line = QStringLiteral("string: \"%1\"").arg(argument.toString());
        } else if (tag == QStringLiteral("b")) {
            line = QStringLiteral("blob: <%1>").arg(QString::fromLatin1(argument.toByteArray().toHex()));
        } else if (tag == QStringLiteral("i")) {
            line = QStringLiteral("int: %1").arg(argument.toLongLong());
        } else if (tag == QStringLiteral("f")) {
            line = QStringLiteral("float: %1").arg(argument.toDouble());
        } else if (tag == QStringLiteral("T")) {
            line = QStringLiteral("TRUE");
        } else if (tag == QStringLiteral("F")) {
            line = QStringLiteral("FALSE");
        } else if (tag == QStringLiteral("N")) {
            line = QStringLiteral("NULL");
        } else if (tag == QStringLiteral("I")) {
            line = QStringLiteral("IMPLUSE");
        }
        lines.append(QStringLiteral("    ") + line);
    }
    TLog::log(lines.join(u'\n'));
}

// Empty values of each kind a payload decodes into, whose bits start every such argument.
const QVariant emptyInt(0);
const QVariant emptyFloat(0.0F);
const QVariant emptyText{QString()};

// Makes a QVariant of the value at `slot`, uninitialised storage, without a call into Qt:
// the bits of an empty QVariant of the value's type, with the value written into them
// (both kinds live inside the QVariant). The calls to make each argument were a tenth of
// a decode.
template <typename T>
void makeInPlace(QVariant* slot, const QVariant& empty, const T& value)
{
    static_assert(QVariant::Private::CanUseInternalSpace<T> && sizeof(QVariant) == sizeof(QVariant::Private));
    Q_ASSERT(empty.metaType() == QMetaType::fromType<T>());
    std::memcpy(static_cast<void*>(slot), static_cast<const void*>(&empty), sizeof(QVariant));
    new (&slot->data_ptr().data.data) T(value);
}

// Places a decoded message, with its shared count, in the storage of its own argument
// list after the arguments: one allocation for both instead of two, a tenth of a decode.
// The message's place counts as one more holder of the storage, so that the storage
// lasts while the message or any copy of its arguments does. When the message's place is
// given back and nothing else holds the storage, the arguments are ended here, without a
// call into Qt for those whose end does nothing; otherwise the last copy ends them as
// any list does (nothing changes them in place while the place holds them).
template <typename T>
class MessageAfterArguments {
public:
    using value_type = T;
    using Header = QTypedArrayData<QVariant>;

    MessageAfterArguments(Header* header, QVariant* arguments, qsizetype count, qsizetype room)
        : m_header(header), m_arguments(arguments), m_count(count), m_room(room)
    {
    }
    template <typename U>
    MessageAfterArguments(const MessageAfterArguments<U>& other)
        : m_header(other.m_header), m_arguments(other.m_arguments), m_count(other.m_count), m_room(other.m_room)
    {
    }

    T* allocate(std::size_t n);
    void deallocate(T* place, std::size_t n) noexcept
    {
        (void)place;
        (void)n;
        if (m_header->ref_.loadAcquire() == 1) {
            OrvOSCArgumentStorage::endArguments(m_arguments, m_count);
            Header::deallocate(m_header);
            return;
        }
        // Ends this hold; whoever ends the last one ends the arguments and the storage.
        const OrvOSCArgumentStorage::Storage hold(m_header, m_arguments, m_count);
    }
    template <typename U>
    bool operator==(const MessageAfterArguments<U>& other) const
    {
        return m_header == other.m_header;
    }

private:
    template <typename U>
    friend class MessageAfterArguments;
    Header* m_header;
    QVariant* m_arguments;
    qsizetype m_count;
    qsizetype m_room;
};

// The argument slots kept after the arguments for the message and its shared count,
// which holds the allocator besides the message.
constexpr qsizetype messageSlots =
    static_cast<qsizetype>((sizeof(OrvOSCMessage) + sizeof(MessageAfterArguments<OrvOSCMessage>) + 4 * sizeof(void*) + sizeof(QVariant) - 1) / sizeof(QVariant));

template <typename T>
T* MessageAfterArguments<T>::allocate(std::size_t n)
{
    static_assert(sizeof(T) <= messageSlots * sizeof(QVariant) && alignof(T) <= alignof(QVariant));
    Q_ASSERT(n == 1);
    (void)n;
    return static_cast<T*>(static_cast<void*>(m_arguments + m_room));
}

char16_t tagCode(char tag) { return static_cast<char16_t>(static_cast<unsigned char>(tag)); }
char16_t tagCode(QChar tag) { return tag.unicode(); }

char unescaped(char escaped)
{
    if (escaped == OrvOSCParser::slipEscEsc) {
        return OrvOSCParser::slipEsc;
    }
    if (escaped == OrvOSCParser::slipEscEnd) {
        return OrvOSCParser::slipEnd;
    }
    return escaped;
}

void appendToFrame(QByteArray& frame, OrvOSCSlipState& state, QByteArrayView bytes)
{
    if (state.discardingFrame || bytes.isEmpty()) {
        return;
    }
    if (frame.size() > OrvOSCParser::maximumSlipFrameSize - bytes.size()) {
        TLog::log(QStringLiteral("Error: OrvOSCParser dropped a SLIP frame longer than %1 bytes.").arg(OrvOSCParser::maximumSlipFrameSize));
        frame = QByteArray();
        state.discardingFrame = true;
        return;
    }
    frame.append(bytes);
}

}  // namespace

void OrvOSCParser::processOscData(const QByteArray& data, OrvOSCPacketDestination* destination, const std::shared_ptr<OrvOSCSocket>& replySocket,
                                  OrvOSCControlHandler* controlHandler, bool wasEncrypted)
{
    if (destination == nullptr || data.isEmpty()) {
        return;
    }
    QByteArray packet = data;
    bool decrypted = wasEncrypted;
    // Decrypted bytes are dispatched again by their own first byte; a loop rather than a
    // call into itself, so that boxes inside boxes cannot deepen the stack.
    while (packet.at(0) == '*') {
        if (replySocket == nullptr || !replySocket->isEncrypting()) {
            TLog::log(QStringLiteral("Error: received encrypted OSC on a non-encrypted connection"));
            return;
        }
        if (packet.size() == 1) {
            TLog::log(QStringLiteral("Error: encrypted OSC data is too short"));
            return;
        }
        const std::shared_ptr<OrvOSCPacketDecrypter> encrypter = replySocket->encrypter();
        std::optional<QByteArray> clear = encrypter ? encrypter->decryptDataWithEncryptedData(packet.mid(1)) : std::nullopt;
        if (!clear) {
            TLog::log(QStringLiteral("Error: failed to decrypt OSC data"));
            return;
        }
        if (clear->isEmpty()) {
            return;
        }
        packet = std::move(*clear);
        decrypted = true;
    }

    if (!decrypted && replySocket != nullptr && replySocket->isEncrypting()) {
        TLog::log(QStringLiteral("Error: received unencrypted OSC on an encrypted connection"));
        return;
    }

    switch (packet.at(0)) {
    case '!': {
        const OrvOSCMessagePtr message = parseOscMessageData(packet);
        if (message == nullptr) {
            return;
        }
        message->setReplySocket(replySocket);
        if (controlHandler != nullptr) {
            controlHandler->handleOrvOSCControlMessage(message);
        } else {
            TLog::log(QStringLiteral("Error: Received OrvOSC control message without a control handler: %1").arg(message->addressPattern()));
        }
        return;
    }
    case '#':
        processBundleData(packet, destination, replySocket);
        return;
    case '/':
        processMessageData(packet, destination, replySocket);
        return;
    default:
        TLog::log(QStringLiteral("Error: Unrecognized OSC message of length %1.").arg(packet.size()));
        return;
    }
}

OrvOSCMessagePtr OrvOSCParser::parseOscMessageData(QByteArrayView data)
{
    IncomingLogSwitch logSwitch;
    return parseOscMessageData(data, logSwitch);
}

OrvOSCMessagePtr OrvOSCParser::parseOscMessageData(QByteArrayView data, IncomingLogSwitch& logSwitch)
{
    const char* bytes = data.data();
    const qsizetype size = data.size();
    qsizetype read = 0;
    // Decoded texts are taken by reference and copied once, into where they stay: each
    // copy of a shared text costs an atomic count, and these are most of a decode.
    QString scratch;
    const QString* addressText = OrvOSCStringAdditions::textWithOSCStringBytes(bytes, size, &read, scratch);
    if (addressText == nullptr || read == 0 || read > size) {
        TLog::log(QStringLiteral("Error: Unable to parse OSC method address."));
        return nullptr;
    }
    // Copied before any other text is decoded, which may reuse the kept one.
    QString address = *addressText;
    // The address and the arguments are this parse's own: moved into the message rather
    // than shared with it, which would cost two atomic counts each. An address is taken
    // as every new message takes one (see setAddressPatternOfNewMessage).
    const auto takeAddress = [&address](OrvOSCMessage& message) {
        // Read through a const view: the text may be shared, and a writable access would copy it.
        const QChar first = address.isEmpty() ? QChar() : std::as_const(address).front();
        if (first == u'/' || first == u'!') {
            message.m_addressPattern = std::move(address);
        }
    };
    const auto messageWith = [&takeAddress](QVariantList&& arguments) {
        auto message = std::make_shared<OrvOSCMessage>();
        takeAddress(*message);
        message->m_arguments = std::move(arguments);
        return message;
    };
    qsizetype offset = read;
    if (offset >= size || bytes[offset] != ',') {
        return messageWith({});
    }

    // Tags of plain ASCII, as every sender writes them, are read as the bytes they are;
    // any others go through the UTF-8 decoder, which refuses them or widens them into
    // characters no tag has.
    const char* tagBytes = bytes + offset;
    const OrvOSCStringAdditions::StringExtent tagExtent = OrvOSCStringAdditions::oscStringExtent(tagBytes, size - offset);
    const bool asciiTags = tagExtent.length >= 0 && tagExtent.plainASCII;
    QString decodedTags;
    if (asciiTags) {
        read = (tagExtent.length + 4) & ~qsizetype(3);
    } else {
        std::optional<QString> tags = OrvOSCStringAdditions::stringWithOSCStringBytes(tagBytes, size - offset, &read);
        if (!tags) {
            TLog::log(QStringLiteral("Error: Unable to parse type tag for OSC method %1").arg(address));
            return nullptr;
        }
        decodedTags = std::move(*tags);
    }
    const qsizetype tagCount = asciiTags ? tagExtent.length : decodedTags.size();
    // Payloads whose padding is cut off at the end leave nothing for those after them.
    const char* const end = bytes + size;
    const char* at = bytes + offset;
    // Payloads whose padding is cut off at the end leave nothing for those after them.
    const auto skip = [&at, end](qsizetype count) { at = count >= end - at ? end : at + count; };
    skip(read);

    // Every tag gives one argument or refuses the message. The list is made for the
    // arguments the bytes can hold, so that a packet of many tags whose payloads are not
    // there touches no more memory than the arguments it can have: every payload but the
    // last takes at least 4 bytes, and only the payload-less kinds take none.
    const qsizetype argumentCount = std::max(tagCount - 1, qsizetype(0));
    qsizetype room = argumentCount;
    if (const qsizetype payloadRoom = (end - at) / 4 + 1; room > payloadRoom) {
        const auto payloadless = [tagCount](const auto* tags) {
            qsizetype count = 0;
            for (qsizetype i = 1; i < tagCount; ++i) {
                const char16_t tag = tagCode(tags[i]);
                count += tag == u'T' || tag == u'F' || tag == u'N' || tag == u'I' ? 1 : 0;
            }
            return count;
        };
        room = std::min(room, payloadRoom + (asciiTags ? payloadless(tagBytes) : payloadless(decodedTags.constData())));
    }
    // Written in place into storage of that size, uninitialised: making each argument
    // empty first would cost as much as writing it. The list counts the arguments made
    // so far however the reading ends, so that it destroys those and no others.
    QVariantList arguments;
    OrvOSCArgumentStorage::Storage& storage = OrvOSCArgumentStorage::of(arguments);
    if (room > 0) {
        storage = OrvOSCArgumentStorage::Storage(QTypedArrayData<QVariant>::allocate(room + messageSlots));
    }
    QVariant* next = storage.data();
    QVariant* const last = next + room;
    // Values made elsewhere are moved in once they are whole.
    const auto place = [&next](QVariant&& value) { new (next++) QVariant(std::move(value)); };
    const auto fail = [&address](const char* kind) {
        TLog::log(QStringLiteral("Error: Unable to parse %1 argument for OSC method %2").arg(QLatin1String(kind), address));
        return false;
    };
    // Made once for tags read as bytes and once for decoded ones, so that reading a tag
    // asks nothing of where it came from.
    const auto readArguments = [&](const auto* tags) {
        for (qsizetype i = 1; i < tagCount; ++i) {
            // Never met: the room above holds every argument the bytes can give.
            if (next == last) [[unlikely]] {
                return fail("extra");
            }
            const char16_t tag = tagCode(tags[i]);
            const qsizetype remaining = end - at;
            // The three common kinds before the switch: a jump through a table for each
            // argument is harder to foresee than these tests.
            if (tag == u'i' || tag == u'f') {
                if (remaining < 4) {
                    return fail(tag == u'i' ? "int" : "float");
                }
                const std::uint32_t word = qFromBigEndian<std::uint32_t>(at);
                if (tag == u'i') {
                    makeInPlace(next++, emptyInt, static_cast<int>(word));
                } else {
                    makeInPlace(next++, emptyFloat, std::bit_cast<float>(word));
                }
                skip(4);
                continue;
            }
            qsizetype payloadSize = 0;
            switch (tag) {
            case u's': {
                const QString* text = OrvOSCStringAdditions::textWithOSCStringBytes(at, remaining, &payloadSize, scratch);
                if (text == nullptr) {
                    return fail("string");
                }
                makeInPlace(next++, emptyText, *text);
                skip(payloadSize);
                break;
            }
            case u'b': {
                std::optional<QByteArray> blob = OrvOSCBlobAdditions::dataWithOSCBlobBytes(at, remaining, &payloadSize);
                if (!blob) {
                    return fail("blob");
                }
                place(QVariant(std::move(*blob)));
                skip(payloadSize);
                break;
            }
            case u'T':
                place(QVariant::fromValue(OrvOSCValue::oscTrue()));
                break;
            case u'F':
                place(QVariant::fromValue(OrvOSCValue::oscFalse()));
                break;
            case u'N':
                place(QVariant::fromValue(OrvOSCValue::oscNull()));
                break;
            case u'I':
                place(QVariant::fromValue(OrvOSCValue::oscImpulse()));
                break;
            default:
                TLog::log(QStringLiteral("Error: Unrecognized type '%1' found in type tag for OSC method %2").arg(QChar(tag)).arg(address));
                return false;
            }
        }
        return true;
    };
    bool complete = false;
    {
        // Counted on every way out of the reading, a thrown one included.
        struct CountMade {
            ~CountMade() { storage.size = *next - storage.data(); }
            OrvOSCArgumentStorage::Storage& storage;
            QVariant* const* next;
        } countMade{storage, &next};
        complete = asciiTags ? readArguments(tagBytes) : readArguments(decodedTags.constData());
    }
    if (!complete) {
        return nullptr;
    }

    OrvOSCMessagePtr message;
    if (room > 0) {
        // No other thread can see the storage yet: its count is set, not counted up.
        storage.d_ptr()->ref_.storeRelaxed(2);
        message = std::allocate_shared<OrvOSCMessage>(MessageAfterArguments<OrvOSCMessage>(storage.d_ptr(), storage.data(), storage.size, room));
        takeAddress(*message);
        message->m_arguments = std::move(arguments);
    } else {
        message = messageWith(std::move(arguments));
    }
    if (logSwitch.isOn()) {
        logIncomingMessage(*message);
    }
    return message;
}

void OrvOSCParser::processMessageData(QByteArrayView data, OrvOSCPacketDestination* destination, const std::shared_ptr<OrvOSCSocket>& replySocket)
{
    IncomingLogSwitch logSwitch;
    processMessageData(data, destination, replySocket, logSwitch);
}

void OrvOSCParser::processMessageData(QByteArrayView data, OrvOSCPacketDestination* destination, const std::shared_ptr<OrvOSCSocket>& replySocket,
                                      IncomingLogSwitch& logSwitch)
{
    if (destination == nullptr) {
        return;
    }
    const OrvOSCMessagePtr message = parseOscMessageData(data, logSwitch);
    if (message == nullptr) {
        return;
    }
    if (replySocket != nullptr) {
        message->setReplySocket(replySocket);
    }
    destination->takeMessage(message);
}

void OrvOSCParser::processBundleData(QByteArrayView data, OrvOSCPacketDestination* destination, const std::shared_ptr<OrvOSCSocket>& replySocket)
{
    IncomingLogSwitch logSwitch;
    processBundleData(data, destination, replySocket, 1, logSwitch);
}

void OrvOSCParser::processBundleData(QByteArrayView data, OrvOSCPacketDestination* destination, const std::shared_ptr<OrvOSCSocket>& replySocket,
                                     int depth, IncomingLogSwitch& logSwitch)
{
    const char* bytes = data.data();
    const qsizetype size = data.size();
    qsizetype read = 0;
    static constexpr char bundlePrefix[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
    if (size >= 8 && std::memcmp(bytes, bundlePrefix, 8) == 0) {
        read = 8;
    } else {
        const std::optional<QString> prefix = OrvOSCStringAdditions::stringWithOSCStringBytes(bytes, size, &read);
        if (!prefix || read == 0 || read > size) {
            TLog::log(QStringLiteral("Error: Unable to parse OSC bundle prefix."));
            return;
        }
        if (*prefix != QStringLiteral("#bundle")) {
            TLog::log(QStringLiteral("Error: Received an invalid OSC bundle message."));
            return;
        }
    }
    if (size - read < 9) {
        TLog::log(QStringLiteral("Warning: Received an empty OSC bundle message."));
        return;
    }
    qsizetype offset = read + 8;  // the time tag is not used
    while (size - offset > 4) {
        const std::uint32_t elementSize = qFromBigEndian<std::uint32_t>(bytes + offset);
        offset += 4;
        if (static_cast<std::int64_t>(elementSize) > static_cast<std::int64_t>(size - offset)) {
            TLog::log(QStringLiteral("Error: A message in the OSC bundle claimed to be larger than the bundle itself."));
            return;
        }
        const QByteArrayView element(bytes + offset, static_cast<qsizetype>(elementSize));
        // An element of size 0 has no first byte to tell its kind: it is refused like
        // any element of unknown kind.
        const char kind = element.isEmpty() ? '\0' : element.front();
        if (kind == '/') {
            processMessageData(element, destination, replySocket, logSwitch);
        } else if (kind == '#') {
            if (depth >= maximumBundleDepth) {
                TLog::log(QStringLiteral("Error: OrvOSCParser dropped an OSC bundle nested deeper than %1 levels.").arg(maximumBundleDepth));
                return;
            }
            processBundleData(element, destination, replySocket, depth + 1, logSwitch);
        } else {
            TLog::log(QStringLiteral("Error: Bundle contained unrecognized OSC message of length %1.").arg(elementSize));
            return;
        }
        offset += element.size();
    }
}

void OrvOSCParser::translateSlipData(QByteArrayView data, QByteArray& frameBuffer, OrvOSCSlipState& state, OrvOSCPacketDestination* destination,
                                     OrvOSCControlHandler* controlHandler)
{
    if (state.socket == nullptr) {
        TLog::log(QStringLiteral("Error: OrvOSCParser can not translate SLIP data without a socket."));
        return;
    }
    const char* bytes = data.data();
    const qsizetype size = data.size();
    qsizetype i = 0;
    if (state.danglingESC && size > 0) {
        state.danglingESC = false;
        const char byte = unescaped(bytes[0]);
        appendToFrame(frameBuffer, state, QByteArrayView(&byte, 1));
        i = 1;
    }
    while (i < size) {
        // Runs of ordinary bytes go into the frame in one piece.
        const char* special = std::find_if(bytes + i, bytes + size, [](char c) { return c == slipEnd || c == slipEsc; });
        const qsizetype next = special - bytes;
        appendToFrame(frameBuffer, state, QByteArrayView(bytes + i, next - i));
        i = next;
        if (i >= size) {
            break;
        }
        if (bytes[i] == slipEsc) {
            if (i + 1 < size) {
                const char byte = unescaped(bytes[i + 1]);
                appendToFrame(frameBuffer, state, QByteArrayView(&byte, 1));
                i += 2;
            } else {
                state.danglingESC = true;
                i += 1;
            }
            continue;
        }
        // END: the frame is complete.
        ++i;
        QByteArray frame;
        frame.swap(frameBuffer);
        const bool dropped = state.discardingFrame;
        state.discardingFrame = false;
        if (!dropped) {
            processOscData(frame, destination, state.socket, controlHandler, false);
        }
    }
}

QByteArray OrvOSCParser::slipEncode(QByteArrayView packet)
{
    QByteArray frame;
    frame.reserve(packet.size() + 2);
    frame.append(slipEnd);
    for (const char byte : packet) {
        if (byte == slipEnd) {
            frame.append(slipEsc).append(slipEscEnd);
        } else if (byte == slipEsc) {
            frame.append(slipEsc).append(slipEscEsc);
        } else {
            frame.append(byte);
        }
    }
    frame.append(slipEnd);
    return frame;
}
