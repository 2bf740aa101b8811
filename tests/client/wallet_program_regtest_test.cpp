// The command-line wallet against a regression-test chain in process: a stand-in node that answers from a real
// chain state and admits sends through the node's own pool, so a payment has to pass the node's checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client/rpc/hex_text.h"
#include "core/block.h"
#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "node/chain/chain_state.h"
#include "node/chain/mempool.h"
#include "tests/client/wallet_program_support.h"
#include "tests/support/dir_listing.h"
#include "tests/support/fake_node.h"
#include "tests/support/regtest_chain.h"
#include "tests/support/regtest_mature_chain.h"
#include "tests/support/signing.h"
#include "wallet/cargo_key.h"

namespace tovu {
namespace {

using test::kPassword;
using test::RunWalletWithPassword;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Returns the text between the key's colon and the next comma or brace. For "startheight" in
// {"startheight":12,"maxblocks":500} it skips 11 + 3 characters for the name, two quotes and the
// colon, and gives "12". A missing key gives an empty string, on which std::stoull in the caller
// throws.
std::string RequestNumber(const std::string& body, const std::string& key) {
    const size_t at = body.find("\"" + key + "\":");
    return at == std::string::npos
               ? ""
               : body.substr(at + key.size() + 3, body.find_first_of(",}", at) - at - key.size() - 3);
}

// What the node's wallet methods answer, from the chain state and the pool.
class ChainNode {
  public:
    // The blocks must be the ones the chain was built from, starting at height 1, because Scan
    // finds a block by its height alone.
    ChainNode(ChainState chain, std::vector<Block> blocks, Bytes own)
        : chain_(std::move(chain)), blocks_(std::move(blocks)), own_(std::move(own)) {}

    std::string Answer(const std::string& body) {
        // Requests and MinePool change the same chain and pool, so each holds this lock from start
        // to end.
        std::lock_guard lock(mutex_);
        if (Has(body, "listwalletunspent")) return Unspent();
        if (Has(body, "getfeeinfo")) {
            // The rate comes from the same pool that later judges the payment, so the wallet is
            // quoted what it will be held to.
            return R"({"result":{"cargo_surcharge_per_byte":)" + std::to_string(pool_.cargoFeePerByte) +
                                   "}}";
        }
        if (Has(body, "sendrawtransaction")) {
            const Transaction tx = test::SentTransaction(body);
            if (pool_.AcceptTransaction(tx, chain_, chainMutex_) != MempoolAcceptCode::Accepted) {
                return R"({"error":"transaction-rejected"})";
            }
            // Only admitted transactions are kept; from here on Unspent hides the coins they spend
            // and MinePool puts them into a block.
            pooled_.push_back(tx);
            return test::AcceptedReplyBody(body);
        }
        if (Has(body, "scanwallettransactions")) {
            return 
                Scan(std::stoull(RequestNumber(body, "startheight")), std::stoull(RequestNumber(body, "maxblocks")));
        }
        return std::string();
    }

    // Mines the pooled transactions into the next block.
    void MinePool() {
        std::lock_guard lock(mutex_);
        // The block is built from pooled_ before the lists are cleared. A failed assertion leaves
        // the function early, so both pools keep their contents if the chain refuses the block.
        blocks_.push_back(test::MakeNextBlock(chain_, {.transactions = pooled_}));
        ASSERT_EQ(test::Connect(chain_, blocks_.back()), ValidationCode::Valid);
        pooled_.clear();
        pool_.Clear();
    }

    uint64_t CargoFeePerByte() const { return pool_.cargoFeePerByte; }

  private:
    std::string Unspent() const {
        // The chain still lists a coin whose spend is only pooled. Leaving such coins out keeps a
        // second send from picking what the first one already used.
        std::set<OutPoint> spentInPool;
        for (const Transaction& tx : pooled_)
            for (const TxInput& in : tx.inputs) spentInPool.insert(OutPoint{in.prevTxid, in.prevIndex});
        std::vector<WalletOutput> outputs;
        for (const auto& [outpoint, coin] : chain_.Coins()) {
            if (coin.output.script != own_ || spentInPool.count(outpoint)) continue;
            WalletOutput o;
            o.txid = outpoint.txid;
            o.vout = outpoint.index;
            o.value = coin.output.value;
            o.originatingHeight = coin.height;
            o.coinbase = coin.coinbase;
            o.confirmed = true;
            // Coinbase coins are reported as unspendable at any age; the funds in this test come
            // from an ordinary transaction.
            o.spendable = !coin.coinbase;
            outputs.push_back(o);
        }
        return test::UnspentReplyBody(chain_.TipHeight(), outputs);
    }

    std::string Scan(uint64_t start, uint64_t maxBlocks) const {
        const uint64_t tip = chain_.TipHeight();
        // The range includes both ends: start 0 with 16 blocks ends at 15, and start 96 with the
        // tip at 102 ends at 102.
        const uint64_t end = std::min(tip, start + maxBlocks - 1);
        std::vector<test::ScannedTx> page;
        // Block 1 is the first one stored, so a start of 0 moves up to 1 and the index below
        // cannot wrap.
        for (uint64_t height = std::max<uint64_t>(start, 1); height <= end; ++height) {
            const Block& block = blocks_[height - 1];
            // Index 0 is the coinbase and is left out. The others are returned whether or not they
            // concern the wallet, so the wallet has to sort them itself.
            for (size_t i = 1; i < block.transactions.size(); ++i) {
                page.push_back({block.transactions[i], height, BlockHash(block)});
            }
        }
        // Taking the larger of end and start keeps the next height above the requested one even
        // when the start lies past the tip.
        return test::ScanReplyBody(tip, std::max(end, start) + 1, page);
    }

    std::mutex mutex_;
    std::mutex chainMutex_;
    ChainState chain_;
    std::vector<Block> blocks_;  // block i at height i + 1
    Bytes own_;
    Mempool pool_{kNodeMempoolLimits};
    // Holds what pool_ admitted, in order of arrival; the two have to be cleared together.
    std::vector<Transaction> pooled_;
};

using WalletProgramRegtestTest = test::WalletFileTest;

// Coins paid to the wallet are spent plainly and with cargo, both admitted by the node's pool and mined; a rescan
// then confirms both payments, and the cargo the wallet sent to itself unloads.
TEST_F(WalletProgramRegtestTest, PaymentsPassTheNodesPoolAndComeBackFromTheChain) {
    // Other tests may share this chain, so the blocks added below go onto copies.
    const test::MatureChain& mature = test::SharedMatureChain();
    ChainState chain = mature.chain;
    std::vector<Block> blocks = mature.blocks;
    // 500000 is the sum of the wallet's two coins and 1000 is the fee; the rest goes back to the
    // test owner.
    const uint64_t change = mature.coinValue - 500000 - 1000;
    const Transaction funding =
        test::SignedSpend({mature.coins[0]}, {{200000, own}, {300000, own}, {change, test::TestOwnerScript()}}, 1000);
    blocks.push_back(test::MakeNextBlock(chain, {.transactions = {funding}}));
    ASSERT_EQ(test::Connect(chain, blocks.back()), ValidationCode::Valid);

    ChainNode state(std::move(chain), std::move(blocks), own);
    // The handler refers to state, which is declared first and so outlives the node.
    test::FakeNode node([&](const std::string& body) { return state.Answer(body); });
    const auto args = [&](const std::string& command) {
        std::vector<std::string> a = Args(command, node.Port());
        // Signatures are bound to a network, so each command must name the one whose rules the
        // pool applies.
        a.push_back("--network=regtest");
        return a;
    };

    const auto OwnAddress = [&] {
        Wallet wallet;
        EXPECT_TRUE(wallet.Open(path));
        return wallet.Address(NetworkType::Regtest);
    };
    const test::ProgramRun balance = RunWalletWithPassword(args("balance"), kPassword);
    EXPECT_EQ(balance.out, "confirmed=500000\nspendable=500000\n");

    const Bytes other(32, 0x42);
    std::vector<std::string> plain = args("send");
    // Amount and fee come to 70000, which either coin covers alone. The change is not listed until
    // it is mined, so the cargo send needs the other coin.
    plain.insert(plain.end(), {"--recipient=" + BytesToHex(other), "--amount=50000", "--fee=20000"});
    const test::ProgramRun paid = RunWalletWithPassword(plain, kPassword);
    ASSERT_EQ(paid.code, 0) << paid.err;

    const std::string file = dir.Sub("hello.txt");
    std::ofstream(file) << "cargo for myself";
    std::vector<std::string> cargo = args("send");
    // No fee is given here, so the wallet works it out from the node's surcharge, as the output
    // checked below confirms.
    cargo.insert(cargo.end(), {"--recipient=" + OwnAddress(), "--amount=1000", "--expert", "--cargo=" + file,
                               "--cargo-key=" + FormatCargoKey(kemPublicKey)});
    const test::ProgramRun sealed = RunWalletWithPassword(cargo, kPassword);
    ASSERT_EQ(sealed.code, 0) << sealed.err;
    EXPECT_TRUE(Has(sealed.out, "cargo_surcharge_per_byte=" + std::to_string(state.CargoFeePerByte()) + "\n"));
    EXPECT_TRUE(Has(sealed.out, "cargo_fee_source=node\n"));
    ASSERT_EQ(StoredHistory().size(), 2u);

    // Both payments must be in the pool by now, because they are expected in the same block at
    // height 102.
    state.MinePool();
    const test::ProgramRun rescan = RunWalletWithPassword(args("rescan"), kPassword);
    ASSERT_EQ(rescan.code, 0) << rescan.err;
    const WalletHistory history = StoredHistory();
    // The two sends keep their places and the funding payment, which the wallet had not recorded,
    // comes third.
    ASSERT_EQ(history.size(), 3u);
    for (const WalletTransactionRecord& r : history) EXPECT_EQ(r.state, kWalletStateConfirmed);
    EXPECT_EQ(history[0].direction, kWalletDirectionOutgoing);
    EXPECT_EQ(history[0].amount, 50000u);
    EXPECT_EQ(history[0].fee, 20000u);
    EXPECT_EQ(history[1].direction, kWalletDirectionSelf);
    EXPECT_EQ(history[2].direction, kWalletDirectionIncoming);
    // Two outputs of one transaction, 200000 and 300000, make a single record.
    EXPECT_EQ(history[2].amount, 500000u);
    EXPECT_EQ(history[0].height, 102u);
    EXPECT_EQ(history[2].height, 101u);

    std::vector<std::string> unload = args("unload");
    unload.insert(unload.end(), {"--out=" + dir.Sub("out"), "--expert"});
    const test::ProgramRun unloaded = RunWalletWithPassword(unload, kPassword);
    ASSERT_EQ(unloaded.code, 0) << unloaded.err;
    // The three are the funding and the two sends; coinbases are not part of the scan.
    EXPECT_TRUE(Has(unloaded.out, "transactions_scanned=3 cargos_found=1 cargos_opened=1 files_written=1\n"));
    const std::vector<std::string> folders = test::DirectoryNames(dir.Sub("out"));
    ASSERT_EQ(folders.size(), 1u);
    // The folder name starts with the height of the block that holds the cargo.
    EXPECT_TRUE(folders[0].starts_with("102-"));
    std::ifstream written(dir.Sub("out") + "/" + folders[0] + "/hello.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "cargo for myself");
}

}  // namespace
}  // namespace tovu
