// Cargo listing on a stored regression-test chain: the entry's fixed form with and without raw bytes, page
// ranges and their limits, the address filter by recipient and by signer, the 2 MiB bound, unreadable blocks,
// and every refusal.
#include "node/rpc/cargo_methods.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/address.h"
#include "core/block_hash.h"
#include "core/hash.h"
#include "tests/node/rpc/lookup_chain.h"

namespace tovu {
namespace {

using test::LookupChain;
using test::RegtestNode;
using test::SharedLookupChain;

// The script is taken as the 32-byte commitment itself. std::copy does not check the target's
// size, so callers must pass at most 32 bytes; Entry tests for exactly 32 before it calls this.
std::string Address(const Bytes& script) {
    Hash256 commitment{};
    std::copy(script.begin(), script.end(), commitment.begin());
    return EncodeAddress(NetworkType::Regtest, commitment);
}

// Adds quotes but escapes nothing, which suffices for the addresses used here.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

std::string AddressMember(const Bytes& script) { return "\"address\":" + Quoted(Address(script)); }

std::string Descriptor(const EncryptedNote& note) {
    // Any one of the four byte strings makes the cargo present; the format number alone does not.
    // A note with just a 5-byte ciphertext gives present true, ciphertextsize 5 and kemsize 0.
    const bool present =
        !note.kemCiphertext.empty() || !note.nonce.empty() || !note.tag.empty() || !note.ciphertext.empty();
    return "{\"present\":" + std::string(present ? "true" : "false") + ",\"format\":" + std::to_string(note.format) +
           ",\"ciphertextsize\":" + std::to_string(note.ciphertext.size()) +
           ",\"kemsize\":" + std::to_string(note.kemCiphertext.size()) + "}";
}

// One entry as a wallet expects it, built from the transaction's own fields.
std::string Entry(const Transaction& tx, const Hash256& block, uint64_t height, uint64_t index, bool hex,
                  const std::string& from) {
    // Keeps one element per output, in output order, so positions in "to" match the transaction's
    // outputs. A script that is not 32 bytes long has no address and becomes null instead of being
    // skipped. The list starts as "[", so a size above 1 means that an element is already there
    // and a comma is due.
    std::string to = "[";
    for (const TxOutput& output : tx.outputs) {
        if (to.size() > 1) to += ',';
        to += output.script.size() == 32 ? Quoted(Address(output.script)) : "null";
    }
    to += "]";
    // The size counts the full serialized transaction whether or not the hex is shown. The sender
    // arrives as finished JSON text, because it may be a quoted address, null or an empty string.
    const Bytes bytes = SerializeTransaction(tx);
    return "{\"txid\":\"" + HexEncode(ComputeTxid(tx)) + "\",\"blockhash\":\"" + HexEncode(block) +
           "\",\"height\":" + std::to_string(height) + ",\"index\":" + std::to_string(index) +
           ",\"size\":" + std::to_string(bytes.size()) + ",\"fee\":" + std::to_string(tx.fee) + ",\"from\":" + from +
           ",\"to\":" + to + ",\"cargo\":" + Descriptor(tx.cargo) +
           (hex ? ",\"hex\":\"" + HexEncode(bytes) + "\"" : "") + "}";
}

// The shared chain's cargo transactions are signed with the key behind this script, so their
// entries all expect this sender.
std::string SignerFrom() { return Quoted(Address(test::TestOwnerScript())); }

// The tip is read from the node's own chain, while the next height is given by each test, so that
// the paging arithmetic is stated by hand and not copied from the handler.
std::string Page(const ChainState& chain, uint64_t next, const std::vector<std::string>& entries) {
    std::string out = "{\"result\":{\"tipheight\":" + std::to_string(chain.TipHeight()) + ",\"tiphash\":\"" +
                      HexEncode(chain.TipHash()) + "\",\"nextheight\":" + std::to_string(next) + ",\"cargos\":[";
    for (size_t i = 0; i < entries.size(); ++i) out += (i > 0 ? "," : "") + entries[i];
    return out + "]}}";
}

size_t Count(const std::string& text, const std::string& pattern) {
    size_t n = 0;
    // The search resumes one character after each match. The patterns used here cannot overlap
    // themselves, so each occurrence counts once.
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1)) ++n;
    return n;
}

TEST(ListCargo, EntriesHaveTheirFixedFormWithAndWithoutRawBytes) {
    LookupChain& c = SharedLookupChain();
    RegtestNode& node = *c.node;
    const Hash256 b101 = BlockHash(c.block101);
    const Hash256 b102 = BlockHash(c.block102);
    for (const bool hex : {false, true}) {
        // Both entries have index 1, right after the coinbase. Block 101 also holds a plain spend
        // at index 2, and the exact comparison shows that it is left out.
        const std::vector<std::string> entries = {Entry(c.twoInputCargo, b101, 101, 1, hex, SignerFrom()),
                                                  Entry(c.cargoToB, b102, 102, 1, hex, SignerFrom())};
        std::string members = "\"startheight\":101,\"maxblocks\":2";
        if (hex) members += ",\"includehex\":true";
        // Two blocks from 101 cover 101 and 102, so the next page starts at 103, which is also the
        // tip and is not read here.
        EXPECT_EQ(node.Call("listcargo", members), Page(node.Chain(), 103, entries)) << hex;
    }
    // The agent's request: one block, raw bytes included.
    EXPECT_EQ(node.Call("{\"method\":\"listcargo\",\"startheight\":102,\"maxblocks\":1,\"includehex\":true}"),
              Page(node.Chain(), 103, {Entry(c.cargoToB, b102, 102, 1, true, SignerFrom())}));
    // An explicit false gives the same entry as leaving the member out.
    EXPECT_EQ(node.Call("listcargo", "\"startheight\":102,\"maxblocks\":1,\"includehex\":false"),
              Page(node.Chain(), 103, {Entry(c.cargoToB, b102, 102, 1, false, SignerFrom())}));
}

TEST(ListCargo, PagesCoverSixteenBlocksByDefaultUpToSixtyFourAndStopAtTheTip) {
    LookupChain& c = SharedLookupChain();
    RegtestNode& node = *c.node;
    const ChainState& chain = node.Chain();
    // With no members the page starts at height 0 and covers 0 to 15. None of these blocks holds
    // cargo, yet nextheight moves on to 16, so a caller can go on from an empty page.
    EXPECT_EQ(node.Call("{\"method\":\"listcargo\"}"), Page(chain, 16, {}));
    // A start above the tip is not an error: the page is empty and nextheight is the tip plus one.
    // The next call uses the largest 64-bit start, where adding 64 would wrap around to a small
    // height, and must still answer 104.
    EXPECT_EQ(node.Call("listcargo", "\"startheight\":104"), Page(chain, 104, {}));
    EXPECT_EQ(node.Call("listcargo", "\"startheight\":18446744073709551615,\"maxblocks\":64"), Page(chain, 104, {}));
    // 61 blocks from 40 end at height 100, one short of the first cargo in block 101, so the list
    // is empty.
    EXPECT_EQ(node.Call("listcargo", "\"startheight\":40,\"maxblocks\":61"), Page(chain, 101, {}));

    // 40 to 103: the last 64 blocks hold every cargo of the chain, the wide ones included (without their bytes).
    const std::string all = node.Call("listcargo", "\"startheight\":40,\"maxblocks\":64");
    // A failure prints just the first 200 characters, as the whole reply is long.
    EXPECT_TRUE(all.starts_with("{\"result\":{\"tipheight\":103,")) << all.substr(0, 200);
    EXPECT_EQ(test::NumberMember(all, "nextheight"), "104");
    // Six entries: one in block 101, one in block 102 and the four wide ones in block 103.
    EXPECT_EQ(Count(all, "{\"txid\":"), 6u);
    EXPECT_EQ(Count(all, "\"hex\":"), 0u);
    EXPECT_EQ(all.find(HexEncode(ComputeTxid(c.plainSpend))), std::string::npos);
    // The default page from 90 ends at the tip.
    const std::string tail = node.Call("listcargo", "\"startheight\":90");
    // 90 plus the default 16 would give 106; the page is cut at the tip, so the next height is
    // 104.
    EXPECT_EQ(test::NumberMember(tail, "nextheight"), "104");
    EXPECT_EQ(Count(tail, "{\"txid\":"), 6u);
}

TEST(ListCargo, AddressFilterKeepsCargoToOrFromTheAddress) {
    LookupChain& c = SharedLookupChain();
    RegtestNode& node = *c.node;
    const Hash256 b101 = BlockHash(c.block101);
    const Hash256 b102 = BlockHash(c.block102);
    const std::string range = "\"startheight\":101,\"maxblocks\":2,";
    const std::string first = Entry(c.twoInputCargo, b101, 101, 1, false, SignerFrom());
    const std::string second = Entry(c.cargoToB, b102, 102, 1, false, SignerFrom());
    // Recipient A is paid by the first; B by the second and by a spend without cargo, which is never listed.
    EXPECT_EQ(node.Call("listcargo", range + AddressMember(test::RecipientA())), Page(node.Chain(), 103, {first}));
    EXPECT_EQ(node.Call("listcargo", range + AddressMember(test::RecipientB())), Page(node.Chain(), 103, {second}));
    // The signer's address matches every transaction its key signed.
    EXPECT_EQ(node.Call("listcargo", range + AddressMember(test::TestOwnerScript())),
              Page(node.Chain(), 103, {first, second}));
    // An address that no cargo in the range pays or comes from gives an empty page, not a refusal.
    EXPECT_EQ(node.Call("listcargo", range + AddressMember(test::BurnScript(0x12))), Page(node.Chain(), 103, {}));
    // Coinbases pay the signer's address too, and carry no cargo.
    EXPECT_EQ(node.Call("listcargo", "\"startheight\":0," + AddressMember(test::TestOwnerScript())),
              Page(node.Chain(), 16, {}));
}

TEST(ListCargo, PageAboveTwoMebibytesIsRefusedWhole) {
    LookupChain& c = SharedLookupChain();
    RegtestNode& node = *c.node;
    // The page is not cut down to the entries that fit; the caller gets an error and no
    // nextheight, and has to ask again for fewer blocks or without the raw bytes.
    EXPECT_EQ(node.Call("listcargo", "\"startheight\":103,\"maxblocks\":1,\"includehex\":true"),
              MakeErrorReply("cargo-result-too-large"));
    // Blocks 101 and 102 fit on their own, but the oversized block 103 in the same range makes the
    // request fail as a whole.
    EXPECT_EQ(node.Call("listcargo", "\"startheight\":101,\"maxblocks\":3,\"includehex\":true"),
              MakeErrorReply("cargo-result-too-large"));
    // The same block without the raw bytes fits.
    const std::string small = node.Call("listcargo", "\"startheight\":103,\"maxblocks\":1");
    // The bound applies to the result value. The 11 extra characters are the reply's wrapping
    // around it: ten for {"result": and one for the closing brace.
    EXPECT_LE(small.size(), kMaxCargoResultBytes + 11);
    const Hash256 b103 = BlockHash(c.block103);
    std::vector<std::string> entries;
    // The coinbase takes position 0 of the block, so the wide transaction i sits at i + 1.
    for (size_t i = 0; i < c.wide.size(); ++i)
        entries.push_back(Entry(c.wide[i], b103, 103, i + 1, false, SignerFrom()));
    EXPECT_EQ(small, Page(node.Chain(), 104, entries));
    // Three of the four with their bytes still fit; the fourth passes the bound.
    const std::string three =
        "{\"tipheight\":103,\"tiphash\":\"" + HexEncode(node.Chain().TipHash()) + "\",\"nextheight\":104,\"cargos\":[" +
        Entry(c.wide[0], b103, 103, 1, true, SignerFrom()) + "," + Entry(c.wide[1], b103, 103, 2, true, SignerFrom()) +
        "," + Entry(c.wide[2], b103, 103, 3, true, SignerFrom()) + "]}";
    // Checks the test chain itself: three entries with hex stay within the bound, so the refusal
    // above depends on the fourth. This text is built without the reply's wrapping and is compared
    // with the bound directly.
    ASSERT_LE(three.size(), kMaxCargoResultBytes);
}

TEST(ListCargo, PageEndingExactlyAtTheBoundFitsAndOneByteMoreIsRefused) {
    // Stored bytes of two cargo entries, the second sized so that the whole result text, the comma between the
    // entries and the closing "]}" included, is exactly 2097152 bytes; one more fee digit passes the bound.
    RegtestNode node;
    // The accepted block gives the node an active block at height 1. Its transactions are replaced
    // further down in the store, under the same hash.
    const Block block = test::AcceptBlock(node, test::MakeNextBlock(node.Chain()));
    const Hash256 hash = BlockHash(block);
    Transaction small;
    // No public key is set, which is why the expected entries give null as the sender.
    small.inputs.push_back(TxInput{Hash256{}, 1, 0});
    small.outputs = {TxOutput{1, test::RecipientA()}};
    small.cargo.format = kNoteFormatMlKem1024;
    small.cargo.ciphertext = Bytes(5, 9);
    // 102 outputs with scripts of the maximum length supply the bulk, and the last output's script
    // is the adjustable part. These scripts show as null in "to", so lengthening the last one
    // grows the hex and leaves the address list alone.
    auto big = [&](size_t tailScript, uint64_t fee) {
        Transaction tx = small;
        tx.outputs.assign(102, TxOutput{1, Bytes(kMaxScriptBytes, 0x51)});
        tx.outputs.push_back(TxOutput{1, Bytes(tailScript, 0x52)});
        tx.fee = fee;
        return tx;
    };
    auto page = [&](const Transaction& second) {
        return Page(node.Chain(), 2, {Entry(small, hash, 1, 1, true, "null"), Entry(second, hash, 1, 2, true, "null")});
    };
    // The wrapping is subtracted from each page length, since the bound covers just the value
    // inside it.
    constexpr size_t kEnvelope = std::string_view("{\"result\":}").size();
    // A trial page with a 1000-byte tail and a one-digit fee. Its distance from the bound tells
    // how much longer the tail must be.
    const size_t probe = page(big(1000, 1)).size() - kEnvelope;
    ASSERT_LT(probe, kMaxCargoResultBytes);
    // Each script byte adds two hex digits; a second fee digit makes up an odd remainder.
    const size_t missing = kMaxCargoResultBytes - probe;
    const uint64_t fee = missing % 2 == 0 ? 1 : 10;
    const size_t tail = 1000 + missing / 2;
    ASSERT_GE(tail, 253u);
    ASSERT_LE(tail, kMaxScriptBytes);

    const Transaction fits = big(tail, fee);
    // Ten times the fee is one digit more in the "fee" member, so this page is a single character
    // longer than the one that fits.
    const Transaction over = big(tail, fee * 10);
    const std::string expected = page(fits);
    // Proves the arithmetic before the handler is asked. If another member, such as the size, had
    // gained a digit along the way, the test would stop here.
    ASSERT_EQ(expected.size() - kEnvelope, kMaxCargoResultBytes);
    for (const Transaction* second : {&fits, &over}) {
        // The header stays that of the accepted block and the coinbase stays first, so the two
        // cargo transactions land at positions 1 and 2, as the expected page has them. Each pass
        // overwrites the bytes of the one before.
        Block stored = block;
        stored.transactions = {block.transactions[0], small, *second};
        test::RewriteStoredBlock(node, hash, SerializeBlock(stored));
        EXPECT_EQ(node.Call("listcargo", "\"startheight\":1,\"maxblocks\":1,\"includehex\":true"),
                  second == &fits ? expected : MakeErrorReply("cargo-result-too-large"));
    }
}

TEST(ListCargo, RefusesEachBadParameterInOrder) {
    LookupChain& c = SharedLookupChain();
    RegtestNode& node = *c.node;
    Hash256 commitment{};
    commitment.fill(0x31);
    // A well-formed address of another network, so its row shows that the network is checked and
    // not just the spelling.
    const std::string mainnet = Quoted(EncodeAddress(NetworkType::Mainnet, commitment));
    struct Case {
        std::string members;
        const char* error;
    };
    // The checks run in the order startheight, maxblocks, includehex, address, and rows with two
    // faults expect the earlier one: a null start with maxblocks 0 gives invalid-startheight. Null
    // is refused and not taken as a missing member. The values 0 and 65 lie just outside the
    // allowed 1 to 64, and 18446744073709551616 is one above the largest 64-bit number. An empty
    // address is refused too and does not mean "no filter".
    const Case cases[] = {
        {"\"startheight\":-1", "invalid-startheight"},
        {"\"startheight\":\"1\"", "invalid-startheight"},
        {"\"startheight\":18446744073709551616", "invalid-startheight"},
        {"\"startheight\":null,\"maxblocks\":0", "invalid-startheight"},
        {"\"maxblocks\":0", "invalid-maxblocks"},
        {"\"maxblocks\":65", "invalid-maxblocks"},
        {"\"maxblocks\":\"2\"", "invalid-maxblocks"},
        {"\"maxblocks\":-3,\"includehex\":1", "invalid-maxblocks"},
        {"\"includehex\":1", "invalid-includehex"},
        {"\"includehex\":\"true\"", "invalid-includehex"},
        {"\"includehex\":null,\"address\":5", "invalid-includehex"},
        {"\"address\":5", "invalid-address"},
        {"\"address\":" + mainnet, "invalid-address"},
        {"\"address\":\"rt7notanaddress\"", "invalid-address"},
        {"\"address\":\"\"", "invalid-address"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(node.Call("listcargo", k.members), MakeErrorReply(k.error)) << k.members;
    }
}

TEST(ListCargo, BlockThatIsMissingOrDoesNotDecodeMakesThePageUnavailable) {
    RegtestNode bare(test::UnstoredChain(2));
    // The default page runs from 0 to the tip at 2 and meets blocks without stored bytes. The page
    // is refused rather than listed with a gap, which a caller could not tell from blocks without
    // cargo.
    EXPECT_EQ(bare.Call("{\"method\":\"listcargo\"}"), MakeErrorReply("active-block-unavailable"));
    // A page holding just the genesis works on the same node, so the error depends on the blocks
    // in the range and not on the node.
    EXPECT_EQ(bare.Call("listcargo", "\"startheight\":0,\"maxblocks\":1"), Page(bare.Chain(), 1, {}));

    RegtestNode node;
    const Block block = test::AcceptBlock(node, test::MakeNextBlock(node.Chain()));
    const Hash256 hash = BlockHash(block);
    Bytes undo;
    ASSERT_TRUE(node.Chain().BlockUndoBytes(hash, undo));
    // The undo bytes read above go back unchanged; only the block bytes no longer decode.
    ASSERT_TRUE(node.Store().WriteBlockUndo(hash, Bytes{0x01, 0x02, 0x03}, undo));
    EXPECT_EQ(node.Call("{\"method\":\"listcargo\"}"), MakeErrorReply("active-block-unavailable"));
    // One block from the default start covers height 0 alone, so the damaged block at height 1 is
    // not needed and the page succeeds.
    EXPECT_EQ(node.Call("listcargo", "\"maxblocks\":1"), Page(node.Chain(), 1, {}));
}

TEST(ListCargo, ListsAnyNonEmptyCargoStringAndShowsKeysItCannotName) {
    // Stored bytes that no valid chain holds: cargo with only a ciphertext, a sender without a key and one
    // with a key of the wrong length. The page lists what the active block's bytes hold.
    RegtestNode node;
    const Block block = test::AcceptBlock(node, test::MakeNextBlock(node.Chain()));
    const Hash256 hash = BlockHash(block);
    Block stored = block;
    Transaction ciphertextOnly;
    ciphertextOnly.inputs.push_back(TxInput{Hash256{}, 3, 0});
    // The first script is a 32-byte commitment, the second a single byte, so "to" must show an
    // address followed by null.
    ciphertextOnly.outputs = {TxOutput{8, test::RecipientA()}, TxOutput{9, Bytes{0x51}}};
    ciphertextOnly.cargo.format = kNoteFormatMlKem1024;
    ciphertextOnly.cargo.ciphertext = Bytes(5, 9);
    // A 10-byte key is present but is not one an address can be made from. Its sender is shown as
    // an empty string, while the transaction without a key shows null.
    Transaction shortKey = ciphertextOnly;
    shortKey.publicKey = Bytes(10, 7);
    Transaction noCargo = shortKey;
    noCargo.cargo = EncryptedNote{};
    // The transaction without cargo stands between the two others, so the expected indexes are 1
    // and 3: an entry gives its position in the block, not in the list.
    stored.transactions = {block.transactions[0], ciphertextOnly, noCargo, shortKey};
    Bytes undo;
    ASSERT_TRUE(node.Chain().BlockUndoBytes(hash, undo));
    const Bytes bytes = SerializeBlock(stored);
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(node.Store().WriteBlockUndo(hash, bytes, undo));

    EXPECT_EQ(node.Call("listcargo", ""),
              Page(node.Chain(), 2,
                   {Entry(ciphertextOnly, hash, 1, 1, false, "null"), Entry(shortKey, hash, 1, 3, false, "\"\"")}));
    const std::string reply = node.Call("listcargo", "");
    // Spells the fragment out by hand instead of through Entry and Descriptor, so a mistake shared
    // by those helpers would show here. A kemsize of 0 beside present true confirms that a
    // ciphertext alone counts as cargo.
    EXPECT_NE(reply.find("\"to\":[\"" + Address(test::RecipientA()) +
                         "\",null],\"cargo\":{\"present\":true,"
                         "\"format\":2,\"ciphertextsize\":5,\"kemsize\":0}"),
              std::string::npos)
        << reply;
}

}  // namespace
}  // namespace tovu
