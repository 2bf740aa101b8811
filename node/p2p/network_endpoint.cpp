/*
 * Converts peer addresses between text, socket structures, resolver answers and address classes.
 * Parse checks text without any lookup, while Resolve asks the system resolver and hands its list
 * to CollectResolvedAddresses, which converts each usable entry through EndpointFromSockaddr and
 * uses ToString as the duplicate key. Classify understands numeric text only, so a host name has
 * to be resolved before its address can count as routable. Parse, ParsePort and
 * EndpointFromSockaddr build their result in locals and write the output only on success.
 */
#include "node/p2p/network_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <memory>

// Shares the process-wide socket start-up with every other networking unit.
#include "core/platform/socket.h"

namespace tovu {

namespace {

constexpr size_t kMaxHostText = 255;
constexpr size_t kMaxNumericHost = 253;
constexpr size_t kMaxResolved = 32;
// Room for the longest text inet_ntop writes for an IPv6 address, with its terminator.
// ParseIpLiteral therefore takes at most 64 bytes.
constexpr size_t kTextBufferSize = 65;

// The range from tab to carriage return also covers line feed, vertical tab and form feed. Unlike
// isspace, the result does not depend on the process locale.
bool IsCWhitespace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// inet_pton over a text that may hold any byte: an embedded zero byte must not turn junk into a literal.
bool ParseIpLiteral(int family, std::string_view text, void* out) {
    if (text.size() >= kTextBufferSize || text.find('\0') != std::string_view::npos) return false;
    char buffer[kTextBufferSize];
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return inet_pton(family, buffer, out) == 1;
}

AddressClass ClassifyIpv4(const std::array<uint8_t, 4>& b) {
    switch (b[0]) {
        case 0:
            return AddressClass::Unspecified;
        case 10:
            return AddressClass::Private;
        case 127:
            return AddressClass::Loopback;
        case 100:
            return (b[1] >= 64 && b[1] <= 127) ? AddressClass::SharedAddressSpace : AddressClass::Public;
        case 169:
            return b[1] == 254 ? AddressClass::LinkLocal : AddressClass::Public;
        case 172:
            return (b[1] >= 16 && b[1] <= 31) ? AddressClass::Private : AddressClass::Public;
        case 192:
            if (b[1] == 168) return AddressClass::Private;
            if (b[1] == 0 && b[2] == 2) return AddressClass::Reserved;
            return AddressClass::Public;
        case 198:
            if ((b[1] == 51 && b[2] == 100) || b[1] == 18 || b[1] == 19) return AddressClass::Reserved;
            return AddressClass::Public;
        case 203:
            return (b[1] == 0 && b[2] == 113) ? AddressClass::Reserved : AddressClass::Public;
        default:
            if (b[0] >= 224 && b[0] <= 239) return AddressClass::Multicast;
            if (b[0] >= 240) return AddressClass::Reserved;
            return AddressClass::Public;
    }
}

bool AllZero(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

AddressClass ClassifyIpv6(const std::array<uint8_t, 16>& b) {
    if (AllZero(b.data(), 15)) {
        if (b[15] == 0) return AddressClass::Unspecified;
        if (b[15] == 1) return AddressClass::Loopback;
        // Other IPv4-compatible forms fall through to the prefix tests, which call them public.
    } else if (AllZero(b.data(), 10)) {
        return (b[10] == 0xff && b[11] == 0xff) ? AddressClass::Reserved : AddressClass::Public;
    }
    if (b[0] == 0xfc || b[0] == 0xfd) return AddressClass::Private;
    // The link-local prefix is ten bits long, so the second byte may run from 0x80 to 0xbf:
    // febf::1 is LinkLocal and fec0::1 is not.
    if (b[0] == 0xfe) return (b[1] >= 0x80 && b[1] <= 0xbf) ? AddressClass::LinkLocal : AddressClass::Public;
    if (b[0] == 0xff) return AddressClass::Multicast;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return AddressClass::Reserved;
    return AddressClass::Public;
}

// Lets a unique_ptr release the resolver's list, also when collecting the addresses throws.
struct AddrinfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

// A zero byte passes this test, which is why ParseIpLiteral and Resolve look for one themselves.
bool IsValidHostText(std::string_view text) {
    if (text.empty() || text.size() > kMaxHostText) return false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsCWhitespace(c) || c == '[' || c == ']') return false;
    }
    return true;
}

bool NetworkEndpoint::ParsePort(std::string_view text, uint16_t& port) {
    if (text.empty()) return false;
    uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Testing after each digit keeps the value at 65535 or less before the next
        // multiplication, so it peaks at 655359 and cannot overflow however long the text is.
        // "70000" fails on its fifth digit and "00080" gives 80.
        if (value > 65535) return false;
    }
    if (value == 0) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool NetworkEndpoint::Parse(std::string_view text, NetworkEndpoint& out) {
    const size_t n = text.size();
    if (n == 0) return false;
    std::string_view host;
    std::string_view portText;
    if (text[0] == '[') {
        const size_t c = text.find(']');
        // For "[::1]:9000" the bracket is at c = 4, the host is characters 1 to 3 and the port
        // starts at 6. c < 2 refuses "[]:9000"; an empty port after the colon is left for
        // ParsePort to refuse.
        if (c == std::string_view::npos || c < 2 || c + 1 >= n || text[c + 1] != ':') return false;
        if (text.find('[', 1) != std::string_view::npos) return false;
        if (text.find(']', c + 2) != std::string_view::npos) return false;
        host = text.substr(1, c - 1);
        portText = text.substr(c + 2);
        std::string_view addressPart = host;
        const size_t zone = host.find('%');
        // inet_pton takes no zone, so only the part before "%" is checked as a literal. The stored
        // host keeps the zone: "fe80::1%eth0" is checked as "fe80::1".
        if (zone != std::string_view::npos) {
            if (zone == 0 || zone + 1 == host.size()) return false;
            if (host.find('%', zone + 1) != std::string_view::npos) return false;
            addressPart = host.substr(0, zone);
        }
        in6_addr ignored{};
        if (!ParseIpLiteral(AF_INET6, addressPart, &ignored)) return false;
    } else {
        const size_t c = text.find(':');
        if (c == std::string_view::npos || c == 0 || c + 1 >= n) return false;
        // An IPv6 literal must be bracketed.
        if (text.rfind(':') != c) return false;
        host = text.substr(0, c);
        portText = text.substr(c + 1);
    }
    // Bracketed hosts need this too, because the literal test did not see the zone, which could
    // still hold whitespace.
    if (!IsValidHostText(host)) return false;
    uint16_t port = 0;
    if (!ParsePort(portText, port)) return false;
    out.host.assign(host);
    out.port = port;
    return true;
}

std::string NetworkEndpoint::ToString() const {
    const std::string portText = std::to_string(port);
    // A colon in the host means an IPv6 literal; without brackets Parse would refuse the text on
    // reading it back. Host "::1" with port 9000 becomes "[::1]:9000".
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + portText;
    return host + ":" + portText;
}

bool EndpointFromSockaddr(const sockaddr* address, int32_t length, NetworkEndpoint& out) {
    // The family field has to lie within the given length before it may be read; each branch then
    // checks for its full structure.
    if (address == nullptr || length < static_cast<int32_t>(sizeof(sa_family_t))) return false;
    char text[kTextBufferSize];
    NetworkEndpoint result;
    if (address->sa_family == AF_INET) {
        if (length < static_cast<int32_t>(sizeof(sockaddr_in))) return false;
        sockaddr_in v4;
        // Copying into a local of the right type avoids depending on the alignment of the caller's
        // buffer.
        std::memcpy(&v4, address, sizeof(v4));
        if (inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text)) == nullptr) return false;
        result.host = text;
        result.port = ntohs(v4.sin_port);
    } else if (address->sa_family == AF_INET6) {
        if (length < static_cast<int32_t>(sizeof(sockaddr_in6))) return false;
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof(v6));
        const uint8_t* b = v6.sin6_addr.s6_addr;
        // Ten zero bytes and then ff ff mark an IPv4-mapped address, whose IPv4 part is bytes 12
        // to 15. Writing it as IPv4 gives a host one identity, whichever kind of socket it was
        // seen on.
        if (AllZero(b, 10) && b[10] == 0xff && b[11] == 0xff) {
            if (inet_ntop(AF_INET, b + 12, text, sizeof(text)) == nullptr) return false;
            result.host = text;
        } else {
            if (inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text)) == nullptr) return false;
            result.host = text;
            if (v6.sin6_scope_id != 0) result.host += "%" + std::to_string(v6.sin6_scope_id);
        }
        result.port = ntohs(v6.sin6_port);
    } else {
        return false;
    }
    out = std::move(result);
    return true;
}

bool CollectResolvedAddresses(const addrinfo* results, std::vector<ResolvedAddress>& out) {
    out.clear();
    // The limit counts records kept, so skipped entries do not use it up.
    for (const addrinfo* ai = results; ai != nullptr && out.size() < kMaxResolved; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        // The upper bound keeps the memcpy into record.address below inside its storage.
        // EndpointFromSockaddr checks the minimum length for the family.
        if (ai->ai_addr == nullptr || ai->ai_addrlen < 1 || ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        ResolvedAddress record;
        if (!EndpointFromSockaddr(ai->ai_addr, static_cast<int32_t>(ai->ai_addrlen), record.endpoint)) continue;
        const std::string text = record.endpoint.ToString();
        bool seen = false;
        for (const ResolvedAddress& earlier : out) {
            // Comparing canonical text also catches an IPv4 address listed both plainly and in
            // mapped form; the earlier record stays.
            if (earlier.endpoint.ToString() == text) {
                seen = true;
                break;
            }
        }
        if (seen) continue;
        std::memcpy(&record.address, ai->ai_addr, ai->ai_addrlen);
        record.addressLength = static_cast<uint32_t>(ai->ai_addrlen);
        record.family = ai->ai_family;
        out.push_back(std::move(record));
    }
    return !out.empty();
}

bool NetworkEndpoint::Resolve(std::vector<ResolvedAddress>& out) const {
    out.clear();
    // The resolver reads a C string; a zero byte inside the host would silently resolve only its start.
    if (!IsValidHostText(host) || port == 0 || host.find('\0') != std::string::npos) return false;
    addrinfo hints{};
    // The port is passed as decimal digits, so no service name lookup is wanted.
    hints.ai_flags = AI_NUMERICSERV;
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* raw = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw) != 0) return false;
    const std::unique_ptr<addrinfo, AddrinfoFree> results(raw);
    return CollectResolvedAddresses(results.get(), out);
}

AddressClass NetworkEndpoint::Classify() const {
    // The port is tested first, so even a loopback or private host gives NoPort when the port is
    // 0.
    if (port == 0) return AddressClass::NoPort;
    if (host.empty() || host.size() > kMaxNumericHost) return AddressClass::NotNumeric;
    std::array<uint8_t, 4> v4{};
    if (ParseIpLiteral(AF_INET, host, v4.data())) return ClassifyIpv4(v4);
    std::array<uint8_t, 16> v6{};
    // inet_pton refuses a zone, so a host such as "fe80::1%2" ends as NotNumeric rather than
    // LinkLocal.
    if (ParseIpLiteral(AF_INET6, host, v6.data())) return ClassifyIpv6(v6);
    return AddressClass::NotNumeric;
}

bool NetworkEndpoint::IsRoutable() const { return Classify() == AddressClass::Public; }

}  // namespace tovu
