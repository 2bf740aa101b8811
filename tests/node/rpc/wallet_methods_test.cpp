// The wallet-serving methods on a regression-test node: coin lists and balances with their exact members, the
// coinbase maturity line, the thousand-coin cut, pooled transactions left out, scan pages over ordinary and cargo
// payments, outputs tracked within a page, damaged stored blocks, the page's size bounds, and the parameter
// refusals.
#include "node/rpc/wallet_methods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/address.h"
#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "tests/node/rpc/regtest_node.h"
#include "tests/support/fixtures.h"
#include "tests/support/regtest_mature_chain.h"
#include "tests/support/signing.h"

namespace tovu {
namespace {

using test::RegtestNode;

std::string Bool(bool value) { return value ? "true" : "false"; }
std::string Num(uint64_t value) { return std::to_string(value); }

// A commitment nobody holds a key for: its coins can be paid and listed, never spent in a valid block.
Bytes Commitment(uint8_t fill) { return Bytes(32, fill); }

std::string CommitmentMember(const Bytes& commitment) { return test::HexMember("ownershipcommitment", commitment); }

// The copy does not check lengths, so the commitment must not be longer than the fixed array it
// fills. Commitment makes 32 bytes.
std::string RegtestAddress(const Bytes& commitment) {
    OwnershipCommitment c{};
    std::copy(commitment.begin(), commitment.end(), c.begin());
    return EncodeAddress(NetworkType::Regtest, c);
}

std::string AddressMember(const std::string& address) { return "\"address\":\"" + address + "\""; }

// A coin object as wallets read it; "confirmed" only in listwalletunspent.
std::string CoinText(const OutPoint& out, uint64_t value, uint64_t height, bool coinbase, bool spendable,
                     bool withConfirmed) {
    // The tests compare or search for whole texts, so member order and the absence of spaces are
    // part of what is checked.
    return "{\"txid\":\"" + HexEncode(out.txid) + "\",\"vout\":" + Num(out.index) + ",\"value\":" + Num(value) +
           ",\"originatingheight\":" + Num(height) + ",\"coinbase\":" + Bool(coinbase) +
           (withConfirmed ? ",\"confirmed\":true" : "") + ",\"spendable\":" + Bool(spendable) + "}";
}

// The index is the position in the block, and position 0 is the coinbase. The hex is the full
// serialized transaction, so a cargo note must come back in it too.
std::string ScanEntry(const Transaction& tx, const Hash256& blockHash, uint64_t height, uint64_t index) {
    return "{\"txid\":\"" + HexEncode(ComputeTxid(tx)) + "\",\"blockhash\":\"" + HexEncode(blockHash) +
           "\",\"height\":" + Num(height) + ",\"index\":" + Num(index) + ",\"coinbase\":" + Bool(index == 0) +
           ",\"hex\":\"" + HexEncode(SerializeTransaction(tx)) + "\"}";
}

// Tip height and hash are read from the chain when this is called, so it must be called after the
// last block has been added.
std::string ScanResult(const ChainState& chain, uint64_t nextHeight, const std::vector<std::string>& entries) {
    std::string text = "{\"tipheight\":" + Num(chain.TipHeight()) + ",\"tiphash\":\"" + HexEncode(chain.TipHash()) +
                       "\",\"nextheight\":" + Num(nextHeight) + ",\"transactions\":[";
    for (size_t i = 0; i < entries.size(); ++i) text += (i == 0 ? "" : ",") + entries[i];
    return text + "]}";
}

// The text in `more` is appended directly to the commitment member, so it has to begin with a
// comma.
std::string Scan(RegtestNode& node, const Bytes& commitment, const std::string& more = "") {
    return node.Call("scanwallettransactions", CommitmentMember(commitment) + more);
}

// Stores blocks the chain state already holds, as block acceptance would have.
void StoreConnectedBlocks(RegtestNode& node, const std::vector<Block>& blocks) {
    for (const Block& block : blocks) {
        const Hash256 hash = BlockHash(block);
        Bytes undo;
        ASSERT_TRUE(node.Chain().BlockUndoBytes(hash, undo));
        ASSERT_TRUE(node.Store().WriteBlockUndo(hash, SerializeBlock(block), undo));
    }
}

// Puts other bytes under the active block at `height`: the scan serves what the store holds, so a crafted block
// stands in for a damaged store or for pages no valid chain builds cheaply.
void StoreAtActiveHeight(RegtestNode& node, uint64_t height, const Bytes& bytes) {
    Hash256 hash{};
    ASSERT_TRUE(node.Chain().ActiveHashAt(height, hash));
    // The undo bytes remain those of the real block. Only the block bytes are exchanged, and they
    // are filed under a hash that is not their own.
    Bytes undo;
    ASSERT_TRUE(node.Chain().BlockUndoBytes(hash, undo));
    ASSERT_TRUE(node.Store().WriteBlockUndo(hash, bytes, undo));
}

Hash256 ActiveHash(RegtestNode& node, uint64_t height) {
    Hash256 hash{};
    EXPECT_TRUE(node.Chain().ActiveHashAt(height, hash));
    return hash;
}

// A transaction with the given inputs and outputs that no chain check would pass; enough for crafted blocks.
Transaction LooseTransaction(std::vector<OutPoint> inputs, std::vector<TxOutput> outputs, uint64_t fee = 0) {
    Transaction tx;
    for (const OutPoint& in : inputs) tx.inputs.push_back(TxInput{in.txid, in.index, 0xffffffff});
    tx.outputs = std::move(outputs);
    tx.fee = fee;
    return tx;
}

// The coinbase pays the burn script, so it does not match the wallet in a scan, and the given
// transactions follow it from index 1. The Merkle root is computed last because it covers the
// complete list.
Block CraftedBlock(uint64_t height, std::vector<Transaction> transactions) {
    Block block;
    block.transactions.push_back(test::RegtestCoinbase(height, test::BurnScript()));
    block.transactions.insert(block.transactions.end(), transactions.begin(), transactions.end());
    block.header.merkleRoot = MerkleRoot(block.transactions);
    return block;
}

// The search resumes one character after each hit, so overlapping hits would be counted too. The
// patterns used here begin with a brace that does not recur in them, so for them this is a plain
// count.
size_t Count(const std::string& text, const std::string& pattern) {
    size_t n = 0;
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1)) ++n;
    return n;
}

// The shared mature chain with its blocks stored, then block 101 paying the commitment `alice` twice, once with
// cargo, each with change to the test key, and block 102 spending the first payment's change.
class PaidWallets : public ::testing::Test {
  protected:
    // The order matters: the older blocks are stored first, then each Accept builds on the tip
    // left by the one before, and `spend_` needs `pay_` to be in the chain.
    void SetUp() override {
        const test::MatureChain& mature = test::SharedMatureChain();
        // Four coins are needed: two are spent in block 101 and two are kept back as spare coins.
        ASSERT_FALSE(mature.coins.size() < 4);
        node_ = std::make_unique<RegtestNode>(mature.chain);
        // The node starts with the chain state alone. Scans read stored block bytes, so without
        // this step a page over the older blocks would be refused.
        StoreConnectedBlocks(*node_, mature.blocks);
        coinValue_ = mature.coinValue;

        // The amounts balance: 5000 for Alice, the coin's value less 7000 as change, and a fee of
        // 2000 add up to the coin's value.
        pay_ = test::SignedSpend({mature.coins[0]}, {{5000, alice_}, {coinValue_ - 7000, owner_}}, 2000);
        Transaction cargo;
        cargo.inputs.push_back(TxInput{mature.coins[1].txid, mature.coins[1].index, 0xffffffff});
        // Balanced in the same way: 7000, the change and the fee of 100000 make up the coin's
        // value, so the change is that value less 107000.
        cargo.outputs = {{7000, alice_}, {coinValue_ - 7000 - 100000, owner_}};
        cargo.fee = 100000;
        cargo.cargo = test::CargoNote(100);
        cargo.publicKey = test::TestKeyPair().publicKey;
        // Signing comes last, after the outputs, fee, cargo and key are set, since a later change
        // would no longer fit the signature.
        cargoPay_ = test::Signed(cargo, RegtestParams());
        block101_ = Accept({pay_, cargoPay_});

        // Spends the change of `pay_`, worth the coin's value less 7000: less 8000 is burned and
        // 1000 is the fee. Nothing is paid back to the owner, so a scan can find this transaction
        // only as a spend.
        spend_ = test::SignedSpend({test::OutputOf(pay_, 1)}, {{coinValue_ - 8000, test::BurnScript()}}, 1000);
        block102_ = Accept({spend_});
        spareCoins_ = {mature.coins[2], mature.coins[3]};
    }

    // Builds a block on the current tip and requires that it connects. The block's own time is
    // passed on as the time argument, which keeps the outcome independent of the clock. The order
    // given is kept behind the coinbase, so the first transaction has index 1.
    Block Accept(std::vector<Transaction> transactions) {
        const Block block = test::MakeNextBlock(node_->Chain(), {.transactions = std::move(transactions)});
        EXPECT_EQ(node_->Store().AcceptBlock(node_->Chain(), node_->Pool(), block, block.header.time),
                  AcceptBlockResult::Connected);
        return block;
    }

    RegtestNode& Node() { return *node_; }

    // Alice's two coins in outpoint order.
    std::vector<std::string> AliceCoins(bool withConfirmed) const {
        std::vector<std::pair<OutPoint, uint64_t>> coins = {{test::OutputOf(pay_), 5000},
                                                            {test::OutputOf(cargoPay_), 7000}};
        // Txids are hashes, so it is not known beforehand which payment comes first. Pairs compare
        // by outpoint before value, which gives the order of the reply.
        std::ranges::sort(coins);
        std::vector<std::string> texts;
        for (const auto& [out, value] : coins) texts.push_back(CoinText(out, value, 101, false, true, withConfirmed));
        return texts;
    }

    // Alice's coins stay unspent in all these tests, because her commitment has no key. The
    // owner's script belongs to the test key, which signs the spends.
    const Bytes alice_ = Commitment(0xa1);
    const Bytes owner_ = test::TestOwnerScript();
    std::unique_ptr<RegtestNode> node_;
    uint64_t coinValue_ = 0;
    Transaction pay_, cargoPay_, spend_;
    Block block101_, block102_;
    std::vector<OutPoint> spareCoins_;
};

TEST_F(PaidWallets, ListWalletUnspentGivesTheTipAndEveryCoinWithItsMembersInOrder) {
    const std::vector<std::string> coins = AliceCoins(true);
    // The height is the tip, 102, while both coins carry 101, the height of the block that paid
    // them.
    const std::string expected = "{\"result\":{\"height\":102,\"outputs\":[" + coins[0] + "," + coins[1] + "]}}";
    EXPECT_EQ(Node().Call("listwalletunspent", CommitmentMember(alice_)), expected);
    // Either case of hex digits names the same commitment.
    std::string upper = HexEncode(alice_);
    std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_EQ(Node().Call("listwalletunspent", "\"ownershipcommitment\":\"" + upper + "\""), expected);

    // A commitment without coins is no error: the reply is a normal result with an empty list.
    EXPECT_EQ(Node().Call("listwalletunspent", CommitmentMember(Commitment(0x77))),
              "{\"result\":{\"height\":102,\"outputs\":[]}}");
}

TEST_F(PaidWallets, CoinbaseCoinsBecomeSpendableOneHundredBlocksAfterTheirOwn) {
    // Tip 102, next block 103: a coinbase of height 3 may be spent in it, one of height 4 not yet.
    const std::string reply = Node().Call("listwalletunspent", CommitmentMember(owner_));
    const test::MatureChain& mature = test::SharedMatureChain();
    const auto coinbaseCoin = [&](uint64_t height, bool spendable) {
        // The list starts with block 1, so the block of height h is at position h - 1.
        const Transaction& coinbase = mature.blocks.at(height - 1).transactions.front();
        return CoinText(test::OutputOf(coinbase), coinbase.outputs[0].value, height, true, spendable, true);
    };
    // Maturity counts from the next block: 103 - 3 is 100 and suffices, 103 - 4 is 99 and does
    // not. Immature coins are still listed, only with "spendable" false.
    EXPECT_NE(reply.find(coinbaseCoin(3, true)), std::string::npos) << reply.substr(0, 300);
    EXPECT_NE(reply.find(coinbaseCoin(4, false)), std::string::npos);
    EXPECT_NE(reply.find(coinbaseCoin(100, false)), std::string::npos);
    // Spent coins are gone; the cargo payment's change is an ordinary coin, spendable at once.
    EXPECT_EQ(reply.find(HexEncode(test::OutputOf(pay_, 1).txid)), std::string::npos);
    EXPECT_NE(reply.find(CoinText(test::OutputOf(cargoPay_, 1), coinValue_ - 107000, 101, false, true, true)),
              std::string::npos);
}

TEST_F(PaidWallets, PooledSpendsLeaveTheCoinListButPooledOutputsDoNotJoinIt) {
    // The three replies are taken before the pool changes, so that the later ones can be compared
    // with them in full.
    const std::string aliceBefore = Node().Call("listwalletunspent", CommitmentMember(alice_));
    const std::string ownerBefore = Node().Call("listwalletunspent", CommitmentMember(owner_));
    const std::string balanceBefore = Node().Call("getaddressbalance", AddressMember(RegtestAddress(owner_)));
    // Spends one of the owner's coins and pays Alice, in the pool only.
    const Transaction pooled = test::SignedSpend({spareCoins_[0]}, {{coinValue_ - 3000, alice_}}, 3000);
    ASSERT_EQ(Node().Pool().AcceptTransaction(pooled, Node().Chain(), Node().ChainMutex()),
              MempoolAcceptCode::Accepted);
    EXPECT_EQ(Node().Call("listwalletunspent", CommitmentMember(alice_)), aliceBefore);
    const std::string spent =
        "{\"txid\":\"" + HexEncode(spareCoins_[0].txid) + "\",\"vout\":" + Num(spareCoins_[0].index) + ",";
    const std::string ownerAfter = Node().Call("listwalletunspent", CommitmentMember(owner_));
    // Besides proving that the coin was listed before, this makes the position found below valid.
    ASSERT_NE(ownerBefore.find(spent), std::string::npos);
    EXPECT_EQ(ownerAfter.find(spent), std::string::npos) << ownerAfter.substr(0, 300);
    // Nothing else changed: the spent coin's object and its separator are all that went.
    const size_t at = ownerBefore.find(spent);
    const size_t end = ownerBefore.find('}', at) + 1;
    std::string expected = ownerBefore;
    // Removes the object and one comma: the one after it, or the one before it if the object was
    // last. The length is the same either way. This needs at least two coins in the list, or the
    // opening bracket would be cut instead.
    expected.erase(ownerBefore[end] == ',' ? at : at - 1, end - at + 1);
    EXPECT_EQ(ownerAfter, expected);
    // The balance does not look at the pool: the coin now missing from the list still counts here.
    EXPECT_EQ(Node().Call("getaddressbalance", AddressMember(RegtestAddress(owner_))), balanceBefore);
}

TEST_F(PaidWallets, GetAddressBalanceSumsTheCoinsAndEchoesTheAddressAsSent) {
    const std::string address = RegtestAddress(alice_);
    // The text stops before the closing braces, so that the list of coins can be added behind the
    // height. 12000 is Alice's 5000 plus 7000.
    const std::string head = "{\"result\":{\"address\":\"" + address +
                             "\",\"balance\":12000,\"utxocount\":2,"
                             "\"height\":102";
    EXPECT_EQ(Node().Call("getaddressbalance", AddressMember(address)), head + "}}");
    EXPECT_EQ(Node().Call("getaddressbalance", AddressMember(address) + ",\"listutxos\":false"), head + "}}");
    // Coins in this reply carry no "confirmed" member, unlike those of listwalletunspent.
    const std::vector<std::string> coins = AliceCoins(false);
    EXPECT_EQ(Node().Call("getaddressbalance", AddressMember(address) + ",\"listutxos\":true"),
              head + ",\"utxos\":[" + coins[0] + "," + coins[1] + "]}}");

    // An upper-case address is the same address and comes back as it was sent.
    std::string upper = address;
    std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_EQ(Node().Call("getaddressbalance", AddressMember(upper)),
              "{\"result\":{\"address\":\"" + upper + "\",\"balance\":12000,\"utxocount\":2,\"height\":102}}");

    // An address that was never paid gives zeros, and since the list was asked for, it appears as
    // an empty array instead of being left out.
    EXPECT_EQ(Node().Call("getaddressbalance", AddressMember(RegtestAddress(Commitment(0x77))) + ",\"listutxos\":true"),
              "{\"result\":{\"address\":\"" + RegtestAddress(Commitment(0x77)) +
                  "\",\"balance\":0,\"utxocount\":0,\"height\":102,\"utxos\":[]}}");
}

TEST_F(PaidWallets, ScanPagesListEveryTransactionPayingOrSpendingTheCommitmentInChainOrder) {
    const test::MatureChain& mature = test::SharedMatureChain();
    const Hash256 hash101 = BlockHash(block101_);
    const Hash256 hash102 = BlockHash(block102_);
    const ChainState& chain = Node().Chain();

    // Without "maxblocks" a page runs to the tip when fewer than sixteen blocks are left.
    std::vector<std::string> owner;
    // The coinbases of these blocks pay the owner, so each block adds one entry. From 95 to the
    // tip there are eight blocks, fewer than the default page of sixteen.
    for (uint64_t h = 95; h <= 100; ++h) {
        owner.push_back(ScanEntry(mature.blocks[h - 1].transactions[0], BlockHash(mature.blocks[h - 1]), h, 0));
    }
    // The coinbase of block 101 pays the owner, and both payments give change to the owner, so all
    // three match.
    const std::vector<std::string> in101 = {ScanEntry(block101_.transactions[0], hash101, 101, 0),
                                            ScanEntry(pay_, hash101, 101, 1), ScanEntry(cargoPay_, hash101, 101, 2)};
    const std::vector<std::string> in102 = {ScanEntry(block102_.transactions[0], hash102, 102, 0),
                                            ScanEntry(spend_, hash102, 102, 1)};
    owner.insert(owner.end(), in101.begin(), in101.end());
    owner.insert(owner.end(), in102.begin(), in102.end());
    EXPECT_EQ(Scan(Node(), owner_, ",\"startheight\":95"), MakeResultReply(ScanResult(chain, 103, owner)));

    // The spend of the change is found in a page of its own too, through the key that signed it.
    EXPECT_EQ(Scan(Node(), owner_, ",\"startheight\":101,\"maxblocks\":1"),
              MakeResultReply(ScanResult(chain, 102, in101)));
    // A page of 16 from 102 would reach far past the tip. It ends there, and the next height is
    // 103.
    EXPECT_EQ(Scan(Node(), owner_, ",\"startheight\":102,\"maxblocks\":16"),
              MakeResultReply(ScanResult(chain, 103, in102)));

    // Paging from 0 with the reply's "nextheight" until it passes the tip finds Alice's two payments, the cargo
    // payment with its note in the hex.
    std::vector<std::string> found;
    uint64_t start = 0;
    int pages = 0;
    // The bound of 20 pages keeps a reply whose "nextheight" does not advance from looping for
    // ever.
    while (start <= chain.TipHeight() && pages < 20) {
        const std::string reply = Scan(Node(), alice_, ",\"startheight\":" + Num(start));
        ASSERT_TRUE(reply.starts_with("{\"result\":{\"tipheight\":102,")) << reply.substr(0, 200);
        const uint64_t next = std::stoull(test::NumberMember(reply, "nextheight"));
        // The starts are 0, 16, 32, 48, 64, 80 and 96. The last page is cut at the tip and gives
        // 103, which makes the seven pages expected below.
        EXPECT_EQ(next, std::min<uint64_t>(start + 16, 103));
        for (size_t at = reply.find("{\"txid\""); at != std::string::npos; at = reply.find("{\"txid\"", at + 1)) {
            // Cutting at the first closing brace yields the whole entry, because a scan entry
            // contains no nested object.
            found.push_back(reply.substr(at, reply.find('}', at) - at + 1));
        }
        start = next;
        ++pages;
    }
    EXPECT_EQ(pages, 7);
    EXPECT_EQ(found, (std::vector<std::string>{in101[1], in101[2]}));

    // Past the tip: nothing scanned, the next page still starts above the tip.
    const std::string empty = MakeResultReply(ScanResult(chain, 103, {}));
    EXPECT_EQ(Scan(Node(), alice_, ",\"startheight\":103"), empty);
    // The start is the largest 64-bit value. Adding 16 to it would wrap round to 15, so the reply
    // shows that the end of the page is worked out without overflow.
    EXPECT_EQ(Scan(Node(), alice_, ",\"startheight\":18446744073709551615,\"maxblocks\":16"), empty);
}

// The coin list is cut without an error or a sign of it in the reply, so a client can notice the
// cut only by comparing the list with "utxocount".
TEST(WalletCoinLists, StopAtAThousandCoinsWhileTheBalanceCountsEveryCoin) {
    RegtestNode node;
    const Bytes many = Commitment(0x3c);
    // A single coinbase with 1001 outputs to one commitment passes the limit by just one coin.
    const std::vector<Block> blocks =
        test::ExtendChain(node.Chain(), 1, {.payoutScript = many, .coinbaseOutputs = 1001});
    ASSERT_EQ(blocks.size(), 1u);
    const Transaction& coinbase = blocks[0].transactions[0];
    const std::string txid = HexEncode(ComputeTxid(coinbase));

    const std::string listed = node.Call("listwalletunspent", CommitmentMember(many));
    EXPECT_EQ(Count(listed, "{\"txid\":\""), 1000u);
    // All 1001 share one txid, so outpoint order is index order: 0 to 999 are listed, 1000 is not.
    EXPECT_NE(listed.find("\"vout\":999,"), std::string::npos);
    EXPECT_EQ(listed.find("\"vout\":1000,"), std::string::npos);
    // Tip 1 makes block 2 the next one, so this coinbase coin of height 1 is listed but not yet
    // spendable.
    EXPECT_NE(
        listed.find(CoinText(OutPoint{ComputeTxid(coinbase), 1}, coinbase.outputs[1].value, 1, true, false, true)),
        std::string::npos);
    // Even when cut short, the text must end as complete JSON.
    EXPECT_TRUE(listed.ends_with("}]}}"));

    const std::string balance =
        node.Call("getaddressbalance", AddressMember(RegtestAddress(many)) + ",\"listutxos\":true");
    EXPECT_EQ(Count(balance, "{\"txid\":\"" + txid + "\""), 1000u);
    // The balance is the whole subsidy of block 1, which the 1001 outputs share. It would fall
    // short if the coin missing from the list were left out of the sum as well.
    EXPECT_NE(balance.find("\"balance\":" + Num(BlockSubsidy(1, RegtestParams())) +
                           ",\"utxocount\":1001,\"height\":1,"
                           "\"utxos\":[{"),
              std::string::npos)
        << balance.substr(0, 300);
    EXPECT_EQ(balance.find("\"vout\":1000,"), std::string::npos);
}

// One fresh node answers all the cases. The calls only read, so their order does not matter, and
// commitment and address need no coins for a valid request to succeed.
TEST(WalletMethods, RefuseBadParametersWithTheirCodes) {
    RegtestNode node;
    const std::string hex = HexEncode(Commitment(0x5a));
    const std::string commitment = "\"ownershipcommitment\":\"" + hex + "\"";
    const std::string address = AddressMember(RegtestAddress(Commitment(0x5a)));
    OwnershipCommitment raw{};
    raw.fill(0x5a);
    struct Case {
        std::string method;
        std::string members;
        std::string error;  // empty: a result
    };
    std::vector<Case> cases;
    for (const std::string method : {"listwalletunspent", "scanwallettransactions"}) {
        // The first five are "missing": absent, not a string, given twice or nested in another
        // object. The other refusals are "invalid": a string that is not exactly 64 hex digits,
        // tried with 0, 62, 66 and 63 characters, and with 64 of which the last is the letter g.
        const std::vector<Case> commitmentCases = {
            {method, "", "missing-ownershipcommitment"},
            {method, "\"ownershipcommitment\":7", "missing-ownershipcommitment"},
            {method, "\"ownershipcommitment\":[\"" + hex + "\"]", "missing-ownershipcommitment"},
            {method, commitment + "," + commitment, "missing-ownershipcommitment"},
            {method, "\"params\":{" + commitment + "}", "missing-ownershipcommitment"},
            {method, "\"ownershipcommitment\":\"\"", "invalid-ownershipcommitment"},
            {method, "\"ownershipcommitment\":\"" + hex.substr(2) + "\"", "invalid-ownershipcommitment"},
            {method, "\"ownershipcommitment\":\"" + hex + "5a\"", "invalid-ownershipcommitment"},
            {method, "\"ownershipcommitment\":\"" + hex.substr(1) + "\"", "invalid-ownershipcommitment"},
            {method, "\"ownershipcommitment\":\"" + hex.substr(1) + "g\"", "invalid-ownershipcommitment"},
            {method, commitment, ""},
        };
        cases.insert(cases.end(), commitmentCases.begin(), commitmentCases.end());
    }
    // 18446744073709551616 is one more than a 64-bit number can hold. For "maxblocks", 0 and 17
    // lie just outside the range 1 to 16. A start of 7.5 is accepted, and a note with the name one
    // letter short does not count as given. For "listutxos", unlike the page bounds, the quoted
    // name elsewhere does no harm.
    const std::vector<Case> others = {
        // The commitment is checked before the page bounds.
        {"scanwallettransactions", "\"ownershipcommitment\":\"x\",\"maxblocks\":0", "invalid-ownershipcommitment"},
        {"scanwallettransactions", commitment + ",\"startheight\":\"5\"", "invalid-startheight"},
        {"scanwallettransactions", commitment + ",\"startheight\":-1", "invalid-startheight"},
        {"scanwallettransactions", commitment + ",\"startheight\":null", "invalid-startheight"},
        {"scanwallettransactions", commitment + ",\"startheight\":18446744073709551616", "invalid-startheight"},
        {"scanwallettransactions", commitment + ",\"startheight\":1,\"startheight\":1", "invalid-startheight"},
        // The quoted name anywhere in the request counts as given.
        {"scanwallettransactions", commitment + ",\"note\":\"startheight\"", "invalid-startheight"},
        {"scanwallettransactions", commitment + ",\"x\":{\"startheight\":0}", "invalid-startheight"},
        {"scanwallettransactions", commitment + ",\"startheight\":0,\"maxblocks\":0", "invalid-maxblocks"},
        {"scanwallettransactions", commitment + ",\"maxblocks\":17", "invalid-maxblocks"},
        {"scanwallettransactions", commitment + ",\"maxblocks\":\"4\"", "invalid-maxblocks"},
        {"scanwallettransactions", commitment + ",\"x\":[\"maxblocks\"]", "invalid-maxblocks"},
        {"scanwallettransactions", commitment + ",\"startheight\":0,\"maxblocks\":1", ""},
        {"scanwallettransactions", commitment + ",\"startheight\":7.5,\"maxblocks\":16", ""},
        {"scanwallettransactions", commitment + ",\"note\":\"startheigh\"", ""},
        {"getaddressbalance", "", "missing-address"},
        {"getaddressbalance", "\"address\":5", "missing-address"},
        {"getaddressbalance", address + "," + address, "missing-address"},
        {"getaddressbalance", "\"address\":\"\"", "invalid-address"},
        {"getaddressbalance", "\"address\":\"rt7qqqq\"", "invalid-address"},
        // Another network's address of the same commitment.
        {"getaddressbalance", AddressMember(EncodeAddress(NetworkType::Mainnet, raw)), "invalid-address"},
        {"getaddressbalance", "\"address\":\"" + hex + "\"", "invalid-address"},
        // The address is checked before "listutxos".
        {"getaddressbalance", "\"address\":\"x\",\"listutxos\":1", "invalid-address"},
        {"getaddressbalance", address + ",\"listutxos\":\"true\"", "invalid-listutxos"},
        {"getaddressbalance", address + ",\"listutxos\":1", "invalid-listutxos"},
        {"getaddressbalance", address + ",\"listutxos\":null", "invalid-listutxos"},
        {"getaddressbalance", address + ",\"listutxos\":true", ""},
        {"getaddressbalance", address + ",\"listutxos\":false,\"other\":\"listutxos\"", ""},
    };
    cases.insert(cases.end(), others.begin(), others.end());
    for (const Case& c : cases) {
        const std::string reply = node.Call(c.method, c.members);
        if (c.error.empty()) {
            // For accepted requests only the beginning of the result is checked. The other tests
            // cover its content.
            EXPECT_TRUE(reply.starts_with("{\"result\":{")) << c.method << " " << c.members << " -> " << reply;
        } else {
            EXPECT_EQ(reply, MakeErrorReply(c.error)) << c.method << " " << c.members;
        }
    }
}

TEST(ScanWalletTransactions, RefusesAPageWhoseStoredBlocksAreMissingOrNotCanonical) {
    const test::MatureChain& mature = test::SharedMatureChain();
    // The chain state knows every block of the mature chain, but their bytes are not in this
    // node's store, which is the gap the first refusal depends on.
    RegtestNode node(mature.chain);
    const Bytes owner = test::TestOwnerScript();
    // Only the genesis block is stored.
    EXPECT_TRUE(Scan(node, owner, ",\"startheight\":0,\"maxblocks\":1").starts_with("{\"result\":"));
    // Block 1 is missing, so the page is refused whole, although genesis alone was served just
    // before.
    EXPECT_EQ(Scan(node, owner, ",\"startheight\":0,\"maxblocks\":2"), MakeErrorReply("active-block-unavailable"));

    StoreConnectedBlocks(node, {mature.blocks[0], mature.blocks[1]});
    EXPECT_TRUE(Scan(node, owner, ",\"startheight\":1,\"maxblocks\":2").starts_with("{\"result\":"));
    Bytes trailing = SerializeBlock(mature.blocks[1]);
    // One byte behind a well-formed block: a reader that stopped at the end of the block would
    // accept it, so the refusal shows that the bytes must be used up exactly.
    trailing.push_back(0);
    const Bytes garbage(200, 0xee);
    for (const Bytes& bytes : {trailing, garbage}) {
        // Each round overwrites the bytes of height 2, so the garbage replaces the block with the
        // trailing byte.
        StoreAtActiveHeight(node, 2, bytes);
        EXPECT_EQ(Scan(node, owner, ",\"startheight\":1,\"maxblocks\":2"), MakeErrorReply("active-block-unavailable"));
        // The block before it is served alone.
        EXPECT_TRUE(Scan(node, owner, ",\"startheight\":1,\"maxblocks\":1").starts_with("{\"result\":"));
    }
}

// Crafted blocks under the active hashes of a short chain; the scan judges only the stored bytes.
class CraftedPages : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(test::ExtendChain(node_.Chain(), 3).size(), 3u); }

    RegtestNode node_;
    const Bytes wallet_ = Commitment(0xc7);
};

TEST_F(CraftedPages, AnOutputPaidEarlierInThePageMakesItsSpendMatch) {
    const Transaction pay = LooseTransaction({}, {{10, wallet_}, {20, test::BurnScript()}});
    // Spends the wallet's output under a key that is not the wallet's.
    Transaction spendTracked = LooseTransaction({test::OutputOf(pay, 0)}, {{5, test::BurnScript()}});
    spendTracked.publicKey = Bytes(2592, 0x11);
    // Spends the other output of the same payment. It must not match, which shows that txid and
    // index are tracked together and not the txid alone.
    const Transaction spendOther = LooseTransaction({test::OutputOf(pay, 1)}, {{5, test::BurnScript()}});
    // Spends the same output once more, which no valid chain allows. It is still expected to
    // match, so an output stays tracked after its first spend.
    const Transaction spendLater = LooseTransaction({test::OutputOf(pay, 0)}, {{4, test::BurnScript()}}, 1);
    const Block first = CraftedBlock(1, {pay, spendOther});
    const Block second = CraftedBlock(2, {spendTracked});
    const Block third = CraftedBlock(3, {spendLater});
    StoreAtActiveHeight(node_, 1, SerializeBlock(first));
    StoreAtActiveHeight(node_, 2, SerializeBlock(second));
    StoreAtActiveHeight(node_, 3, SerializeBlock(third));

    const ChainState& chain = node_.Chain();
    // Three entries for four crafted transactions: `spendOther` at index 2 of block 1 is left out.
    // Tracking carries over from block 1 to blocks 2 and 3 of the page.
    EXPECT_EQ(Scan(node_, wallet_, ",\"startheight\":1,\"maxblocks\":3"),
              MakeResultReply(ScanResult(
                  chain, 4,
                  {ScanEntry(pay, ActiveHash(node_, 1), 1, 1), ScanEntry(spendTracked, ActiveHash(node_, 2), 2, 1),
                   ScanEntry(spendLater, ActiveHash(node_, 3), 3, 1)})));
    // Each request tracks afresh: without the payment in its page, a spend under a foreign key is not the
    // wallet's.
    EXPECT_EQ(Scan(node_, wallet_, ",\"startheight\":2,\"maxblocks\":2"), MakeResultReply(ScanResult(chain, 4, {})));
}

// Unlike the coin lists, which are cut at their limit, a scan with too many matches gives an error
// and no entries. A client can then ask for fewer blocks instead of missing payments unawares.
TEST_F(CraftedPages, APageOfMoreThanTwoHundredFiftySixMatchesIsRefusedWhole) {
    for (const size_t matches : {size_t{256}, size_t{257}}) {
        std::vector<Transaction> txs;
        // The loop number becomes the fee, so that no two of these payments are alike.
        for (size_t i = 0; i < matches; ++i) txs.push_back(LooseTransaction({}, {{1, wallet_}}, i));
        // The crafted coinbase does not pay the wallet, so the number of matches is exactly the
        // number of payments. The second round replaces the block of the first.
        StoreAtActiveHeight(node_, 2, SerializeBlock(CraftedBlock(2, txs)));
        const std::string reply = Scan(node_, wallet_, ",\"startheight\":2,\"maxblocks\":1");
        if (matches == 256) {
            EXPECT_EQ(Count(reply, "{\"txid\":\""), 256u);
        } else {
            EXPECT_EQ(reply, MakeErrorReply("scan-result-too-large"));
        }
    }
}

TEST_F(CraftedPages, AResultObjectOfTwoMebibytesIsServedAndOneByteMoreIsRefused) {
    // A coinbase paying the wallet, `fillers` transactions that do not, and one large payment whose padding
    // output sets the length: the large entry's index (9 or 10) sets the parity, the padding the rest.
    const Hash256 hash = ActiveHash(node_, 1);
    // Builds the page for the given sizes, returns the block bytes and leaves the result object
    // the scan should give in `expected`. The length can thus be measured before anything is
    // stored.
    const auto page = [&](size_t fillers, size_t padding, std::string& expected) {
        Block block;
        block.transactions.push_back(test::RegtestCoinbase(1, wallet_));
        // The fillers do not match the wallet and so add nothing to the result. They only move the
        // large payment to a higher index.
        for (size_t i = 0; i < fillers; ++i) block.transactions.push_back(LooseTransaction({}, {{1, Bytes{0x51}}}, i));
        // 102 scripts of 10240 bytes are 1044480 bytes, or 2088960 hex digits. That is 8192 short
        // of two mebibytes, and the remaining members and the padding output fill the gap.
        std::vector<TxOutput> outputs(102, TxOutput{1, Bytes(10240, 0xdd)});
        outputs.push_back(TxOutput{1, Bytes(padding, 0xee)});
        outputs.push_back(TxOutput{1, wallet_});
        block.transactions.push_back(LooseTransaction({}, std::move(outputs)));
        block.header.merkleRoot = MerkleRoot(block.transactions);
        expected = ScanResult(node_.Chain(), 2,
                              {ScanEntry(block.transactions.front(), hash, 1, 0),
                               ScanEntry(block.transactions.back(), hash, 1, fillers + 1)});
        return SerializeBlock(block);
    };
    for (const size_t target : {kMaxScanResultBytes, kMaxScanResultBytes + 1}) {
        std::string expected;
        size_t fillers = 8;
        const int64_t base = 2000;
        // The returned bytes are ignored here: this first build serves only to measure the result.
        page(fillers, base, expected);
        // Signed arithmetic, because the measured text may be longer than the target and an
        // unsigned difference would wrap.
        const auto shortBy = [&] { return static_cast<int64_t>(target) - static_cast<int64_t>(expected.size()); };
        // Each padding byte adds two hex digits, so padding alone cannot mend an odd difference. A
        // ninth filler turns the index from 9 into 10, one character more, and makes the
        // difference even.
        if (shortBy() % 2 != 0) page(++fillers, base, expected);
        ASSERT_EQ(shortBy() % 2, 0);
        // Half the missing characters are added as bytes: a text short by 4000 would need 2000
        // more, so a padding of 4000. This holds only while nothing else in the entry changes its
        // length, which the size check below confirms.
        const int64_t padding = base + shortBy() / 2;
        ASSERT_TRUE(padding > 252 && padding <= 10240) << padding;
        const Bytes bytes = page(fillers, static_cast<size_t>(padding), expected);
        // The limit is measured on the result object itself, before MakeResultReply wraps it, so
        // the complete reply may be slightly longer.
        ASSERT_EQ(expected.size(), target);
        StoreAtActiveHeight(node_, 1, bytes);
        const std::string reply = Scan(node_, wallet_, ",\"startheight\":1,\"maxblocks\":1");
        if (target == kMaxScanResultBytes) {
            // Compared inside EXPECT_TRUE, so that a failure prints the first 200 characters
            // instead of two texts of two mebibytes.
            EXPECT_TRUE(reply == MakeResultReply(expected)) << reply.substr(0, 200);
        } else {
            EXPECT_EQ(reply, MakeErrorReply("scan-result-too-large"));
        }
    }
}

}  // namespace
}  // namespace tovu
