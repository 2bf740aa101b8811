// The miner's request bodies and its readers of the node's replies, above all the template reader, which
// must refuse a template whose block, header and separate fields do not agree.
#include "miner/node_calls.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/block.h"
#include "core/bytes.h"
#include "tests/support/fake_node.h"

namespace tovu {
namespace {

using test::EasyTemplateBlock;
using test::TemplateReplyFor;

// Replaces the first occurrence of `from`, which must be there.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    // EXPECT rather than ASSERT, because ASSERT needs a void function and this one returns a
    // value. On a miss the text comes back unchanged, since replacing at npos would throw.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The same 32 bytes of 0x7e on each call, so the templates in these tests all build on one fixed
// parent.
Hash256 Parent() {
    Hash256 h{};
    h.fill(0x7e);
    return h;
}

TEST(MinerRequests, BodiesByteForByte) {
    // The bytes 00, ab and ff show that leading zeros are kept and that the digits are lower case.
    EXPECT_EQ(MakeGetBlockTemplateRequest(Bytes{0x00, 0xab, 0xff}),
              "{\"method\":\"getblocktemplate\",\"payoutcommitment\":\"00abff\"}");
    // A zero hash is still written out as 64 digits, and the timeout goes in as a bare number
    // without quotes.
    EXPECT_EQ(MakeWaitForNewBlockRequest(Hash256{}, 1000),
              "{\"method\":\"waitfornewblock\",\"tip\":\"" + std::string(64, '0') + "\",\"timeout\":1000}");
    EXPECT_EQ(MakeGetBlockchainInfoRequest(), "{\"method\":\"getblockchaininfo\"}");
    const Block block = EasyTemplateBlock(Parent());
    // The expected text uses the real serializer and hex encoder, so this pins the wrapping around
    // the block and not the block format itself.
    EXPECT_EQ(MakeSubmitBlockRequest(block),
              "{\"method\":\"submitblock\",\"block\":\"" + HexEncode(SerializeBlock(block)) + "\"}");
}

TEST(MinerTemplateReader, ReadsAnAgreeingTemplate) {
    const Block block = EasyTemplateBlock(Parent());
    MiningJob job;
    // The block goes through serialization, hex, reply text and back, and must come out equal; the
    // height travels only as its own field.
    ASSERT_TRUE(ParseBlockTemplate(TemplateReplyFor(block, 42), job));
    EXPECT_EQ(job.block, block);
    EXPECT_EQ(job.height, 42u);
}

TEST(MinerTemplateReader, RefusesTemplatesWhosePartsDisagree) {
    const Block block = EasyTemplateBlock(Parent());
    // The cases below are edits of this one good reply. The two hex strings serve as search keys
    // in it, so they must match its text digit for digit.
    const std::string good = TemplateReplyFor(block, 42);
    const std::string blockHex = HexEncode(SerializeBlock(block));
    const std::string headerHex = HexEncode(SerializeBlockHeader(block.header));

    // A block whose header differs from the separate one in one field.
    const auto withBlockHeader = [&](const std::function<void(BlockHeader&)>& change) {
        Block other = block;
        change(other.header);
        return Replace(good, blockHex, HexEncode(SerializeBlock(other)));
    };
    // Both the block and the separate header changed alike, so only the separate fields disagree.
    const auto withBothHeaders = [&](const std::function<void(BlockHeader&)>& change) {
        Block other = block;
        change(other.header);
        // The block goes first. Its hex also starts with the old header's hex, and once it is
        // swapped the only copy of headerHex left to find is the separate one.
        std::string reply = Replace(good, blockHex, HexEncode(SerializeBlock(other)));
        return Replace(reply, headerHex, HexEncode(SerializeBlockHeader(other.header)));
    };
    // A trailing byte after the block reads as no block at all; a non-canonical count does not serialise back.
    std::string nonCanonical = blockHex;
    // The transaction count directly follows the header, so with a header of 121 bytes it starts
    // at hex digit 242. Its one byte, two digits, gives way to a three-byte spelling of a count.
    nonCanonical.replace(2 * kBlockHeaderBytes, 2, "fd0200");

    // The name is used only in failure messages, to tell which of the many replies was wrongly
    // read.
    struct Case {
        const char* name;
        std::string reply;
    };
    // Adding 1 or flipping a bit changes a field whatever it held, while the fixed values need a
    // fixture that holds something else. The header cases are one byte short and one byte long.
    // 4294967296 is 2^32, one more than 32 bits hold; the old value stays behind under "x" so that
    // the rest of the reply is intact. An error key refuses the reply even inside a nested object,
    // and a space after the colon makes a member unreadable.
    const Case cases[] = {
        {"block time", withBlockHeader([](BlockHeader& h) { h.time += 1; })},
        {"block nonce", withBlockHeader([](BlockHeader& h) { h.nonce += 1; })},
        {"block bits", withBlockHeader([](BlockHeader& h) { h.bits = 0x207ffffe; })},
        {"block parent", withBlockHeader([](BlockHeader& h) { h.previousBlockHash[31] ^= 1; })},
        {"block merkle root", withBlockHeader([](BlockHeader& h) { h.merkleRoot[0] ^= 1; })},
        {"block commitment", withBlockHeader([](BlockHeader& h) { h.mergeMiningCommitment[5] ^= 1; })},
        {"separate nonce", withBothHeaders([](BlockHeader& h) { h.nonce = 1; })},
        {"separate curtime", withBothHeaders([](BlockHeader& h) { h.time = 5; })},
        {"separate bits", withBothHeaders([](BlockHeader& h) { h.bits = 0x1f00ffff; })},
        {"separate parent", withBothHeaders([](BlockHeader& h) { h.previousBlockHash[0] ^= 1; })},
        {"separate merkle root", withBothHeaders([](BlockHeader& h) { h.merkleRoot[31] ^= 1; })},
        {"separate commitment", withBothHeaders([](BlockHeader& h) { h.mergeMiningCommitment[0] ^= 1; })},
        {"header of 120 bytes", Replace(good, headerHex, headerHex.substr(0, 240))},
        {"header of 122 bytes", Replace(good, headerHex, headerHex + "00")},
        {"block with a trailing byte", Replace(good, blockHex, blockHex + "00")},
        {"non-canonical transaction count", Replace(good, blockHex, nonCanonical)},
        {"odd block hex", Replace(good, blockHex, blockHex + "0")},
        {"missing nonce", Replace(good, "\"nonce\":", "\"nonc\":")},
        {"missing block", Replace(good, "\"block\":", "\"blok\":")},
        {"bits above 32 bits", Replace(good, "\"bits\":", "\"bits\":4294967296,\"x\":")},
        {"nested error member", Replace(good, "\"mintime\":0", "\"note\":{\"error\":0},\"mintime\":0")},
        {"spaced member", Replace(good, "\"height\":42", "\"height\": 42")},
    };
    for (const Case& c : cases) {
        MiningJob job;
        // The reply says 42, so a height still at 7 proves that a refused template wrote nothing
        // into the job, not even the fields read before the mismatch.
        job.height = 7;
        EXPECT_FALSE(ParseBlockTemplate(c.reply, job)) << c.name;
        EXPECT_EQ(job.height, 7u) << c.name;
        EXPECT_TRUE(job.block.transactions.empty()) << c.name;
    }
}

TEST(MinerReplyReaders, SubmitStatus) {
    struct Case {
        std::string reply;
        SubmitStatus status;
    };
    // The reader looks for exact text. With spaces around the colon the status is not recognised,
    // and as there is no error key either, the result is RpcError, the same as for an empty reply.
    // An error key without a status means Rejected.
    const Case cases[] = {
        {"{\"result\":{\"status\":\"accepted\",\"hash\":\"00\",\"active\":true}}", SubmitStatus::Accepted},
        {"{\"result\":{\"status\":\"duplicate\",\"hash\":\"00\",\"active\":false}}", SubmitStatus::Duplicate},
        {"{\"result\":{\"status\":\"side-chain\",\"hash\":\"00\",\"active\":false}}", SubmitStatus::SideChain},
        {"{\"error\":\"consensus-invalid\"}", SubmitStatus::Rejected},
        // A status pattern wins over an error key.
        {"{\"error\":\"x\",\"status\":\"accepted\"}", SubmitStatus::Accepted},
        {"{\"result\":{\"status\" : \"accepted\"}}", SubmitStatus::RpcError},
        {"", SubmitStatus::RpcError},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseSubmitBlockReply(c.reply), c.status) << c.reply;
    EXPECT_EQ(SubmitStatusWord(SubmitStatus::SideChain), "side-chain");
    EXPECT_EQ(SubmitStatusWord(SubmitStatus::RpcError), "rpc-error");
}

TEST(MinerReplyReaders, NotSyncedReason) {
    struct Case {
        std::string reply;
        bool notSynced;
        std::string reason;
    };
    // An empty message and a missing one both give the default sentence. Another error is not this
    // condition and leaves the caller's text alone.
    const Case cases[] = {
        {"{\"error\":\"node-not-synced\",\"message\":\"waiting for a first peer connection\",\"height\":0}", true,
         "waiting for a first peer connection"},
        {"{\"error\":\"node-not-synced\",\"message\":\"\",\"height\":0}", true, "node is not synced with the network"},
        {"{\"error\":\"node-not-synced\"}", true, "node is not synced with the network"},
        {"{\"error\":\"template-unavailable\"}", false, "old"},
    };
    for (const Case& c : cases) {
        // Reset for each case, so that "old" at the end means the reader did not write.
        std::string reason = "old";
        EXPECT_EQ(ParseNotSynced(c.reply, reason), c.notSynced) << c.reply;
        EXPECT_EQ(reason, c.reason) << c.reply;
    }
}

TEST(MinerReplyReaders, TipReplies) {
    // Two digits make a byte, so 64 times c decodes to the 32 bytes of 0xcc expected below.
    const std::string hash(64, 'c');
    const std::string wait = "{\"result\":{\"height\":9,\"bestblockhash\":\"" + hash +
                             "\",\"synced\":false,\"miningready\":false,\"txcount\":0,\"cargocount\":0}}";
    Hash256 best{};
    uint64_t height = 0;
    ASSERT_TRUE(ParseWaitForNewBlockReply(wait, best, height));
    EXPECT_EQ(height, 9u);
    Hash256 expected{};
    expected.fill(0xcc);
    EXPECT_EQ(best, expected);
    // Starts as true so that reading false shows a real write.
    bool ready = true;
    ASSERT_TRUE(ParseMiningReady(wait, ready));
    EXPECT_FALSE(ready);
    // The member is also found without the surrounding result object.
    EXPECT_TRUE(ParseMiningReady("{\"miningready\":true}", ready));
    EXPECT_TRUE(ready);
    // Only the words true and false count; a number is refused.
    EXPECT_FALSE(ParseMiningReady("{\"miningready\":1}", ready));

    // One flaw each: an error reply, no height key, a hash of 62 digits, a hash of the right
    // length whose last character is no hex digit, and an otherwise whole reply with an error key,
    // which is refused although its value is false.
    for (const std::string& bad :
         {std::string("{\"error\":\"invalid-tip\"}"), Replace(wait, "\"height\":9", "\"heigth\":9"),
          Replace(wait, hash, hash.substr(2)), Replace(wait, hash, hash.substr(1) + "g"),
          Replace(wait, "\"synced\"", "\"error\"")}) {
        Hash256 out{};
        // The replies that still carry a height say 9, so 5 shows that a good height is not handed
        // out when another part fails.
        uint64_t h = 5;
        EXPECT_FALSE(ParseWaitForNewBlockReply(bad, out, h)) << bad;
        EXPECT_EQ(h, 5u) << bad;
        EXPECT_EQ(out, Hash256{}) << bad;
    }
}

TEST(MinerReplyReaders, ScalarReaders) {
    std::string text = "old";
    // An empty string is a value that was found, not a failure.
    EXPECT_TRUE(TemplateJsonString("{\"a\":\"\"}", "a", text));
    EXPECT_EQ(text, "");
    text = "old";
    EXPECT_FALSE(TemplateJsonString("{\"a\":\"unterminated", "a", text));
    EXPECT_FALSE(TemplateJsonString("{\"a\":7}", "a", text));
    EXPECT_EQ(text, "old");

    uint64_t value = 3;
    // The largest 64-bit value, 2^64 - 1. One more, further down, must be refused and not wrap to
    // 0.
    EXPECT_TRUE(TemplateJsonUnsigned("{\"n\":18446744073709551615}", "n", value));
    EXPECT_EQ(value, UINT64_MAX);
    // Digits are read up to the first other character, with no check of what follows, so "12x"
    // gives 12.
    EXPECT_TRUE(TemplateJsonUnsigned("{\"n\":12x", "n", value));
    EXPECT_EQ(value, 12u);
    EXPECT_FALSE(TemplateJsonUnsigned("{\"n\":18446744073709551616}", "n", value));
    EXPECT_FALSE(TemplateJsonUnsigned("{\"n\":-1}", "n", value));
    EXPECT_FALSE(TemplateJsonUnsigned("{\"n\":\"1\"}", "n", value));
    // Overflow, a minus sign and a quoted number all left the last good value in place.
    EXPECT_EQ(value, 12u);

    Bytes out{9};
    // Zero bytes from empty text is a success, and it clears what the output held.
    EXPECT_TRUE(DecodeHexToBytes("", 0, out));
    EXPECT_TRUE(out.empty());
    out = {9};
    // The text must have exactly two digits per wanted byte: 3 digits are not 8, and 6 are not 4.
    // Both are refused with the output untouched.
    EXPECT_FALSE(DecodeHexToBytes("abc", 4, out));
    EXPECT_FALSE(DecodeHexToBytes("aabbcc", 2, out));
    EXPECT_EQ(out, Bytes{9});
    EXPECT_TRUE(DecodeHexToBytes("aBcD", 2, out));
    EXPECT_EQ(out, (Bytes{0xab, 0xcd}));
    // The length fits here, so the failure comes from a bad digit, and in that case the output is
    // emptied and not kept.
    EXPECT_FALSE(DecodeHexToBytes("ab-d", 2, out));
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace tovu
