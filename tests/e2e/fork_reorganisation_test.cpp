// A real tovud leaving the fixture chain's blocks 141-143 for the fork 141'-144' on block 140, which tovu-miner
// mined paying the third fixture wallet, "carol": through submitblock, through a second tovud that holds the fork,
// and under SIGKILL in the middle of it. The lost branch held alice's agent payment to bob (at 143), which goes
// back into the pool and out to the peer; the fork holds bob's payment to carol (at 141'), which spends bob's coin
// from height 114.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/wallet_node_calls.h"
#include "core/address.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "tests/e2e/fixture_wallets.h"
#include "tests/e2e/tovud_process.h"
#include "tests/support/reply_members.h"
#include "tests/support/temp_dir.h"
#include "wallet/wallet.h"
#include "wallet/wallet_spend.h"

namespace tovu::test {
namespace {

using namespace std::chrono_literals;

constexpr char kTip143[] = "03161a567909173895a7b681af42425f8262869b5d431a471a09299ca31825de";
constexpr char kTip144Fork[] = "7eaa506bfe2641b27130b474281478b926193c65245b78701dacade294e3a8b6";
// Bob's coin of height 114, which his payment to carol in block 141' spends.
constexpr char kBobCoin114Txid[] = "0ec1ad1d81cd5414985de25d7f42f1020fd0adb90ee4d7b35c95f7eb6f1371d6";

// getaddressbalance of alice, bob and carol.
struct Balances {
    uint64_t alice = 0;
    uint64_t bob = 0;
    uint64_t carol = 0;
    friend bool operator==(const Balances&, const Balances&) = default;
};

void PrintTo(const Balances& b, std::ostream* os) {
    *os << "alice=" << b.alice << " bob=" << b.bob << " carol=" << b.carol;
}

// At 143: alice's 138 coins, bob's four payments in. At 144': alice without the three coinbases and the agent
// payment; bob without the agent payment and with the change of his payment to carol; carol with four
// coinbases (one with its block's fee) and bob's payment.
constexpr Balances kBalances143{343300000000, 4200000000, 0};
constexpr Balances kBalances144Fork{336500000000, 3199900000, 10300100000};

std::string TipHash(const TovudProcess& node) {
    return StringMember(node.Call("{\"method\":\"getblockchaininfo\"}"), "bestblockhash");
}

Balances AddressBalances(const TovudProcess& node) {
    const auto balance = [&](const char* address) -> uint64_t {
        const std::string reply =
            node.Call(std::string("{\"method\":\"getaddressbalance\",\"address\":\"") + address + "\"}");
        const std::string digits = NumberMember(reply, "balance");
        EXPECT_FALSE(digits.empty()) << reply;
        return digits.empty() ? 0 : std::stoull(digits);
    };
    return {balance(kAliceAddress), balance(kBobAddress), balance(kCarolAddress)};
}

// The pool as a template lists it: every transaction the next block would take, in id order.
std::vector<std::string> PooledTxids(const TovudProcess& node) {
    const std::string reply =
        node.Call(std::string("{\"method\":\"getblocktemplate\",\"payoutcommitment\":\"") + kCarolCommitment + "\"}");
    EXPECT_NE(reply.find("\"transactions\":"), std::string::npos) << reply;
    std::vector<std::string> txids;
    for (size_t at = reply.find("\"txid\":\""); at != std::string::npos; at = reply.find("\"txid\":\"", at + 1)) {
        txids.push_back(reply.substr(at + 8, 64));
    }
    return txids;
}

// Starts a node that serves work without peers (so its pool can be read through templates) and loads `blocks`,
// each answered with `status`.
std::unique_ptr<TovudProcess> LoadedNode(const std::string& dataDir, const std::vector<std::string>& blocks,
                                         const std::string& status = "accepted") {
    auto node = TovudProcess::StartServing(dataDir, {"--mine-without-peers"});
    if (node == nullptr || !node->WaitUntilServing(0ms)) {
        ADD_FAILURE() << "tovud did not start";
        return nullptr;
    }
    for (const std::string& hex : blocks) {
        const std::string got = node->SubmitBlock(hex);
        if (got != status) {
            ADD_FAILURE() << "submitblock: " << got << " instead of " << status;
            return nullptr;
        }
    }
    return node;
}

std::vector<std::string> Heights1To140() {
    std::vector<std::string> blocks = FixtureChainBlocks();
    blocks.resize(140);
    return blocks;
}

// Bob pays alice with the coin his fork payment spends: valid at 143, a conflict once 141' is in the chain.
std::string PoolBobsConflictingPayment(const TovudProcess& node, const TempDir& dir) {
    const std::string path = dir.Sub("bob.t7w");
    CopyFixtureWallet("bob", path);
    Wallet bob;
    const std::string password = kBobPassword;
    if (!bob.Open(path) || !bob.Unlock(ByteSpan(reinterpret_cast<const uint8_t*>(password.data()), password.size()))) {
        ADD_FAILURE() << "cannot unlock bob's wallet";
        return "";
    }
    Hash256 commitment{};
    EXPECT_TRUE(bob.OwnershipCommitment(commitment));
    std::vector<WalletOutput> outputs;
    WalletBalance balance;
    EXPECT_TRUE(
        ParseListWalletUnspentReply(node.Call(MakeListWalletUnspentRequest(commitment)), commitment, outputs, balance));
    std::erase_if(outputs, [](const WalletOutput& o) { return HexEncode(o.txid) != kBobCoin114Txid || o.vout != 0; });
    EXPECT_EQ(outputs.size(), 1u);
    OwnershipCommitment alice{};
    EXPECT_TRUE(DecodeAddressCommitment(kAliceAddress, NetworkType::Mainnet, alice));
    Transaction tx;
    EXPECT_TRUE(BuildPlainSpend(bob, outputs, alice, 123456789, 100000, tx, MainnetParams()));
    std::string status;
    std::string txid;
    EXPECT_TRUE(ParseSendRawTransactionReply(node.Call(MakeSendRawTransactionRequest(tx)), status, txid));
    return txid;
}

TEST(ForkReorganisationTest, SubmitblockMovesTheTipToTheLongerForkAndThePoolTakesBackWhatStaysValid) {
    TempDir dir;
    const auto node = LoadedNode(dir.Sub("data"), FixtureChainBlocks());
    ASSERT_NE(node, nullptr);
    const std::string conflicting = PoolBobsConflictingPayment(*node, dir);
    ASSERT_EQ(conflicting.size(), 64u);
    EXPECT_EQ(PooledTxids(*node), std::vector<std::string>{conflicting});

    // Up to 143' the fork has no more work than the chain (and 143' sorts above 143), so the tip stays.
    const std::vector<std::string> fork = ForkBlocks();
    ASSERT_EQ(fork.size(), 4u);
    for (size_t i = 0; i < 3; ++i) ASSERT_EQ(node->SubmitBlock(fork[i]), "side-chain") << i;
    EXPECT_EQ(TipHash(*node), kTip143);
    EXPECT_EQ(AddressBalances(*node), kBalances143);

    ASSERT_EQ(node->SubmitBlock(fork[3]), "accepted");
    EXPECT_EQ(TipHash(*node), kTip144Fork);
    EXPECT_EQ(AddressBalances(*node), kBalances144Fork);
    // The agent payment comes back; the lost coinbases never do; bob's pooled payment went with the coin 141' spent.
    EXPECT_EQ(PooledTxids(*node), std::vector<std::string>{kAgentCargoTxid});
}

TEST(ForkReorganisationTest, APeerHoldingTheLongerForkMovesTheNodeOntoItAndGetsThePaymentTheNodeTookBack) {
    TempDir dir;
    std::unique_ptr<TovudProcess> forked;
    std::thread loader([&] {
        std::vector<std::string> blocks = Heights1To140();
        const std::vector<std::string> fork = ForkBlocks();
        blocks.insert(blocks.end(), fork.begin(), fork.end());
        forked = LoadedNode(dir.Sub("forked"), blocks);
    });
    const auto node = LoadedNode(dir.Sub("data"), FixtureChainBlocks());
    loader.join();
    ASSERT_NE(node, nullptr);
    ASSERT_NE(forked, nullptr);
    EXPECT_EQ(TipHash(*forked), kTip144Fork);

    const std::string added =
        node->Call("{\"method\":\"addnode\",\"node\":\"127.0.0.1:" + std::to_string(forked->P2PPort()) + "\"}");
    EXPECT_NE(added.find("\"connected\":true"), std::string::npos) << added;
    std::string tip;
    for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        tip = TipHash(*node);
        if (tip == kTip144Fork) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(tip, kTip144Fork) << node->Process().Stdout();
    EXPECT_EQ(AddressBalances(*node), kBalances144Fork);
    EXPECT_EQ(PooledTxids(*node), std::vector<std::string>{kAgentCargoTxid});
    // The payment the lost branch held is announced again, so the peer that mines on the fork has it too.
    std::vector<std::string> forkPool;
    for (const auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
        forkPool = PooledTxids(*forked);
        if (!forkPool.empty()) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(forkPool, std::vector<std::string>{kAgentCargoTxid});
}

// Each round submits 144' and kills the node at a random moment of the exchange; every start re-checks the stored
// chain (about 16 s), so the rounds stop once the fork has won, and at most three are run.
TEST(ForkReorganisationTest, ASigkillDuringTheReorganisationLeavesTheNodeOnOneWholeChain) {
    TempDir dir;
    const std::string data = dir.Sub("data");
    const std::vector<std::string> fork = ForkBlocks();
    ASSERT_EQ(fork.size(), 4u);
    auto node = LoadedNode(data, FixtureChainBlocks());
    ASSERT_NE(node, nullptr);
    const auto started = std::chrono::steady_clock::now();
    for (size_t i = 0; i < 3; ++i) ASSERT_EQ(node->SubmitBlock(fork[i]), "side-chain") << i;
    // A side block costs about what the reorganising block does: the kill moments spread over twice that.
    const auto window =
        std::chrono::duration_cast<std::chrono::microseconds>((std::chrono::steady_clock::now() - started) * 2 / 3);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", window " + std::to_string(window.count()) + " us");
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> moment(0, window.count());
    std::string tip = kTip143;
    for (int round = 0; round < 3 && tip == kTip143; ++round) {
        std::thread submit([&] { (void)node->SubmitBlock(fork[3], 5s); });
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        node->Process().Signal(SIGKILL);
        submit.join();
        ASSERT_EQ(node->Process().Wait(10s), 128 + SIGKILL);
        node = TovudProcess::StartServing(data, {"--mine-without-peers"});
        ASSERT_NE(node, nullptr);
        ASSERT_TRUE(node->WaitUntilServing(0ms)) << node->Process().Stderr();
        tip = TipHash(*node);
        ASSERT_TRUE(tip == kTip143 || tip == kTip144Fork) << "round " << round << ": " << tip;
        EXPECT_EQ(AddressBalances(*node), tip == kTip143 ? kBalances143 : kBalances144Fork) << "round " << round;
    }
    // The restarted node still knows the side branch and takes the fork when 144' comes again.
    if (tip == kTip143) {
        EXPECT_EQ(node->SubmitBlock(fork[3]), "accepted");
        EXPECT_EQ(TipHash(*node), kTip144Fork);
        EXPECT_EQ(AddressBalances(*node), kBalances144Fork);
    }
}

}  // namespace
}  // namespace tovu::test
