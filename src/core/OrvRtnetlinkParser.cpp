/*
 * Decodes a buffer of netlink route messages into a batch of links, IPv4 addresses and status
 * flags. The outer loop steps from message to message and hands link and address payloads to their
 * own parsers, which share one attribute walker and pick out the few attributes they need through
 * a callback. An error from any level travels straight back to the caller, and the partly filled
 * batch is dropped with it. Addresses are given as integers in host order.
 */
#include "core/OrvRtnetlinkParser.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <climits>
#include <cstring>

namespace {

// Rounds up to the next multiple of four, the spacing of netlink messages and attributes: 5 gives
// 8, while 8 stays 8.
constexpr std::size_t align4(std::size_t length)
{
    return (length + 3u) & ~std::size_t(3);
}

// Headers are copied out rather than cast in place: the bytes of a datagram carry no
// alignment promise.
template <typename T>
T readStruct(const std::byte* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

OrvError failure(int code, const QString& message)
{
    return OrvError(OrvRtnetlinkParser::errorDomain(), code, message);
}

// Calls visit(type, payload, payloadLength) for each attribute in [begin, begin + size).
template <typename Visit>
std::optional<OrvError> walkAttributes(const std::byte* begin, std::size_t size, Visit&& visit)
{
    std::size_t offset = 0;
    while (offset < size) {
        const std::size_t remaining = size - offset;
        if (remaining < sizeof(rtattr)) {
            return failure(OrvRtnetlinkParser::Truncated, QStringLiteral("attribute header truncated"));
        }
        const auto attribute = readStruct<rtattr>(begin + offset);
        // The length counts the attribute's own header but not its padding. Refusing anything
        // shorter than the header also guarantees that the offset moves forward, so a zero length
        // cannot loop forever.
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > remaining) {
            return failure(OrvRtnetlinkParser::BadAttribute, QStringLiteral("attribute length %1 does not fit %2 bytes").arg(attribute.rta_len).arg(remaining));
        }
        const std::size_t headerSize = align4(sizeof(rtattr));
        // With a four-byte header, a length of 9 leaves a payload of 5, and the next attribute
        // starts 12 bytes on.
        const std::size_t payloadSize = attribute.rta_len >= headerSize ? attribute.rta_len - headerSize : 0;
        // The mask strips the flag bits for nesting and byte order, which would otherwise keep the
        // type from matching its constant.
        if (std::optional<OrvError> error = visit(attribute.rta_type & NLA_TYPE_MASK, begin + offset + headerSize, payloadSize)) {
            return error;
        }
        // The last attribute may come without its padding. A length of 7 with 7 bytes left would
        // round to 8, so the step is held to 7 and the loop ends exactly at the size.
        offset += std::min(align4(attribute.rta_len), remaining);
    }
    return std::nullopt;
}

std::optional<OrvError> readIPv4(const std::byte* payload, std::size_t size, std::uint32_t* address)
{
    if (size != 4) {
        return failure(OrvRtnetlinkParser::BadValue, QStringLiteral("IPv4 address of %1 bytes").arg(size));
    }
    *address = (std::uint32_t(std::to_integer<std::uint8_t>(payload[0])) << 24) | (std::uint32_t(std::to_integer<std::uint8_t>(payload[1])) << 16)
               | (std::uint32_t(std::to_integer<std::uint8_t>(payload[2])) << 8) | std::uint32_t(std::to_integer<std::uint8_t>(payload[3]));
    return std::nullopt;
}

std::optional<OrvError> parseLink(const std::byte* payload, std::size_t size, OrvRtnetlinkBatch& batch, bool added)
{
    if (size < sizeof(ifinfomsg)) {
        return failure(OrvRtnetlinkParser::Truncated, QStringLiteral("link message of %1 bytes").arg(size));
    }
    const auto info = readStruct<ifinfomsg>(payload);
    OrvNetworkLink link;
    link.index = info.ifi_index;
    link.type = info.ifi_type;
    link.flags = info.ifi_flags;
    const std::size_t header = align4(sizeof(ifinfomsg));
    // A message that ends with its fixed part has no attributes; the comparison keeps the unsigned
    // subtraction from wrapping.
    const std::size_t attributesSize = size > header ? size - header : 0;
    if (std::optional<OrvError> error = walkAttributes(payload + header, attributesSize, [&](unsigned type, const std::byte* value, std::size_t valueSize) -> std::optional<OrvError> {
            if (type != IFLA_IFNAME) {
                return std::nullopt;
            }
            // The search stops at the payload's end, so a missing terminator is an error and never
            // a read into the next attribute. For "eth0" the payload is 5 bytes and the length
            // found is 4.
            const void* end = std::memchr(value, 0, valueSize);
            if (end == nullptr) {
                return failure(OrvRtnetlinkParser::BadValue, QStringLiteral("interface name without its terminator"));
            }
            const auto length = static_cast<qsizetype>(static_cast<const std::byte*>(end) - value);
            if (length > 0) {
                link.name = QString::fromUtf8(reinterpret_cast<const char*>(value), length);
            }
            return std::nullopt;
        })) {
        return error;
    }
    // Removed links are counted but not listed, which tells the caller that something changed
    // without offering a link that is gone.
    ++batch.linkOrAddressMessages;
    if (added) {
        batch.links.append(link);
    }
    return std::nullopt;
}

std::optional<OrvError> parseAddress(const std::byte* payload, std::size_t size, OrvRtnetlinkBatch& batch, bool added)
{
    if (size < sizeof(ifaddrmsg)) {
        return failure(OrvRtnetlinkParser::Truncated, QStringLiteral("address message of %1 bytes").arg(size));
    }
    const auto info = readStruct<ifaddrmsg>(payload);
    // Counted before the family is looked at, so a change to an IPv6 address still shows in the
    // batch although its details are not read.
    ++batch.linkOrAddressMessages;
    if (info.ifa_family != AF_INET) {
        return std::nullopt;
    }
    // An IPv4 prefix has at most 32 bits, and the index must fit the signed field it is cast to
    // below.
    if (info.ifa_prefixlen > 32 || info.ifa_index > unsigned(INT_MAX)) {
        return failure(OrvRtnetlinkParser::BadValue, QStringLiteral("IPv4 address with prefix %1 on interface %2").arg(info.ifa_prefixlen).arg(info.ifa_index));
    }
    // Both are kept until the walk is over, because the choice between them must not depend on the
    // order of the attributes.
    std::optional<std::uint32_t> local;
    std::optional<std::uint32_t> peer;
    OrvNetworkAddress address;
    address.index = static_cast<int>(info.ifa_index);
    address.prefixLength = info.ifa_prefixlen;
    const std::size_t header = align4(sizeof(ifaddrmsg));
    const std::size_t attributesSize = size > header ? size - header : 0;
    if (std::optional<OrvError> error = walkAttributes(payload + header, attributesSize, [&](unsigned type, const std::byte* value, std::size_t valueSize) -> std::optional<OrvError> {
            std::uint32_t parsed = 0;
            // Other attributes are passed over before the size check, since they need not be four
            // bytes long.
            if (type != IFA_LOCAL && type != IFA_ADDRESS && type != IFA_BROADCAST) {
                return std::nullopt;
            }
            if (std::optional<OrvError> bad = readIPv4(value, valueSize, &parsed)) {
                return bad;
            }
            (type == IFA_LOCAL ? local : type == IFA_ADDRESS ? peer : address.broadcast) = parsed;
            return std::nullopt;
        })) {
        return error;
    }
    // On point-to-point links IFA_ADDRESS is the far end; the local address is ours.
    const std::optional<std::uint32_t> own = local ? local : peer;
    // A message with neither address is still valid: it stays counted but adds nothing to the
    // list.
    if (added && own) {
        address.address = *own;
        batch.addresses.append(address);
    }
    return std::nullopt;
}

}  // namespace

QString OrvRtnetlinkParser::errorDomain()
{
    return QStringLiteral("OrvRtnetlinkParser.ErrorDomain");
}

OrvResult<OrvRtnetlinkBatch> OrvRtnetlinkParser::parse(const std::byte* data, std::size_t size, std::optional<std::uint32_t> sequence)
{
    OrvRtnetlinkBatch batch;
    // Null data is read as an empty datagram and gives an empty batch, not an error.
    if (data == nullptr) {
        size = 0;
    }
    std::size_t offset = 0;
    while (offset < size && !batch.done) {
        const std::size_t remaining = size - offset;
        if (remaining < sizeof(nlmsghdr)) {
            return OrvError(failure(Truncated, QStringLiteral("message header truncated: %1 bytes").arg(remaining)));
        }
        const auto header = readStruct<nlmsghdr>(data + offset);
        // The length includes the 16-byte header, so this check also keeps the payload size below
        // from wrapping and the loop from standing still.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > remaining) {
            return OrvError(failure(BadLength, QStringLiteral("message length %1 does not fit %2 bytes").arg(header.nlmsg_len).arg(remaining)));
        }
        const std::byte* payload = data + offset + align4(sizeof(nlmsghdr));
        const std::size_t payloadSize = header.nlmsg_len - align4(sizeof(nlmsghdr));
        // Moved on before the message is looked at, so that the continue below cannot revisit it.
        // The last message may lack padding, hence the limit.
        offset += std::min(align4(header.nlmsg_len), remaining);

        // Tested before the flags and the type, so a late reply can neither mark this dump as
        // interrupted nor end it.
        if (sequence && header.nlmsg_seq != *sequence) {
            continue;
        }
        if ((header.nlmsg_flags & NLM_F_DUMP_INTR) != 0) {
            batch.interrupted = true;
        }
        std::optional<OrvError> error;
        switch (header.nlmsg_type) {
        case NLMSG_NOOP:
            break;
        // This also ends the loop, so whatever follows in the datagram is not read.
        case NLMSG_DONE:
            batch.done = true;
            break;
        case NLMSG_ERROR: {
            if (payloadSize < sizeof(int)) {
                return OrvError(failure(Truncated, QStringLiteral("error message of %1 bytes").arg(payloadSize)));
            }
            // Widened before negating: the kernel's value is negative, but nothing stops
            // a datagram from holding the one value whose negation overflows.
            const long long code = -static_cast<long long>(readStruct<int>(payload));
            // Zero is an acknowledgement and leaves the batch open. A kernel value of -16 gives
            // error 16; a positive value, or -2147483648, whose negation exceeds INT_MAX, is
            // reported as EINVAL.
            if (code != 0) {
                batch.errorNumber = code > 0 && code <= INT_MAX ? static_cast<int>(code) : EINVAL;
                batch.done = true;
            }
            break;
        }
        case NLMSG_OVERRUN:
            return OrvError(failure(BadLength, QStringLiteral("the kernel reports lost messages")));
        case RTM_NEWLINK:
        case RTM_DELLINK:
            error = parseLink(payload, payloadSize, batch, header.nlmsg_type == RTM_NEWLINK);
            break;
        case RTM_NEWADDR:
        case RTM_DELADDR:
            error = parseAddress(payload, payloadSize, batch, header.nlmsg_type == RTM_NEWADDR);
            break;
        default:
            break;
        }
        if (error) {
            return OrvError(*error);
        }
    }
    return batch;
}
