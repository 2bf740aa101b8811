// The mining and submission methods on a regression-test node: the mining gate, the template and how its
// fields agree, submitted blocks on the tip and on side branches with the waiters they wake, and submitted
// transactions from admission through the template into a block.
#include "node/rpc/mining_methods.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "node/chain/block_template.h"
#include "tests/node/rpc/regtest_node.h"
#include "tests/support/fixtures.h"
#include "tests/support/regtest_mature_chain.h"
#include "tests/support/signing.h"

namespace tovu {
namespace {

using Clock = std::chrono::steady_clock;
using test::HexMember;
using test::NumberMember;
using test::RegtestNode;
using test::StringMember;

std::string PayoutMember(const Bytes& script) { return HexMember("payoutcommitment", script); }

// Asks with a well-formed payout, so an error in the reply cannot come from the argument.
std::string TemplateRequest(RegtestNode& node) {
    return node.Call("getblocktemplate", PayoutMember(test::TestOwnerScript()));
}

// A failed expectation does not stop the helper: the caller then gets a default or partly read
// block, and the reply printed with the failure shows why.
Block BlockOfTemplate(const std::string& reply) {
    Bytes bytes;
    Block block;
    EXPECT_TRUE(HexDecode(StringMember(reply, "block"), bytes)) << reply;
    EXPECT_TRUE(ByteReader(bytes).ReadBlock(block)) << reply;
    return block;
}

// A template's block with a nonce that meets its bits.
Block SolvedTemplate(RegtestNode& node) {
    // The template arrives with nonce 0. Grinding works on the header alone, so the transactions
    // and the merkle root stay as the node built them.
    Block block = BlockOfTemplate(TemplateRequest(node));
    EXPECT_TRUE(test::GrindNonce(block.header));
    return block;
}

std::string Submit(RegtestNode& node, const Block& block) {
    return node.Call("submitblock", HexMember("block", SerializeBlock(block)));
}

// Expected reply for a block that was new to the node. "active" says whether it is on the active
// chain, "propagated" whether the relay went through; the two vary independently, as a side-branch
// block can be relayed and a tip block can fail to be.
std::string SubmitResult(const std::string& status, const Block& block, bool active, bool propagated) {
    return "{\"result\":{\"status\":\"" + status + "\",\"hash\":\"" + HexEncode(BlockHash(block)) +
           "\",\"active\":" + (active ? "true" : "false") + ",\"propagated\":" + (propagated ? "true" : "false") + "}}";
}

// A known block is not relayed again, so this reply has no "propagated" member.
std::string DuplicateResult(const Block& block, bool active) {
    return "{\"result\":{\"status\":\"duplicate\",\"hash\":\"" + HexEncode(BlockHash(block)) +
           "\",\"active\":" + (active ? "true" : "false") + "}}";
}

// waitfornewblock on another thread, through the dispatcher like any client thread.
std::future<std::string> WaitAsync(RegtestNode& node, const Hash256& tip, uint64_t timeoutMs) {
    // The request text is built before the thread starts and copied into it, so the caller's tip
    // need not outlive this call. The node is held by reference and has to outlive the future.
    const std::string request = "{\"method\":\"waitfornewblock\",\"tip\":\"" + HexEncode(tip) +
                                "\",\"timeout\":" + std::to_string(timeoutMs) + "}";
    return std::async(std::launch::async, [&node, request] { return node.Call(request); });
}

TEST(GetBlockTemplate, ClosedGateAnswersNodeNotSyncedBeforeLookingAtTheRequest) {
    RegtestNode node;
    test::ScriptedNetwork& net = node.Network();
    // The status has height 4 while the node's chain is still at genesis, so the "height" in the
    // refusal can only come from the network status.
    net.status = SyncStatus{.localHeight = 4,
                            .bestPeerHeight = 9,
                            .bestPeerHeightKnown = true,
                            .blocksBehind = 5,
                            .miningReady = false,
                            .statusText = "node is \"5\" block(s) behind \\ wait"};
    const std::string body =
        "{\"error\":\"node-not-synced\",\"message\":\"node is \\\"5\\\" block(s) behind \\\\ wait\",\"height\":4,"
        "\"peerheight\":9}";
    // No argument, a bad one and a good one get the same answer, which shows that the gate comes
    // before argument checks.
    EXPECT_EQ(node.Call("getblocktemplate", ""), body);
    EXPECT_EQ(node.Call("getblocktemplate", "\"payoutcommitment\":\"zz\""), body);
    EXPECT_EQ(TemplateRequest(node), body);

    // An announced height counts only when some peer is known to have announced one.
    net.status.bestPeerHeightKnown = false;
    EXPECT_EQ(NumberMember(TemplateRequest(node), "peerheight"), "0");
}

TEST(GetBlockTemplate, PayoutCommitmentMustBeThirtyTwoHexBytesOfEitherCase) {
    RegtestNode node;
    const std::string hex(64, 'a');
    struct Case {
        std::string members;
        std::string error;  // empty: a template
    };
    // A payout that is absent, not a string or given twice counts as missing; a string that is
    // present but wrong counts as invalid. The bad strings have 0, 62, 66, 64 and 63 characters,
    // the 64 ending in a "g" that is no hex digit. Upper case and mixed case pass.
    const Case cases[] = {
        {"", "missing-payoutcommitment"},
        {"\"payoutcommitment\":7", "missing-payoutcommitment"},
        {"\"payoutcommitment\":\"" + hex + "\",\"payoutcommitment\":\"" + hex + "\"", "missing-payoutcommitment"},
        {"\"payoutcommitment\":\"\"", "invalid-payoutcommitment"},
        {"\"payoutcommitment\":\"" + hex.substr(2) + "\"", "invalid-payoutcommitment"},
        {"\"payoutcommitment\":\"" + hex + "aa\"", "invalid-payoutcommitment"},
        {"\"payoutcommitment\":\"" + hex.substr(1) + "g\"", "invalid-payoutcommitment"},
        {"\"payoutcommitment\":\"" + hex.substr(1) + "\"", "invalid-payoutcommitment"},
        {"\"payoutcommitment\":\"" + std::string(64, 'C') + "\"", ""},
        {"\"payoutcommitment\":\"" + std::string(32, 'd') + std::string(32, 'E') + "\"", ""},
    };
    for (const Case& c : cases) {
        const std::string reply = node.Call("getblocktemplate", c.members);
        if (c.error.empty()) {
            // The start of the result is enough here; the next test checks a template in full.
            EXPECT_TRUE(reply.starts_with("{\"result\":{\"version\":1,")) << c.members << " -> " << reply;
        } else {
            EXPECT_EQ(reply, MakeErrorReply(c.error)) << c.members;
        }
    }
}

TEST(GetBlockTemplate, BlockHeaderAndSeparateFieldsDescribeOneBlockOnTheTip) {
    RegtestNode node;
    const Bytes payout(32, 0x5c);
    // The unknown "extra" member, with nested values, must neither disturb the payout nor cause an
    // error.
    const std::string reply = node.Call("getblocktemplate", PayoutMember(payout) + ",\"extra\":[1,{}]");
    const Block block = BlockOfTemplate(reply);
    // Stops the test here if the count is wrong, because the coinbase is read by index below.
    ASSERT_EQ(block.transactions.size(), 1u);
    const BlockHeader& h = block.header;

    NextBlockContext context;
    ASSERT_TRUE(node.Chain().GetNextBlockContext(context));
    EXPECT_EQ(h.previousBlockHash, node.Chain().TipHash());
    EXPECT_EQ(h.bits, context.requiredBits);
    // The template's time is not fixed by the test, so it is held to the lower bound and not to an
    // exact value.
    EXPECT_GE(h.time, context.minTime);
    EXPECT_EQ(h.merkleRoot, MerkleRoot(block.transactions));
    const Transaction& coinbase = block.transactions[0];
    ASSERT_EQ(coinbase.outputs.size(), 1u);
    EXPECT_EQ(coinbase.outputs[0].script, payout);
    // The pool is empty, so the coinbase pays the bare subsidy of height 1 with no fees on top.
    EXPECT_EQ(coinbase.outputs[0].value, BlockSubsidy(1, RegtestParams()));

    // The whole reply, member by member, follows from the block itself.
    const std::string expected =
        "{\"result\":{\"version\":1,\"previousblockhash\":\"" + HexEncode(h.previousBlockHash) +
        "\",\"height\":1,\"bits\":" + std::to_string(h.bits) + ",\"curtime\":" + std::to_string(h.time) +
        ",\"mintime\":" + std::to_string(context.minTime) +
        ",\"coinbasevalue\":" + std::to_string(coinbase.outputs[0].value) + ",\"fees\":0,\"coinbasetxn\":\"" +
        HexEncode(SerializeTransaction(coinbase)) + "\",\"merkleroot\":\"" + HexEncode(h.merkleRoot) +
        "\",\"mergeminingformat\":0,\"mergeminingcommitment\":\"" + std::string(64, '0') +
        "\",\"nonce\":0,\"sizelimit\":2097152,\"mempoolavailable\":true,\"transactions\":[],\"header\":\"" +
        HexEncode(SerializeBlockHeader(h)) + "\",\"block\":\"" + HexEncode(SerializeBlock(block)) + "\"}}";
    // Times and hashes in the expected text come from the decoded block, so the comparison holds
    // whenever the test runs, yet still catches a separate field that disagrees with the block.
    EXPECT_EQ(reply, expected);
}

TEST(GetBlockTemplate, ChainWithoutTipGivesNoSnapshot) {
    ChainState empty(RegtestParams());
    std::mutex chainMutex;
    Mempool pool(kNodeMempoolLimits);
    test::ScriptedNetwork net;
    // The scripted network and a valid 32-byte payout get the request past the mining gate and the
    // argument checks, leaving the absent tip as the cause of the error.
    NodeContext node{.chain = &empty, .chainMutex = &chainMutex, .mempool = &pool, .network = net.Network()};
    const std::string payout = "{\"method\":\"getblocktemplate\"," + PayoutMember(Bytes(32, 1)) + "}";
    EXPECT_EQ(HandleGetBlockTemplate(node, RequestParams(payout)), MakeErrorReply("chain-snapshot-unavailable"));
}

TEST(SubmitBlock, RefusesWhatIsNotAConnectableBlockAndChangesNothing) {
    RegtestNode node;
    const Hash256 genesis = node.Chain().TipHash();
    Block orphan = test::MakeNextBlock(node.Chain());
    // The nonce is not ground again after this change, and the expected error is still the unknown
    // parent.
    orphan.header.previousBlockHash.fill(0x77);
    Block badRoot = test::MakeNextBlock(node.Chain());
    badRoot.header.merkleRoot.fill(0x01);
    // Changing the root changes the header hash, so the nonce is ground again; otherwise missing
    // proof of work could be what gets the block refused.
    ASSERT_TRUE(test::GrindNonce(badRoot.header));
    const Bytes good = SerializeBlock(test::MakeNextBlock(node.Chain()));
    Bytes trailing = good;
    trailing.push_back(0);

    struct Case {
        std::string members;
        std::string error;
    };
    // An empty string, an odd digit count, a non-hex digit and one byte above the limit fail as
    // hex. Texts that decode but do not hold exactly one block, including a good block with one
    // extra byte, are malformed blocks. Only the last two cases are readable blocks, refused for
    // their parent and their contents.
    const Case cases[] = {
        {"", "missing-block"},
        {"\"block\":12", "missing-block"},
        {"\"block\":\"\"", "malformed-block-hex"},
        {"\"block\":\"abc\"", "malformed-block-hex"},
        {"\"block\":\"0g\"", "malformed-block-hex"},
        {"\"block\":\"" + std::string(2 * (kMaxBlockBytes + 1), '0') + "\"", "malformed-block-hex"},
        // The largest hex the method reads reaches the block reader.
        {"\"block\":\"" + std::string(2 * kMaxBlockBytes, '0') + "\"", "malformed-block"},
        {"\"block\":\"0100\"", "malformed-block"},
        {HexMember("block", trailing), "malformed-block"},
        {HexMember("block", SerializeBlock(orphan)), "unknown-parent"},
        {HexMember("block", SerializeBlock(badRoot)), "consensus-invalid"},
    };
    for (const Case& c : cases) {
        // The longest cases run to more than 2 * kMaxBlockBytes digits, so a failure prints just
        // the first 80 characters.
        EXPECT_EQ(node.Call("submitblock", c.members), MakeErrorReply(c.error)) << c.members.substr(0, 80);
    }
    EXPECT_EQ(node.Chain().TipHash(), genesis);
    // Only genesis is indexed: a refused block must not leave an entry behind either.
    EXPECT_EQ(node.Chain().IndexSize(), 1u);
    EXPECT_TRUE(node.Network().relayedBlocks.empty());
}

TEST(SubmitBlock, TipBlocksWakeWaitersAndSideBranchBlocksAreRelayedWithoutWaking) {
    RegtestNode node;
    test::ScriptedNetwork& net = node.Network();
    const Hash256 genesis = node.Chain().TipHash();

    // A solved template becomes the tip and ends a wait on the old tip at once.
    std::future<std::string> waiter = WaitAsync(node, genesis, 60000);
    const Block first = SolvedTemplate(node);
    EXPECT_EQ(Submit(node, first), SubmitResult("accepted", first, true, true));
    // The 30 seconds allowed here are shorter than the waiter's own 60, so a wait that merely
    // timed out could not pass.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), "{\"result\":{\"height\":1,\"bestblockhash\":\"" + HexEncode(BlockHash(first)) +
                                "\",\"synced\":false,\"miningready\":true,\"txcount\":1,\"cargocount\":0}}");
    ASSERT_EQ(net.relayedBlocks.size(), 1u);
    EXPECT_EQ(net.relayedBlocks[0], first);
    Hash256 storedTip{};
    // The store must name the new tip too, not just the chain in memory.
    ASSERT_EQ(node.Store().ReadTip(storedTip), StoreReadResult::Found);
    EXPECT_EQ(storedTip, BlockHash(first));

    // Known again: neither relayed nor counted as news.
    EXPECT_EQ(Submit(node, first), DuplicateResult(first, true));
    EXPECT_EQ(net.relayedBlocks.size(), 1u);

    const Block second = test::MakeNextBlock(node.Chain(), {.payoutScript = test::BurnScript()});
    EXPECT_EQ(Submit(node, second), SubmitResult("accepted", second, true, true));

    // A rival of the first block has less work than the tip: stored and relayed on its side branch, and a wait
    // on the tip runs to its deadline.
    const Block rival = test::MakeBlock(node.Chain(), genesis, {.payoutScript = test::BurnScript(0x33)});
    // Taken before the waiter starts, so the time measured below cannot come out shorter than the
    // wait itself.
    const auto waitStart = Clock::now();
    std::future<std::string> sideWaiter = WaitAsync(node, BlockHash(second), 1000);
    EXPECT_EQ(Submit(node, rival), SubmitResult("side-chain", rival, false, true));
    const std::string sideReply = sideWaiter.get();
    EXPECT_GE(Clock::now() - waitStart, std::chrono::milliseconds(1000));
    // A wait that reaches its deadline still answers with the current tip, which the rival has not
    // replaced.
    EXPECT_EQ(StringMember(sideReply, "bestblockhash"), HexEncode(BlockHash(second)));
    // The three relays are the first block, the second and the rival; the duplicate in between
    // added none.
    EXPECT_EQ(net.relayedBlocks.size(), 3u);
    EXPECT_EQ(Submit(node, rival), DuplicateResult(rival, false));
    EXPECT_EQ(net.relayedBlocks.size(), 3u);

    // A relay that throws costs only the "propagated" flag.
    net.relayThrows = true;
    const Block third = test::MakeNextBlock(node.Chain(), {.payoutScript = test::BurnScript()});
    EXPECT_EQ(Submit(node, third), SubmitResult("accepted", third, true, false));
    // The block is connected even though relaying it failed, so a caller must not take
    // "propagated":false as a refusal.
    EXPECT_EQ(node.Chain().TipHash(), BlockHash(third));
    test::ExpectStoreInvariants(node.Store());
}

TEST(SendRawTransaction, RefusesMalformedAndInvalidTransactionsWithTheirTexts) {
    RegtestNode node;
    const Transaction unsignedSpend = test::UnsignedSpend();
    // The same kind of spend as above but signed. The unsigned one is refused for its signature;
    // this one gets past that check and fails on a coin the chain does not have.
    const Transaction unknownCoin = test::Signed(test::UnsignedSpend());
    Transaction coinbase = test::GenesisShapedCoinbase();
    Bytes trailing = SerializeTransaction(unknownCoin);
    trailing.push_back(0);
    const Bytes full = SerializeTransaction(unknownCoin);
    const Bytes truncated(full.begin(), full.end() - 1);

    struct Case {
        std::string members;
        std::string error;
    };
    // The hex limits match those of submitblock, but leftover bytes have their own text here: one
    // byte short is a malformed transaction, one byte over is trailing data.
    const Case cases[] = {
        {"", "missing-tx"},
        {"\"tx\":true", "missing-tx"},
        {"\"tx\":\"\"", "malformed-transaction-hex"},
        {"\"tx\":\"123\"", "malformed-transaction-hex"},
        {"\"tx\":\"xx\"", "malformed-transaction-hex"},
        {"\"tx\":\"" + std::string(2 * (kMaxBlockBytes + 1), '0') + "\"", "malformed-transaction-hex"},
        {"\"tx\":\"" + std::string(2 * kMaxBlockBytes, '0') + "\"", "malformed-transaction"},
        {HexMember("tx", truncated), "malformed-transaction"},
        {HexMember("tx", trailing), "trailing-transaction-data"},
        {HexMember("tx", SerializeTransaction(coinbase)), "coinbase-rejected"},
        {HexMember("tx", SerializeTransaction(unsignedSpend)), "invalid-signature"},
        {HexMember("tx", SerializeTransaction(unknownCoin)), "missing-or-spent-input"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(node.Call("sendrawtransaction", c.members), MakeErrorReply(c.error)) << c.members.substr(0, 80);
    }
    // No refused transaction may stay in the pool or reach the network.
    EXPECT_EQ(node.Pool().Size(), 0u);
    EXPECT_TRUE(node.Network().relayedTransactions.empty());
}

TEST(SendRawTransaction, AdmittedSpendIsRelayedOfferedInTheTemplateAndConfirmedByItsBlock) {
    const test::MatureChain& mature = test::SharedMatureChain();
    // The node works on its own copy of the shared chain, whose tip is at height 100. The shared
    // one stays there, which the wait at the end of this test relies on.
    RegtestNode node(mature.chain);
    test::ScriptedNetwork& net = node.Network();
    const uint64_t fee = 1500;
    // The output is the coin's value less 1500, so what the inputs leave over equals the declared
    // fee.
    const Transaction spend =
        test::SignedSpend({mature.coins.at(0)}, {TxOutput{mature.coinValue - fee, test::BurnScript()}}, fee);
    const Bytes bytes = SerializeTransaction(spend);
    const std::string txid = HexEncode(ComputeTxid(spend));

    EXPECT_EQ(node.Call("sendrawtransaction", HexMember("tx", bytes)),
              "{\"result\":{\"status\":\"accepted\",\"txid\":\"" + txid +
                  "\",\"size\":" + std::to_string(bytes.size()) + "}}");
    ASSERT_EQ(net.relayedTransactions.size(), 1u);
    EXPECT_EQ(net.relayedTransactions[0], spend);
    // The transaction is still in the pool, so sending it again is reported as a duplicate; the
    // same bytes get another answer once a block has confirmed it.
    EXPECT_EQ(node.Call("sendrawtransaction", HexMember("tx", bytes)), MakeErrorReply("duplicate-transaction"));
    EXPECT_EQ(NumberMember(node.Call("getmininginfo", ""), "mempooltransactions"), "1");

    const std::string tmpl = TemplateRequest(node);
    // The list holds the spend but not the coinbase, which the template gives separately as
    // "coinbasetxn".
    EXPECT_NE(tmpl.find("\"transactions\":[{\"txid\":\"" + txid + "\",\"hex\":\"" + HexEncode(bytes) +
                        "\",\"fee\":" + std::to_string(fee) + ",\"size\":" + std::to_string(bytes.size()) + "}]"),
              std::string::npos)
        << tmpl.substr(0, 400);
    EXPECT_EQ(NumberMember(tmpl, "fees"), std::to_string(fee));
    // The next block has height 101, and its coinbase may claim that height's subsidy plus the
    // 1500 in fees.
    EXPECT_EQ(NumberMember(tmpl, "coinbasevalue"), std::to_string(BlockSubsidy(101, RegtestParams()) + fee));

    Block block = BlockOfTemplate(tmpl);
    // Here the coinbase is counted as well: it sits at index 0 and the spend at index 1.
    ASSERT_EQ(block.transactions.size(), 2u);
    EXPECT_EQ(block.transactions[1], spend);
    ASSERT_TRUE(test::GrindNonce(block.header));
    EXPECT_EQ(Submit(node, block), SubmitResult("accepted", block, true, true));
    // Connecting the block takes the confirmed spend out of the pool.
    EXPECT_EQ(node.Pool().Size(), 0u);
    // With the pool empty the duplicate check has nothing to match, so the refusal now comes from
    // the coin being spent.
    EXPECT_EQ(node.Call("sendrawtransaction", HexMember("tx", bytes)), MakeErrorReply("missing-or-spent-input"));

    // A wait on the old tip reports the new block's counts.
    const std::string waited =
        node.Call("{\"method\":\"waitfornewblock\",\"tip\":\"" + HexEncode(mature.chain.TipHash()) + "\"}");
    EXPECT_EQ(NumberMember(waited, "height"), "101");
    // The count of 2 includes the coinbase; the spend carries no cargo, hence the 0 below.
    EXPECT_EQ(NumberMember(waited, "txcount"), "2");
    EXPECT_EQ(NumberMember(waited, "cargocount"), "0");
}

TEST(GetFeeInfo, ReportsTheConfiguredCargoRateAndFixedPolicy) {
    RegtestNode node;
    // Zero, a small rate and a large one are each set directly on the pool. The surcharge has to
    // follow as a plain integer while the other figures stay fixed, and the "rate" in the request
    // must have no effect.
    for (const uint64_t rate : {uint64_t{0}, uint64_t{50}, uint64_t{1000000000}}) {
        node.Pool().cargoFeePerByte = rate;
        EXPECT_EQ(node.Call("getfeeinfo", "\"rate\":1"),
                  "{\"result\":{\"base_fee_rates\":{\"slow\":1,\"standard\":2,\"fast\":4,\"unit\":"
                  "\"base_units_per_serialized_byte\"},\"cargo_surcharge_per_byte\":" +
                      std::to_string(rate) +
                      ",\"cargo_fee_basis\":\"encrypted_payload_bytes\",\"policy_type\":\"relay_miner_policy\","
                      "\"min_relay_fee_rate\":0,\"max_cargo_plaintext_bytes\":512}}");
    }
}

}  // namespace
}  // namespace tovu
