/*
 * Checks the byte layout of an addr payload both ways: a four-byte count, then for each entry a
 * length byte, the host's characters and a two-byte port. Entry and Addr build these bytes by
 * hand, so the writer is compared with a separate encoding and the reader can be fed payloads the
 * writer refuses to make. The cases pin the limits at 32 entries, hosts of 1 to 253 bytes and a
 * nonzero port. On refusal the writer leaves its output empty, while the reader leaves the
 * caller's list as it was.
 */
#include "node/p2p/addr_payload.h"

#include <gtest/gtest.h>

#include <string>

#include "core/bytes.h"

namespace tovu {
namespace {

// The length is narrowed to one byte unchecked: 254, the longest host used here, still fits, but
// 256 would be written as 0.
Bytes Entry(std::string_view host, uint16_t port) {
    Bytes out;
    WriteU8(out, static_cast<uint8_t>(host.size()));
    for (char c : host) out.push_back(static_cast<uint8_t>(c));
    WriteU16(out, port);
    return out;
}

// The count is separate from the entries so that a payload can promise more than it carries, as
// Addr(2, {good}) does.
Bytes Addr(uint32_t count, const std::vector<Bytes>& entries) {
    Bytes out;
    WriteU32(out, count);
    for (const Bytes& e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
}

TEST(AddrPayload, EntriesRoundTripWithStoredHostsAndLittleEndianPorts) {
    const std::vector<NetworkEndpoint> endpoints = {
        {"203.0.113.7", 51212},
        {"2001:db8::1", 1},
        {std::string(253, 'h'), 65535},
    };
    Bytes payload;
    ASSERT_TRUE(WriteAddrPayload(endpoints, payload));
    EXPECT_EQ(payload,
              Addr(3, {Entry("203.0.113.7", 51212), Entry("2001:db8::1", 1), Entry(std::string(253, 'h'), 65535)}));
    std::vector<NetworkEndpoint> read;
    ASSERT_TRUE(ReadAddrPayload(payload, read));
    ASSERT_EQ(read.size(), endpoints.size());
    for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].ToString(), endpoints[i].ToString());

    ASSERT_TRUE(WriteAddrPayload({}, payload));
    EXPECT_EQ(payload, (Bytes{0, 0, 0, 0}));
    // The old entry must vanish: reading replaces the list, even with nothing.
    read = {{"x", 1}};
    ASSERT_TRUE(ReadAddrPayload(payload, read));
    EXPECT_TRUE(read.empty());

    const std::vector<NetworkEndpoint> full(32, NetworkEndpoint{"198.51.100.1", 8});
    ASSERT_TRUE(WriteAddrPayload(full, payload));
    ASSERT_TRUE(ReadAddrPayload(payload, read));
    EXPECT_EQ(read.size(), 32u);
}

TEST(AddrPayload, WriterRefusesTooManyEntriesEmptyOrLongHostsAndPortZero) {
    const std::vector<NetworkEndpoint> refused[] = {
        std::vector<NetworkEndpoint>(33, NetworkEndpoint{"198.51.100.1", 8}),
        {{"198.51.100.1", 8}, {"", 8}},
        {{std::string(254, 'h'), 8}},
        {{"198.51.100.1", 0}},
    };
    for (const auto& endpoints : refused) {
        // Starts non-empty, so the check below proves that a refusal clears it.
        Bytes out = {1};
        EXPECT_FALSE(WriteAddrPayload(endpoints, out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(AddrPayload, ReaderRefusesBrokenEntriesAndLeftoverBytes) {
    const Bytes good = Entry("198.51.100.1", 8);
    // Length 0, then port 8 with its low byte first.
    Bytes zeroLength = {0, 8, 0};
    Bytes length254 = Entry(std::string(254, 'h'), 8);
    Bytes hostPastEnd = {5, 'a', 'b'};
    Bytes portCut = {1, 'a', 8};
    Bytes trailing = Addr(1, {good});
    trailing.push_back(0);
    struct Case {
        std::string name;
        Bytes payload;
    };
    const Case cases[] = {
        {"short count", {0, 0, 0}},
        {"33 entries", Addr(33, std::vector<Bytes>(33, good))},
        {"zero port", Addr(1, {Entry("198.51.100.1", 0)})},
        {"host length 0", Addr(1, {zeroLength})},
        {"host length 254", Addr(1, {length254})},
        {"host past the end", Addr(1, {hostPastEnd})},
        {"port cut short", Addr(1, {portCut})},
        {"entry missing", Addr(2, {good})},
        {"bytes after the last entry", trailing},
    };
    for (const Case& c : cases) {
        std::vector<NetworkEndpoint> untouched = {{"kept", 1}};
        EXPECT_FALSE(ReadAddrPayload(c.payload, untouched)) << c.name;
        ASSERT_EQ(untouched.size(), 1u);
        EXPECT_EQ(untouched[0].host, "kept");
    }
}

}  // namespace
}  // namespace tovu
