#pragma once
// One TCP peer address: host text and port. The canonical text (ToString) is an address's identity everywhere
// in the peer-to-peer code; two endpoints are the same exactly when host bytes and port are equal.
#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovu {

// Numeric values are fixed.
enum class AddressClass : uint8_t {
    Public = 0,
    NotNumeric = 1,
    Unspecified = 2,
    Loopback = 3,
    Private = 4,
    LinkLocal = 5,
    SharedAddressSpace = 6,
    Multicast = 7,
    Reserved = 8,
    NoPort = 9,
};

struct ResolvedAddress;

struct NetworkEndpoint {
    // A host name, an IPv4 literal, or an IPv6 literal without brackets, optionally with "%" and a zone.
    std::string host;
    // 0 means no port; never produced by Parse.
    uint16_t port = 0;

    // Decimal digits only (leading zeros allowed), value 1..65535. False leaves `port` untouched.
    static bool ParsePort(std::string_view text, uint16_t& port);
    // "HOST:PORT" or "[IPv6]:PORT". False leaves `out` untouched.
    static bool Parse(std::string_view text, NetworkEndpoint& out);

    // "host:port", or "[host]:port" when the host contains ":".
    std::string ToString() const;
    // At most 32 distinct addresses, in resolver order; true when at least one was found. Blocks for as long as
    // the resolver takes on a host name.
    bool Resolve(std::vector<ResolvedAddress>& out) const;
    AddressClass Classify() const;
    // Classify() is Public.
    bool IsRoutable() const;

    friend bool operator==(const NetworkEndpoint&, const NetworkEndpoint&) = default;
};

struct ResolvedAddress {
    // Zero-filled past addressLength.
    sockaddr_storage address{};
    uint32_t addressLength = 0;
    int32_t family = 0;
    NetworkEndpoint endpoint;
};

// 1..255 bytes, no whitespace (C locale) and no "[" or "]".
bool IsValidHostText(std::string_view text);

// The numeric endpoint of an IPv4 or IPv6 socket address; an IPv4-mapped IPv6 address gives the IPv4 text and a
// non-zero scope id is appended as "%id". False leaves `out` untouched.
bool EndpointFromSockaddr(const sockaddr* address, int32_t length, NetworkEndpoint& out);

// The walk of NetworkEndpoint::Resolve over one resolver answer: skips unusable and repeated addresses and stops
// at 32 records. Clears `out` first; true when it is not empty.
bool CollectResolvedAddresses(const addrinfo* results, std::vector<ResolvedAddress>& out);

}  // namespace tovu
