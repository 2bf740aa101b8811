/*
 * Checks how endpoints move between text, socket addresses and resolver answers, and how their
 * hosts are classified. Text goes through Parse and back through ToString, while
 * EndpointFromSockaddr turns binary addresses into numeric hosts. Resolve and
 * CollectResolvedAddresses produce lists of such endpoints with their socket addresses. Failure is
 * handled in two ways: parsing and address conversion leave the output as it was, whereas a failed
 * Resolve empties its list.
 */
#include "node/p2p/network_endpoint.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>
#include <set>

namespace tovu {
namespace {

TEST(NetworkEndpoint, ParsesEndpointTextsAndPrintsThemCanonically) {
    struct Case {
        const char* text;
        const char* host;
        uint16_t port;
        const char* canonical;
    };
    // Brackets are printed when the host contains colons, and leading zeros in the port are
    // dropped, so "peerhost:0080" becomes "peerhost:80". Zone suffixes, percent signs and
    // non-ASCII bytes in the host are kept as given.
    const Case cases[] = {
        {"1.2.3.4:51212", "1.2.3.4", 51212, "1.2.3.4:51212"},
        {"[::1]:51212", "::1", 51212, "[::1]:51212"},
        {"peerhost:80", "peerhost", 80, "peerhost:80"},
        {"peerhost:0080", "peerhost", 80, "peerhost:80"},
        {"a:65535", "a", 65535, "a:65535"},
        {"[fe80::1%4]:51212", "fe80::1%4", 51212, "[fe80::1%4]:51212"},
        {"[::ffff:1.2.3.4]:1", "::ffff:1.2.3.4", 1, "[::ffff:1.2.3.4]:1"},
        {"h%x\xc3\xa9:9", "h%x\xc3\xa9", 9, "h%x\xc3\xa9:9"},
    };
    for (const Case& c : cases) {
        NetworkEndpoint e;
        ASSERT_TRUE(NetworkEndpoint::Parse(c.text, e)) << c.text;
        EXPECT_EQ(e.host, c.host);
        EXPECT_EQ(e.port, c.port);
        EXPECT_EQ(e.ToString(), c.canonical);
        NetworkEndpoint again;
        // Parsing the printed form must give the same host and port, so the canonical text can be
        // stored and read again without loss.
        ASSERT_TRUE(NetworkEndpoint::Parse(e.ToString(), again));
        EXPECT_EQ(again.host, e.host);
        EXPECT_EQ(again.port, e.port);
    }
}

TEST(NetworkEndpoint, RefusesMalformedEndpointTextsAndKeepsTheOutput) {
    // The rows cover ports that are missing, zero, too large or not purely digits, whitespace in
    // either part, and brackets that are unbalanced or hold something other than an IPv6 address.
    // An IPv6 address without brackets is refused because its colons make the port ambiguous.
    const char* bad[] = {
        "",
        "::1:51212",
        "peerhost:0",
        "peerhost:65536",
        "peerhost:",
        ":80",
        "peerhost",
        "peerhost :80",
        "peerhost: 80",
        "peerhost:+80",
        "peerhost:8a",
        "peer\thost:80",
        "[%4]:1",
        "[fe80::1%]:1",
        "[fe80::1%4%5]:1",
        "[1.2.3.4]:80",
        "[::1]x80",
        "[::1]:",
        "[]:80",
        "[::1]",
        "[[::1]:80",
        "[::1]:80]",
        "[::1:80",
        "[zz::1]:80",
        "[::1%a b]:1",
        "peerhost:99999999999999999999",
    };
    for (const char* text : bad) {
        // Starts from recognisable values so that a partial write before the failure would be
        // noticed.
        NetworkEndpoint e{"keep", 7};
        EXPECT_FALSE(NetworkEndpoint::Parse(text, e)) << text;
        EXPECT_EQ(e.host, "keep");
        EXPECT_EQ(e.port, 7);
    }
    NetworkEndpoint e;
    // The explicit length of 10 keeps the zero byte and the text after it in the view; a plain C
    // string would end at "[::1". The refusal shows that the host is not cut at the zero byte.
    EXPECT_FALSE(NetworkEndpoint::Parse(std::string_view("[::1\0x]:80", 10), e));
    EXPECT_EQ(NetworkEndpoint{}.ToString(), ":0");
}

TEST(NetworkEndpoint, PortAndHostTextRules) {
    uint16_t port = 9;
    // The limit applies to the value, not to the number of digits, so a long run of leading zeros
    // is accepted.
    EXPECT_TRUE(NetworkEndpoint::ParsePort("000000000000000000080", port));
    EXPECT_EQ(port, 80);
    for (const char* bad : {"", "0", "000", "65536", "-1", "+1", " 1", "1 ", "0x10"}) {
        port = 9;
        EXPECT_FALSE(NetworkEndpoint::ParsePort(bad, port)) << bad;
        EXPECT_EQ(port, 9);
    }
    // Host text may have 1 to 255 bytes. Within that, whitespace and square brackets are refused,
    // while colons, percent signs and bytes above 0x7f pass.
    EXPECT_TRUE(IsValidHostText(std::string(255, 'a')));
    EXPECT_FALSE(IsValidHostText(std::string(256, 'a')));
    EXPECT_FALSE(IsValidHostText(""));
    for (const char* bad : {"a b", "a\tb", "a\nb", "a\vb", "a\fb", "a\rb", "a[b", "a]b"}) {
        EXPECT_FALSE(IsValidHostText(bad)) << bad;
    }
    EXPECT_TRUE(IsValidHostText("fe80::1%4"));
    EXPECT_TRUE(IsValidHostText("\x80\xff"));
}

// Takes the port in host byte order and stores it in network order; the scope id is stored
// unchanged. The check on inet_pton catches a mistyped literal, which would otherwise leave the
// address as all zeros.
sockaddr_in6 Ipv6Address(const char* text, uint16_t port, uint32_t scope) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_scope_id = scope;
    EXPECT_EQ(inet_pton(AF_INET6, text, &a.sin6_addr), 1);
    return a;
}

TEST(NetworkEndpoint, ConvertsSocketAddressesToNumericEndpoints) {
    NetworkEndpoint e;
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(51212);
    inet_pton(AF_INET, "203.0.113.9", &v4.sin_addr);
    ASSERT_TRUE(EndpointFromSockaddr(reinterpret_cast<sockaddr*>(&v4), sizeof(v4), e));
    EXPECT_EQ(e.ToString(), "203.0.113.9:51212");

    // An IPv4-mapped address comes out as a plain dotted IPv4 host. Parse differs here: it keeps
    // the "::ffff:" text as written.
    sockaddr_in6 mapped = Ipv6Address("::ffff:192.0.2.7", 80, 0);
    ASSERT_TRUE(EndpointFromSockaddr(reinterpret_cast<sockaddr*>(&mapped), sizeof(mapped), e));
    EXPECT_EQ(e.host, "192.0.2.7");
    EXPECT_EQ(e.port, 80);

    // A nonzero scope id is appended to the host as a decimal zone, so 12 gives "fe80::1%12".
    sockaddr_in6 scoped = Ipv6Address("fe80::1", 51212, 12);
    ASSERT_TRUE(EndpointFromSockaddr(reinterpret_cast<sockaddr*>(&scoped), sizeof(scoped), e));
    EXPECT_EQ(e.host, "fe80::1%12");
    EXPECT_EQ(e.ToString(), "[fe80::1%12]:51212");

    NetworkEndpoint keep{"keep", 7};
    EXPECT_FALSE(EndpointFromSockaddr(nullptr, 16, keep));
    // A length one byte short of the family's structure is refused, so the converter does not read
    // past the size the caller states.
    EXPECT_FALSE(EndpointFromSockaddr(reinterpret_cast<sockaddr*>(&v4), sizeof(v4) - 1, keep));
    EXPECT_FALSE(EndpointFromSockaddr(reinterpret_cast<sockaddr*>(&scoped), sizeof(scoped) - 1, keep));
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_FALSE(EndpointFromSockaddr(reinterpret_cast<sockaddr*>(&local), sizeof(local), keep));
    EXPECT_EQ(keep.host, "keep");
    EXPECT_EQ(keep.port, 7);
}

TEST(NetworkEndpoint, ClassifiesAddresses) {
    struct Case {
        const char* host;
        AddressClass expected;
    };
    using A = AddressClass;
    const Case cases[] = {
        {"1.2.3.4", A::Public},
        {"0.1.2.3", A::Unspecified},
        {"10.0.0.1", A::Private},
        {"127.255.0.1", A::Loopback},
        {"100.63.255.255", A::Public},
        {"100.64.0.0", A::SharedAddressSpace},
        {"100.127.255.255", A::SharedAddressSpace},
        {"100.128.0.0", A::Public},
        {"169.254.1.1", A::LinkLocal},
        {"169.253.1.1", A::Public},
        {"172.16.0.1", A::Private},
        {"172.31.255.255", A::Private},
        {"172.32.0.1", A::Public},
        {"192.168.1.1", A::Private},
        {"192.0.2.1", A::Reserved},
        {"192.0.1.1", A::Public},
        {"198.51.100.7", A::Reserved},
        {"198.18.0.0", A::Reserved},
        {"198.19.255.255", A::Reserved},
        {"198.20.0.0", A::Public},
        {"203.0.113.1", A::Reserved},
        {"224.0.0.1", A::Multicast},
        {"239.255.255.255", A::Multicast},
        {"240.0.0.1", A::Reserved},
        {"255.255.255.255", A::Reserved},
        {"::", A::Unspecified},
        {"::1", A::Loopback},
        {"::2", A::Public},
        {"::1.2.3.4", A::Public},
        {"::ffff:1.2.3.4", A::Reserved},
        {"fc00::1", A::Private},
        {"fdff::1", A::Private},
        {"fe80::1", A::LinkLocal},
        {"febf::1", A::LinkLocal},
        {"fec0::1", A::Public},
        {"ff02::1", A::Multicast},
        {"2001:db8::1", A::Reserved},
        {"2001:db9::1", A::Public},
        {"2a00::1", A::Public},
        {"localhost", A::NotNumeric},
        {"fe80::1%4", A::NotNumeric},
        {"1.2.3", A::NotNumeric},
    };
    for (const Case& c : cases) {
        const NetworkEndpoint e{c.host, 51212};
        EXPECT_EQ(e.Classify(), c.expected) << c.host;
        // Public is the one class that counts as routable, so a host name is not routable until it
        // has been resolved to an address.
        EXPECT_EQ(e.IsRoutable(), c.expected == A::Public) << c.host;
    }
    // The port is examined before the host: an empty host with port 0 yields NoPort, and the same
    // host with port 1 yields NotNumeric.
    EXPECT_EQ((NetworkEndpoint{"1.2.3.4", 0}).Classify(), A::NoPort);
    EXPECT_EQ((NetworkEndpoint{"", 0}).Classify(), A::NoPort);
    EXPECT_EQ((NetworkEndpoint{"", 1}).Classify(), A::NotNumeric);
    EXPECT_EQ((NetworkEndpoint{std::string(254, '1'), 1}).Classify(), A::NotNumeric);
    // The length of 9 keeps the embedded zero byte and the "x". Stopping at the zero byte would
    // wrongly give the public address 1.2.3.4.
    EXPECT_EQ((NetworkEndpoint{std::string("1.2.3.4\0x", 9), 1}).Classify(), A::NotNumeric);
    EXPECT_FALSE((NetworkEndpoint{"1.2.3.4", 0}).IsRoutable());
}

TEST(NetworkEndpoint, ResolvesNumericHostsAndLocalNames) {
    std::vector<ResolvedAddress> out;
    ASSERT_TRUE((NetworkEndpoint{"127.0.0.1", 51212}).Resolve(out));
    // A single entry is expected, so the resolver must not return the same address once per socket
    // type.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].family, AF_INET);
    EXPECT_EQ(out[0].addressLength, sizeof(sockaddr_in));
    EXPECT_EQ(out[0].endpoint.ToString(), "127.0.0.1:51212");

    ASSERT_TRUE((NetworkEndpoint{"localhost", 80}).Resolve(out));
    std::set<std::string> texts;
    for (const ResolvedAddress& r : out) texts.insert(r.endpoint.ToString());
    // How many addresses localhost has depends on the machine, so the test requires only that no
    // endpoint appears twice.
    EXPECT_EQ(texts.size(), out.size());

    for (const NetworkEndpoint& bad :
         {NetworkEndpoint{"127.0.0.1", 0}, NetworkEndpoint{"", 80},
          NetworkEndpoint{std::string("127.0.0.1\0x", 11), 80}, NetworkEndpoint{"no such host.invalid", 80}}) {
        // Fills the list with stale entries first, so the empty result proves that a failed
        // Resolve clears it.
        out.resize(3);
        EXPECT_FALSE(bad.Resolve(out)) << bad.host;
        EXPECT_TRUE(out.empty());
    }
}

TEST(NetworkEndpoint, ResolverWalkDropsRepeatsAndUnusableAnswersAndStopsAt32) {
    // Both vectors get their full size up front because the list entries point into v4 and at each
    // other; growing either one later would leave those pointers dangling.
    std::vector<sockaddr_in> v4(45);
    std::vector<addrinfo> list(45);
    for (size_t i = 0; i < list.size(); ++i) {
        v4[i].sin_family = AF_INET;
        v4[i].sin_port = htons(80);
        // Entries 0 and 1 name the same address; 2 is cut short; 3 is no Internet family.
        v4[i].sin_addr.s_addr = htonl(0x01020300u + static_cast<uint32_t>(i == 1 ? 0 : i));
        list[i].ai_family = i == 3 ? AF_UNIX : AF_INET;
        list[i].ai_addr = reinterpret_cast<sockaddr*>(&v4[i]);
        list[i].ai_addrlen = i == 2 ? 8 : sizeof(sockaddr_in);
        list[i].ai_next = i + 1 < list.size() ? &list[i + 1] : nullptr;
    }
    std::vector<ResolvedAddress> out;
    ASSERT_TRUE(CollectResolvedAddresses(list.data(), out));
    // Of the 45 entries, one is a repeat and two are unusable, which leaves 42, so the limit of 32
    // is what ends the walk.
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(out[0].endpoint.ToString(), "1.2.3.0:80");
    EXPECT_EQ(out[1].endpoint.ToString(), "1.2.3.4:80");
    // After entry 0, the next one kept is entry 4, so result k comes from entry k + 3. Result 31
    // is therefore entry 34, which is 1.2.3.34.
    EXPECT_EQ(out[31].endpoint.ToString(), "1.2.3.34:80");
    const auto* raw = reinterpret_cast<const uint8_t*>(&out[0].address);
    // The storage is larger than an IPv4 address, and the bytes behind the address must be zero
    // rather than leftovers.
    for (size_t i = sizeof(sockaddr_in); i < sizeof(sockaddr_storage); ++i) EXPECT_EQ(raw[i], 0);
    EXPECT_FALSE(CollectResolvedAddresses(nullptr, out));
}

}  // namespace
}  // namespace tovu
