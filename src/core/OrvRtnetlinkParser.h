#pragma once

#include "core/OrvError.h"
#include "core/OrvNetworkSnapshot.h"

#include <QList>

#include <cstddef>
#include <cstdint>
#include <optional>

// What one datagram of route messages said.
struct OrvRtnetlinkBatch {
    QList<OrvNetworkLink> links;          // new links
    QList<OrvNetworkAddress> addresses;   // new IPv4 addresses
    int linkOrAddressMessages = 0;        // new and deleted links and addresses of any family
    bool done = false;                    // the end of a dump was reached
    bool interrupted = false;             // the kernel says the dump was inconsistent
    int errorNumber = 0;                  // the errno of an error reply, 0 for none
};

// Reads the kernel's route messages (links and addresses) from a received datagram.
// Every length is checked against the bytes at hand before it is used; a datagram with
// any message or attribute that does not fit is refused whole.
class OrvRtnetlinkParser {
public:
    enum ErrorCode { Truncated = 1, BadLength = 2, BadAttribute = 3, BadValue = 4 };

    // With a sequence number, messages of other sequences (late replies to earlier
    // requests) are passed over.
    static OrvResult<OrvRtnetlinkBatch> parse(const std::byte* data, std::size_t size,
                                              std::optional<std::uint32_t> sequence = std::nullopt);

    static QString errorDomain();
};
