/*
 * Runs UnloadAllCargo and UnloadTxCargo against a scripted loopback node and real files in a
 * temporary folder. The fixture makes three transactions: one sealed to the wallet under test, one
 * sealed to another wallet, and one without cargo. The tests give the node a JSON scan reply, call
 * an unload with the password, and then look at the counters, the error text, the files on disk
 * and whether the wallet is locked again.
 */
#include "gui/pages/cargo_unloading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/rpc/hex_text.h"
#include "core/hash.h"
#include "gui/pages/page_rules.h"
#include "tests/support/fake_node.h"
#include "tests/support/temp_dir.h"
#include "wallet/cargo_seal.h"
#include "wallet/wallet.h"

namespace tovu::gui {
namespace {

const std::string kPassword = "correct horse battery";

ByteSpan Span(const std::string& s) { return ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// Reads in binary so that bytes such as 01 02 compare unchanged. A file that cannot be opened
// gives an empty string, which then fails the caller's comparison.
std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A transaction paying 1 base unit, carrying `files` sealed to `key` (no cargo when `key` is empty).
Transaction CargoTransaction(const Bytes& key, const std::vector<CargoFile>& files, uint64_t tag) {
    Transaction tx;
    // The tag changes both the output and the fee (2 and 1 for tag 1, 3 and 2 for tag 2), which
    // keeps the fixture's transactions distinct.
    tx.outputs.push_back(TxOutput{1 + tag, Bytes(32, 0x11)});
    tx.fee = tag;
    if (!key.empty()) {
        CargoPayload payload;
        std::string error;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return a transaction.
        EXPECT_TRUE(PackCargo(files, payload, error)) << error;
        EXPECT_TRUE(EncryptCargo(payload, key, tx.cargo, error)) << error;
    }
    return tx;
}

std::string ScanObject(const Transaction& tx, uint64_t height) {
    // The txid and the hex come from the same transaction, so they agree with each other; the
    // block hash is just 64 'e' digits.
    return "{\"txid\":\"" + BytesToHex(ComputeTxid(tx)) + "\",\"blockhash\":\"" + std::string(64, 'e') +
           "\",\"height\":" + std::to_string(height) + ",\"index\":1,\"coinbase\":false,\"hex\":\"" +
           BytesToHex(SerializeTransaction(tx)) + "\"}";
}

std::string ScanReply(uint64_t tip, uint64_t next, const std::vector<std::string>& objects) {
    std::string array;
    // The comma is added only once the array holds something, so no objects give [] and two
    // objects give one comma between them.
    for (const auto& o : objects) array += (array.empty() ? "" : ",") + o;
    return "{\"result\":{\"tipheight\":" + std::to_string(tip) + ",\"tiphash\":\"" + std::string(64, 'f') +
           "\",\"nextheight\":" + std::to_string(next) + ",\"transactions\":[" + array + "]}}";
}

class CargoUnloading : public ::testing::Test {
  protected:
    void SetUp() override {
        // These two only create the files. The tests use the member, opened from my.t7w, and keep
        // nothing of the other wallet but its public key, which is enough to seal cargo to it.
        Wallet created, other;
        ASSERT_TRUE(created.Create(dir.Sub("my.t7w"), Span(kPassword)));
        ASSERT_TRUE(other.Create(dir.Sub("other.t7w"), Span(kPassword)));
        otherKey = other.KemPublicKey();
        ASSERT_TRUE(wallet.Open(dir.Sub("my.t7w")));
        // The second name climbs out of its folder, so that the full unload can show where such a
        // file ends up.
        mine = CargoTransaction(wallet.KemPublicKey(), {{"a.txt", Bytes{'h', 'i'}}, {"../b.bin", Bytes{1, 2}}}, 1);
        theirs = CargoTransaction(otherKey, {{"x", Bytes{9}}}, 2);
        plain = CargoTransaction({}, {}, 3);
    }
    std::string Folder() const { return dir.Sub("cargo-unloaded"); }

    test::TempDir dir;
    Wallet wallet;
    Bytes otherKey;
    Transaction mine, theirs, plain;
    test::FakeNode node;
    UnloadResult result;
    std::string error;
};

TEST_F(CargoUnloading, FullUnloadWritesOwnCargoAndCountsTheRest) {
    node.Answer("scanwallettransactions",
                ScanReply(20, 21, {ScanObject(plain, 3), ScanObject(mine, 5), ScanObject(theirs, 7)}));
    ASSERT_TRUE(UnloadAllCargo(wallet, node.Port(), kPassword, Folder(), result, error)) << error;
    EXPECT_TRUE(wallet.IsLocked());
    EXPECT_EQ(result.examined, 3u);
    // Two of the three carry cargo, but the one at height 7 is sealed to the other key: it is
    // counted as having cargo and not as opened.
    EXPECT_EQ(result.withCargo, 2u);
    EXPECT_EQ(result.opened, 1u);
    EXPECT_EQ(result.filesWritten, 2u);
    EXPECT_EQ(result.folder, Folder());
    const std::filesystem::path txFolder = std::filesystem::path(Folder()) / CargoFolderName(5, ComputeTxid(mine));
    EXPECT_EQ(ReadAll(txFolder / "a.txt"), "hi");
    EXPECT_EQ(ReadAll(txFolder / "b.bin"), std::string("\x01\x02", 2));  // the name's folder part is dropped
    // Cargo that could not be opened leaves no folder behind; the one entry is the folder of the
    // transaction at height 5.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder()), {}), 1);

    // Again: the same files are replaced in the same folder.
    UnloadResult again;
    ASSERT_TRUE(UnloadAllCargo(wallet, node.Port(), kPassword, Folder(), again, error)) << error;
    EXPECT_EQ(again.filesWritten, 2u);
    EXPECT_EQ(ReadAll(txFolder / "a.txt"), "hi");
}

TEST_F(CargoUnloading, OneTransactionIsFoundInItsBlockOrReportedGone) {
    node.Answer("scanwallettransactions", ScanReply(20, 6, {ScanObject(theirs, 5), ScanObject(mine, 5)}));
    ASSERT_TRUE(UnloadTxCargo(wallet, node.Port(), kPassword, Folder(), 5, ComputeTxid(mine), result, error));
    EXPECT_EQ(result.opened, 1u);
    // The reply lists another transaction of the same block first; only the one asked for is
    // counted.
    EXPECT_EQ(result.examined, 1u);
    EXPECT_NE(node.Requests().back().find("\"startheight\":5,\"maxblocks\":1"), std::string::npos);

    // The node gives the same page again, and this txid is not in it.
    EXPECT_FALSE(UnloadTxCargo(wallet, node.Port(), kPassword, Folder(), 5, ComputeTxid(plain), result, error));
    EXPECT_EQ(error, "That transaction is no longer in the active chain.");
    EXPECT_TRUE(wallet.IsLocked());
}

// Pages that move on by one block towards a tip no chain reaches would never end the unload (this node stops
// answering after 200 of them, so that such a run ends).
TEST_F(CargoUnloading, ATipNoChainReachesIsRefusedAsAnInvalidReply) {
    std::atomic<int> pages{0};
    test::FakeNode absurd([&](const std::string& body) -> std::string {
        if (++pages > 200) return "";
        const size_t at = body.find(R"("startheight":)");
        // 14 is the length of "startheight": with its quotes and colon, so the number starts right
        // after it. A request for height 0 gets next height 1, one for 1 gets 2, and so on.
        return ScanReply(UINT64_MAX, std::stoull(body.substr(at + 14)) + 1, {});
    });
    EXPECT_FALSE(UnloadAllCargo(wallet, absurd.Port(), kPassword, Folder(), result, error));
    EXPECT_EQ(error, "Node reply invalid: the node reports a tip beyond any chain.");
    // One request shows that the tip is judged on the first reply, before a second page is asked
    // for.
    EXPECT_EQ(absurd.Requests().size(), 1u);
    EXPECT_TRUE(wallet.IsLocked());
}

TEST_F(CargoUnloading, FailuresSayWhyAndLeaveTheWalletLocked) {
    EXPECT_FALSE(UnloadAllCargo(wallet, node.Port(), "wrong", Folder(), result, error));
    EXPECT_EQ(error, "Wrong wallet password.");
    // The password is tried first: with a wrong one the node is never asked.
    EXPECT_TRUE(node.Methods().empty());

    EXPECT_FALSE(UnloadAllCargo(wallet, test::ClosedLoopbackPort(), kPassword, Folder(), result, error));
    EXPECT_EQ(error, "Could not scan the chain. Is the node running?");
    EXPECT_TRUE(wallet.IsLocked());

    // A node whose next height does not advance would loop for ever.
    node.Answer("scanwallettransactions", ScanReply(20, 0, {}));
    EXPECT_FALSE(UnloadAllCargo(wallet, node.Port(), kPassword, Folder(), result, error));
    EXPECT_EQ(error, "Could not scan the chain. Is the node running?");

    EXPECT_FALSE(
        UnloadTxCargo(wallet, test::ClosedLoopbackPort(), kPassword, Folder(), 5, ComputeTxid(mine), result, error));
    EXPECT_EQ(error, "Could not read that block. Is the node running?");

    // The unload folder is a file: the transaction's folder cannot be made.
    std::ofstream(dir.Sub("blocked")) << "x";
    node.Answer("scanwallettransactions", ScanReply(20, 21, {ScanObject(mine, 5)}));
    EXPECT_FALSE(UnloadAllCargo(wallet, node.Port(), kPassword, dir.Sub("blocked"), result, error));
    EXPECT_EQ(error, "Could not create " +
                         (std::filesystem::path(dir.Sub("blocked")) / CargoFolderName(5, ComputeTxid(mine))).string());
    EXPECT_TRUE(wallet.IsLocked());
}

}  // namespace
}  // namespace tovu::gui
