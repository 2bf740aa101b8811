/*
 * Tests which code block validation returns when one or several rules are broken, and how much a
 * coinbase may pay. Most cases start from a small valid regression-test block, change it, bring
 * the merkle root and nonce back in line, and then call CheckBlock. The same blocks also go
 * through hooks that visit the transactions backwards, which must not alter the answer. The
 * genesis test switches the proof-of-work network, a setting that outlasts the call, and therefore
 * restores it at the end.
 */
#include "core/block_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/amount.h"
#include "core/block.h"
#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/genesis.h"
#include "core/pow.h"
#include "tests/support/fixtures.h"
#include "tests/support/signing.h"

namespace tovu {
namespace {

using test::Signed;
using test::UnsignedSpend;

// Compact form: mantissa 0x7fffff shifted up by 0x20 - 3 = 29 bytes, a target just under 2^255 and
// so about half of the hash range.
constexpr uint32_t kRegtestBits = 0x207fffff;
// Target 1: no header meets it.
constexpr uint32_t kHopelessBits = 0x03000001;

// About one nonce in two meets the regression-test target; each try costs one light-mode hash.
void Grind(Block& block) {
    // Tries the current nonce first. At even odds 64 misses in a row are practically impossible,
    // so reaching FAIL points to a real fault. FAIL returns only from this helper; the calling
    // test carries on.
    for (int tries = 0; tries < 64; ++tries) {
        if (CheckProofOfWork(block.header)) return;
        ++block.header.nonce;
    }
    FAIL() << "no nonce found";
}

// Builds the coinbase form the rules expect: one input with a zero hash and index 0xffffffff, the
// full subsidy as output, and the block height in the fee field. Calling it with another height
// than the block's gives a coinbase that breaks the height rule.
Transaction CoinbaseAt(uint64_t height) {
    Transaction tx;
    tx.inputs.push_back(TxInput{Hash256{}, 0xffffffff, 0xffffffff});
    tx.outputs.push_back(TxOutput{BlockSubsidy(height, RegtestParams()), test::TestOwnerScript()});
    tx.fee = height;
    return tx;
}

// A regression-test block at height 1: a coinbase and one signed spend.
Block SampleBlock() {
    Block block;
    block.header.bits = kRegtestBits;
    block.header.time = RegtestParams().genesisTime + 120;
    block.transactions = {CoinbaseAt(1), Signed(UnsignedSpend())};
    return block;
}

// Pads the signature of the block's last transaction so that the block serialises to exactly `total` bytes.
void PadBlockToSize(Block& block, size_t total) {
    Transaction& last = block.transactions.back();
    last.signature.clear();
    // The emptied signature still takes one byte for its length, which is subtracted here. The new
    // signature needs a 5-byte length, so it gets total - withoutSignature - 5 bytes. This works
    // only if the signature is long enough for that length form; a total that is too small would
    // wrap around in the unsigned subtraction.
    const size_t withoutSignature = SerializeBlock(block).size() - 1;
    last.signature.assign(total - withoutSignature - 5, 0x5a);
    ASSERT_EQ(SerializeBlock(block).size(), total);
}

TEST(BlockRules, FirstBrokenRuleDecidesTheCode) {
    using V = ValidationCode;
    struct Case {
        const char* name;
        std::function<void(Block&)> change;
        ValidationCode expected;
        // Switched off for the padded blocks, whose filler bytes are not a real signature.
        bool verifySignatures = true;
        bool keepMerkleRoot = false;  // otherwise recomputed after the change
        bool grind = true;            // otherwise the header is left as the change made it
    };
    // Leaving out key and signature keeps 10000 transactions below the byte limit. With keys of
    // 2592 bytes they would need over 25 million bytes, and SizeLimit would hide the expected
    // BadSignature.
    Transaction keyless = UnsignedSpend();
    keyless.publicKey.clear();
    const Case cases[] = {
        {"valid", [](Block&) {}, V::Valid},
        {"header version 2 and no proof of work",
         [](Block& b) {
             // Two rules are broken at once, so the expected code proves that the version is
             // judged before proof of work. Such cases must skip grinding, as Grind would run out
             // of tries.
             b.header.version = 2;
             b.header.bits = kHopelessBits;
         },
         V::UnsupportedVersion, true, false, false},
        {"merge-mining format 1 and no proof of work",
         [](Block& b) {
             b.header.mergeMiningFormat = 1;
             b.header.bits = kHopelessBits;
         },
         V::BadMergeMining, true, false, false},
        {"merge-mining commitment without format", [](Block& b) { b.header.mergeMiningCommitment[0] = 1; },
         V::BadMergeMining, true, false, false},
        {"extension without format", [](Block& b) { b.extension.branchIndex = 1; }, V::BadMergeMining, true, false,
         false},
        {"no proof of work and no transactions",
         [](Block& b) {
             // An empty block with good proof of work yields BadCoinbase, so this result shows
             // that proof of work is judged first.
             b.header.bits = kHopelessBits;
             b.transactions.clear();
         },
         V::BadProofOfWork, true, false, false},
        {"undecodable bits", [](Block& b) { b.header.bits = 0; }, V::BadProofOfWork, true, false, false},
        {"no transactions under a zero merkle root", [](Block& b) { b.transactions.clear(); }, V::BadCoinbase},
        {"10001 transactions under a wrong merkle root",
         [](Block& b) { b.transactions.resize(10001, b.transactions.back()); }, V::SizeLimit, true, true},
        {"10000 transactions, the last without key", [&](Block& b) { b.transactions.resize(10000, keyless); },
         V::BadSignature},
        {"wrong merkle root and a broken coinbase",
         [](Block& b) {
             // keepMerkleRoot stops the loop from repairing this root. The fee of 7 at height 1
             // would give BadCoinbase by itself, so the root must be judged earlier.
             b.header.merkleRoot[0] ^= 1;
             b.transactions[0].fee = 7;
         },
         V::BadMerkleRoot, true, true},
        {"2097152 bytes", [](Block& b) { PadBlockToSize(b, 2097152); }, V::Valid, false},
        {"2097153 bytes and a broken coinbase",
         [](Block& b) {
             // Change the fee before padding, because the padding measures the block as it stands.
             // The result is one byte over the limit of 2097152.
             b.transactions[0].fee = 7;
             PadBlockToSize(b, 2097153);
         },
         V::SizeLimit, false},
        {"coinbase fee not the height", [](Block& b) { b.transactions[0].fee = 2; }, V::BadCoinbase},
        {"coinbase output above MAX_MONEY", [](Block& b) { b.transactions[0].outputs[0].value = MAX_MONEY + 1; },
         V::BadCoinbaseAmount},
        {"second coinbase", [](Block& b) { b.transactions[1] = CoinbaseAt(1); }, V::BadSignature},
        {"signature of another network", [](Block& b) { b.transactions[1] = Signed(UnsignedSpend(), MainnetParams()); },
         V::BadSignature},
        {"earlier broken transaction wins",
         [](Block& b) {
             // Transactions 1 and 2 are both broken, in different ways. Even when the hooks visit
             // 2 first, the code of 1 has to be returned.
             b.transactions.push_back(b.transactions[1]);
             b.transactions[1].version = 2;
             b.transactions[2].signatureType = 2;
         },
         V::UnsupportedVersion},
        {"earlier bad signature wins over a later broken version",
         [](Block& b) {
             // Transaction 1 stays valid, 2 is signed for another network and 3 has a bad version.
             // Checking all versions before any signature would wrongly report 3.
             b.transactions.push_back(b.transactions[1]);
             b.transactions.push_back(b.transactions[1]);
             b.transactions[2] = Signed(UnsignedSpend(), MainnetParams());
             b.transactions[3].version = 2;
         },
         V::BadSignature},
    };
    // The transactions checked last first, as a pool may happen to: the order of the rules still decides.
    const ForEachIndex backwards = [](size_t count, const std::function<void(size_t)>& body) {
        // The decrement sits in the condition, so i runs from count - 1 down to 0 and a count of 0
        // does nothing. Testing i >= 0 would never end with an unsigned type.
        for (size_t i = count; i-- > 0;) body(i);
    };
    // Replaces both steps with equivalents that must give the same codes. The lambda holds
    // backwards by reference, so that object has to outlive the hooks.
    const BlockCheckHooks reordered{
        .proofOfWork = [](const BlockHeader& header, const Hash256&) { return CheckProofOfWork(header); },
        .transactions = [&](const Block& b, const Hash256&, const ChainParams& params,
                            bool verify) { return CheckBlockTransactions(b, params, verify, backwards); }};
    for (const Case& c : cases) {
        Block block = SampleBlock();
        c.change(block);
        // Order matters: the root depends on the changed transactions, and the nonce search hashes
        // a header that contains the root. Grinding earlier would leave a proof of work for a
        // different header.
        if (!c.keepMerkleRoot) block.header.merkleRoot = MerkleRoot(block.transactions);
        if (c.grind) Grind(block);
        EXPECT_EQ(CheckBlock(block, 1, RegtestParams(), c.verifySignatures), c.expected) << c.name;
        EXPECT_EQ(CheckBlock(block, 1, RegtestParams(), c.verifySignatures, reordered), c.expected) << c.name;
    }
}

TEST(BlockRules, BoolFormAlwaysVerifiesSignatures) {
    Block block = SampleBlock();
    block.header.merkleRoot = MerkleRoot(block.transactions);
    Grind(block);
    EXPECT_TRUE(CheckBlock(block, 1, RegtestParams()));

    // Only the signature is wrong after this. The new root alters the header, so a nonce has to be
    // found again; otherwise the checks below could fail for proof of work instead.
    block.transactions[1] = Signed(UnsignedSpend(), MainnetParams());
    block.header.merkleRoot = MerkleRoot(block.transactions);
    Grind(block);
    EXPECT_EQ(CheckBlock(block, 1, RegtestParams(), false), ValidationCode::Valid);
    EXPECT_FALSE(CheckBlock(block, 1, RegtestParams()));
}

TEST(BlockRules, EveryNetworksGenesisBlockPassesAtHeightZero) {
    // The destructor restores Mainnet however the test ends, so later tests in the same process
    // don't inherit the last network of the loop.
    struct ResetNetwork {
        ~ResetNetwork() { SetPowNetwork(NetworkType::Mainnet); }
    } reset;
    for (const ChainParams* p : {&MainnetParams(), &PrelaunchMainnetParams(), &TestnetParams(), &RegtestParams()}) {
        // Must come before CheckBlock, so that the proof of work is computed for the network whose
        // genesis block is being checked.
        SetPowNetwork(p->type);
        const Block genesis = BuildGenesisBlock(*p);
        EXPECT_TRUE(CheckBlock(genesis, 0, *p)) << HexEncode(p->genesisHash);
        if (p == &RegtestParams()) {
            // The genesis coinbase carries height 0 in its fee field.
            EXPECT_EQ(CheckBlock(genesis, 1, *p, true), ValidationCode::BadCoinbase);
        }
    }
}

TEST(CoinbaseValue, PaysAtMostSubsidyPlusFeesWithinMaxMoney) {
    using V = ValidationCode;
    const uint64_t subsidy = BlockSubsidy(1, RegtestParams());
    ASSERT_GT(subsidy, 0u);
    struct Case {
        const char* name;
        std::vector<uint64_t> outputs;
        uint64_t fees;
        ValidationCode expected;
    };
    // With fees of 100 the limit is subsidy + 100: outputs of subsidy - 10 and 110 reach it
    // exactly, and 111 passes it by one. Subsidy plus fees must itself stay within MAX_MONEY, so
    // fees of MAX_MONEY - subsidy + 1 are refused even without outputs. Two outputs of MAX_MONEY
    // are each in range, but their sum is not.
    const Case cases[] = {
        {"subsidy plus fees", {subsidy - 10, 110}, 100, V::Valid},
        {"one base unit more", {subsidy - 10, 111}, 100, V::BadCoinbaseAmount},
        {"less than allowed", {1}, 100, V::Valid},
        {"no outputs", {}, 0, V::Valid},
        {"largest fees", {MAX_MONEY}, MAX_MONEY - subsidy, V::Valid},
        {"fees past the bound", {}, MAX_MONEY - subsidy + 1, V::BadCoinbaseAmount},
        {"output above MAX_MONEY", {MAX_MONEY + 1}, 0, V::BadCoinbaseAmount},
        {"two outputs of MAX_MONEY", {MAX_MONEY, MAX_MONEY}, 0, V::BadCoinbaseAmount},
    };
    for (const Case& c : cases) {
        Transaction coinbase = CoinbaseAt(1);
        // Drops the full-subsidy output from CoinbaseAt, which would otherwise add to the amounts
        // of each case.
        coinbase.outputs.clear();
        for (uint64_t v : c.outputs) coinbase.outputs.push_back(TxOutput{v, Bytes(32, 1)});
        EXPECT_EQ(CheckCoinbaseValue(coinbase, 1, c.fees, RegtestParams()), c.expected) << c.name;
    }
    // Genesis has no fees to collect, so its coinbase must fit within the subsidy for height 0
    // alone.
    const Block genesis = BuildGenesisBlock(MainnetParams());
    EXPECT_EQ(CheckCoinbaseValue(genesis.transactions[0], 0, 0, MainnetParams()), V::Valid);
}

}  // namespace
}  // namespace tovu
