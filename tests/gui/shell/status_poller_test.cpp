/*
 * Runs the status poller against a fake node that picks its JSON answer by searching the request
 * for a method name, and checks the snapshots that come out; the sorting of scanned transactions
 * is also tested directly. A typical test sets a wallet, starts the poller, waits for a number of
 * finished cycles, changes what the node answers, asks for a refresh and waits again. Values that
 * change while the node's handler may be reading them are atomic or guarded by a mutex. Request
 * counts show what the poller asked for, which the snapshot alone cannot.
 */
#include "gui/shell/status_poller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/hash.h"
#include "tests/support/fake_node.h"

namespace tovu::gui {
namespace {

using namespace std::chrono_literals;

// The first snapshot that satisfies `done`, or the last one after six seconds.
template <class F>
NodeStatus WaitForStatus(StatusPoller& poller, F done) {
    for (int i = 0; i < 600; ++i) {
        NodeStatus s = poller.Snapshot();
        if (done(s)) return s;
        std::this_thread::sleep_for(10ms);
    }
    // Running out of time is not reported here; it shows only when the caller's expectations fail
    // on this snapshot.
    return poller.Snapshot();
}

NodeStatus WaitForCycles(StatusPoller& poller, uint64_t cycles) {
    // The count may already have passed the number asked for, so a test for equality could wait in
    // vain.
    return WaitForStatus(poller, [&](const NodeStatus& s) { return s.pollCount >= cycles; });
}

// A wallet set before the start asks for a refresh that the first cycle does not take: a second cycle follows at
// once. Waiting for both leaves no cycle under way for the test's next change to race with.
NodeStatus WaitForStartWithWallet(StatusPoller& poller) { return WaitForCycles(poller, 2); }

// The adjacent literals join into one JSON object. Its numbers agree with each other: a peer
// height of 20 less a height of 12 gives the 8 blocks behind.
const char* kChainInfo =
    R"({"result":{"height":12,"bestblockhash":"ab","genesis":"cd","bits":486604799,"tiptime":1700000000,)"
    R"("connections":3,"peerheight":20,"behind":8,"synced":false,"miningready":false,"syncstatus":"catching up",)"
    R"("upnp":"off","version":"1.0.5","commit":"abc123"}})";

TEST(StatusPoller, ReadsChainPeersAndMempoolWithoutAWallet) {
    test::FakeNode node([](const std::string& body) -> std::string {
        if (body.find("getblockchaininfo") != std::string::npos) return kChainInfo;
        if (body.find("getpeerinfo") != std::string::npos)
            return R"({"result":[{"addr":"1.1.1.1:1","subver":"x"},{"addr":"2.2.2.2:2"},{"addr":"[::1]:3"}]})";
        if (body.find("getmininginfo") != std::string::npos) return R"({"result":{"mempooltransactions":5}})";
        return R"({"error":"method-not-found"})";
    });
    // Declared after the node, so it is destroyed first and does not outlive the server it talks
    // to.
    StatusPoller poller;
    poller.Start(node.Port());
    NodeStatus s = WaitForCycles(poller, 1);
    poller.Stop();
    EXPECT_TRUE(s.online);
    EXPECT_EQ(s.height, 12u);
    EXPECT_EQ(s.tipHash, "ab");
    EXPECT_EQ(s.genesisHash, "cd");
    EXPECT_EQ(s.bits, 486604799u);
    EXPECT_EQ(s.tipTime, 1700000000u);
    EXPECT_TRUE(s.hasSyncFields);
    EXPECT_FALSE(s.synced);
    EXPECT_FALSE(s.miningReady);
    EXPECT_EQ(s.peerHeight, 20u);
    EXPECT_EQ(s.blocksBehind, 8u);
    EXPECT_EQ(s.syncStatus, "catching up");
    EXPECT_EQ(s.upnpStatus, "off");
    EXPECT_EQ(s.nodeVersion, "1.0.5");
    EXPECT_EQ(s.nodeCommit, "abc123");
    EXPECT_EQ(s.peerCount, 3u);
    EXPECT_EQ(s.peerAddresses, (std::vector<std::string>{"1.1.1.1:1", "2.2.2.2:2", "[::1]:3"}));
    EXPECT_EQ(s.mempoolTransactions, 5u);
    EXPECT_FALSE(s.balanceValid);
    EXPECT_FALSE(s.historyValid);
    // Without a wallet the balance and history are not merely marked invalid: the node is never
    // asked for them.
    EXPECT_EQ(node.CountContaining("listwalletunspent"), 0u);
    EXPECT_EQ(node.CountContaining("scanwallettransactions"), 0u);
}

TEST(StatusPoller, SyncFieldsNeedALiteralBoolean) {
    // The first case gives synced as a string, the second leaves it out. Neither counts as a
    // boolean.
    for (const char* synced : {R"("synced":"true",)", ""}) {
        std::string info = std::string(R"({"result":{"height":1,"bestblockhash":"ab",)") + synced +
                           R"("miningready":false,"upnp":"on","peerheight":9}})";
        test::FakeNode node([&](const std::string& body) -> std::string {
            // Only the chain query gets a real answer; the other methods get an empty reply, which
            // does not make the node count as offline.
            return body.find("getblockchaininfo") != std::string::npos ? info : "";
        });
        StatusPoller poller;
        poller.Start(node.Port());
        NodeStatus s = WaitForCycles(poller, 1);
        poller.Stop();
        EXPECT_TRUE(s.online) << synced;
        EXPECT_FALSE(s.hasSyncFields) << synced;
        // Without a usable synced field the whole group is ignored: miningready is false in the
        // answer yet reads true here, and the peer height of 9 reads as 0.
        EXPECT_TRUE(s.miningReady) << synced;
        EXPECT_TRUE(s.upnpStatus.empty()) << synced;
        EXPECT_EQ(s.peerHeight, 0u) << synced;
        EXPECT_EQ(s.peerCount, 0u) << synced;  // getpeerinfo went unanswered
    }
}

// A wallet whose key hash is the commitment; a coinbase pays it, then it pays someone else.
struct ScanFixture {
    // The order of these members matters, since each initializer uses the one before it: the key
    // is hashed, and the hash bytes become the commitment that outputs are compared with.
    Bytes publicKey = Bytes(2592, 0x42);
    Hash256 commitmentHash = ConsensusSha256(publicKey);
    Bytes commitment = Bytes(commitmentHash.begin(), commitmentHash.end());
    Bytes other = Bytes(32, 0x07);

    // A coinbase here is a transaction without inputs and without a public key.
    Transaction Coinbase(uint64_t value) const {
        Transaction tx;
        tx.outputs.push_back({value, commitment});
        tx.publicKey.clear();
        return tx;
    }
    Transaction Spend(const Hash256& prev, uint64_t toOther, uint64_t change) const {
        Transaction tx;
        // Spends output 0 of the given transaction, which is where Coinbase puts its only output.
        tx.inputs.push_back({prev, 0, 0xffffffff});
        tx.outputs.push_back({toOther, other});
        tx.outputs.push_back({change, commitment});
        // With the amounts used below the sums agree: 3000 paid, 1990 change and 10 fee make up
        // the coinbase's 5000.
        tx.fee = 10;
        tx.publicKey = publicKey;
        // Filler bytes: the classification reaches its results without a valid signature.
        tx.signature = Bytes(16, 1);
        return tx;
    }
};

TEST(ScanClassification, SortsTransactionsByWhoPaysWhom) {
    ScanFixture f;
    // Carried from call to call, so the order matters: the coinbase must be classified first for
    // the spend to find the coin it uses up.
    OwnedOutputMap owned;
    ScanHistoryEntry e;
    Transaction coinbase = f.Coinbase(5000);
    Hash256 coinbaseId = ComputeTxid(coinbase);
    ASSERT_TRUE(ClassifyScannedTransaction(coinbase, coinbaseId, 3, 0, f.commitment, owned, e));
    EXPECT_EQ(e.direction, 1);
    EXPECT_EQ(e.amount, 5000u);
    EXPECT_TRUE(e.coinbase);
    EXPECT_EQ(owned.size(), 1u);

    Transaction spend = f.Spend(coinbaseId, 3000, 1990);
    ASSERT_TRUE(ClassifyScannedTransaction(spend, ComputeTxid(spend), 4, 1, f.commitment, owned, e));
    EXPECT_EQ(e.direction, 2);
    // Only what goes to others counts: the 1990 of change is left out, and the fee is reported
    // apart.
    EXPECT_EQ(e.amount, 3000u);
    EXPECT_EQ(e.fee, 10u);
    EXPECT_FALSE(e.coinbase);
    EXPECT_EQ(owned.size(), 1u);  // the coinbase output spent, the change owned

    Transaction toSelf = f.Spend(Hash256{}, 0, 0);
    // Both outputs pay the wallet, which makes direction 3. The amount is the first output's 700,
    // not the sum of 1000.
    toSelf.outputs = {{700, f.commitment}, {300, f.commitment}};
    ASSERT_TRUE(ClassifyScannedTransaction(toSelf, ComputeTxid(toSelf), 5, 1, f.commitment, owned, e));
    EXPECT_EQ(e.direction, 3);
    EXPECT_EQ(e.amount, 700u);

    // Signed by the wallet's key but neither paying it nor spending a known coin: still outgoing.
    Transaction foreign = f.Spend(Hash256{}, 50, 0);
    // Drops the change output, so that nothing in the transaction pays the wallet.
    foreign.outputs.pop_back();
    ASSERT_TRUE(ClassifyScannedTransaction(foreign, ComputeTxid(foreign), 6, 2, f.commitment, owned, e));
    EXPECT_EQ(e.direction, 2);

    Transaction unrelated = foreign;
    // The hash of this other key is not the commitment, so no link to the wallet is left and the
    // entry is refused.
    unrelated.publicKey = Bytes(2592, 0x43);
    EXPECT_FALSE(ClassifyScannedTransaction(unrelated, ComputeTxid(unrelated), 6, 2, f.commitment, owned, e));
    Transaction otherCoinbase = f.Coinbase(1);
    otherCoinbase.outputs[0].script = f.other;
    EXPECT_FALSE(ClassifyScannedTransaction(otherCoinbase, ComputeTxid(otherCoinbase), 6, 0, f.commitment, owned, e));
}

// In a block whose hash is one hex digit, the height's last, repeated.
std::string ScanEntry(const Transaction& tx, uint64_t height, uint64_t index) {
    // Height 4, for example, gives a block hash of 64 times the digit 4. The transaction itself
    // travels as hex in its serialized form.
    return R"({"txid":")" + HexEncode(ComputeTxid(tx)) + R"(","blockhash":")" +
           std::string(64, "0123456789abcdef"[height % 16]) + R"(","height":)" + std::to_string(height) +
           R"(,"index":)" + std::to_string(index) + R"(,"coinbase":false,"hex":")" +
           HexEncode(SerializeTransaction(tx)) + R"("})";
}

TEST(StatusPoller, ScansTheWalletHistoryAndKeepsItWhileOffline) {
    ScanFixture f;
    Transaction coinbase = f.Coinbase(5000);
    Transaction spend = f.Spend(ComputeTxid(coinbase), 3000, 1990);
    std::atomic<bool> offline{false};
    test::FakeNode node([&](const std::string& body) -> std::string {
        if (body.find("getblockchaininfo") != std::string::npos) {
            // Only the chain query fails when the flag is set; that alone is enough for the poller
            // to report the node as offline.
            return offline ? R"({"error":"internal"})" : R"({"result":{"height":20,"bestblockhash":"tip1"}})";
        }
        if (body.find("listwalletunspent") != std::string::npos)
            return R"({"result":{"height":20,"outputs":[{"txid":")" + std::string(64, 'a') +
                   R"(","vout":1,"value":1990,"originatingheight":4,"coinbase":false,"confirmed":true,"spendable":true}]}})";
        // The history comes in two pages: the first starts at 0 and names 16 as the next height,
        // the second names 21, which is past the tip of 20 and ends the scan.
        if (body.find(R"("startheight":0,)") != std::string::npos)
            return R"({"result":{"tipheight":20,"tiphash":"tip1","nextheight":16,"transactions":[)" +
                   ScanEntry(coinbase, 3, 0) + "," + ScanEntry(spend, 4, 1) + "]}}";
        if (body.find(R"("startheight":16,)") != std::string::npos)
            return R"({"result":{"tipheight":20,"tiphash":"tip1","nextheight":21,"transactions":[]}})";
        return R"({"error":"method-not-found"})";
    });
    StatusPoller poller;
    poller.SetWallet(f.commitment);
    poller.Start(node.Port());
    NodeStatus s = WaitForStartWithWallet(poller);
    EXPECT_TRUE(s.balanceValid);
    // The balance comes from listwalletunspent, not from adding up the history.
    EXPECT_EQ(s.confirmedBalance, 1990u);
    EXPECT_EQ(s.unspentCount, 1u);
    ASSERT_TRUE(s.historyValid);
    ASSERT_EQ(s.history.size(), 2u);
    EXPECT_EQ(s.history[0].direction, 2);  // newest first
    EXPECT_EQ(s.history[1].direction, 1);
    Hash256 block;
    block.fill(0x44);
    // The newest entry is the spend at height 4, whose block hash of repeated 4 digits decodes to
    // bytes of 0x44.
    EXPECT_EQ(s.history[0].blockHash, block);
    EXPECT_EQ(node.CountContaining("scanwallettransactions"), 2u);

    // The same tip again: no new scan.
    poller.Refresh();
    // Waiting for one more cycle proves that the poller ran again, so the unchanged count means
    // the scan was skipped rather than not reached yet.
    s = WaitForCycles(poller, s.pollCount + 1);
    EXPECT_EQ(node.CountContaining("scanwallettransactions"), 2u);

    // Set before the refresh, so that the cycle it asks for meets the failing node.
    offline = true;
    poller.Refresh();
    uint64_t before = s.pollCount;
    s = WaitForCycles(poller, before + 1);
    poller.Stop();
    EXPECT_FALSE(s.online);
    EXPECT_GE(s.pollCount, before + 1);
    // A balance is dropped once the node cannot confirm it, while the history already read stays
    // on show.
    EXPECT_FALSE(s.balanceValid);
    EXPECT_TRUE(s.historyValid);
    EXPECT_EQ(s.history.size(), 2u);
}

// A node that claims a tip no chain reaches, with pages that move on by one block: the scan is refused rather
// than followed for ever, and every other status still comes, cycle after cycle. (The node stops answering pages
// after 200, so that a scan that follows them ends.)
TEST(StatusPoller, ATipNoChainReachesIsNotScannedAndTheCyclesGoOn) {
    // The impossible height comes either from the chain query or, with a believable 20 there, only
    // from the scan pages. Both places have to be checked.
    for (const bool inPages : {false, true}) {
        std::atomic<int> pages{0};
        test::FakeNode node([&](const std::string& body) -> std::string {
            const std::string absurd = std::to_string(UINT64_MAX);
            if (body.find("getblockchaininfo") != std::string::npos)
                return R"({"result":{"height":)" + (inPages ? std::string("20") : absurd) + R"(,"bestblockhash":"t"}})";
            const size_t at = body.find(R"("startheight":)");
            if (at == std::string::npos) return R"({"error":"method-not-found"})";
            if (++pages > 200) return "";
            // The search pattern is 14 characters long, so the number begins right after its
            // colon.
            const uint64_t start = std::stoull(body.substr(at + 14));
            return R"({"result":{"tipheight":)" + absurd + R"(,"tiphash":"t","nextheight":)" +
                   std::to_string(start + 1) + R"(,"transactions":[]}})";
        });
        StatusPoller poller;
        poller.SetWallet(Bytes(32, 9));
        poller.Start(node.Port());
        const NodeStatus s = WaitForStartWithWallet(poller);
        poller.Stop();
        EXPECT_GE(s.pollCount, 2u) << inPages;
        EXPECT_TRUE(s.online) << inPages;
        EXPECT_FALSE(s.historyValid) << inPages;
        // Each cycle gives up on its first page at most.
        EXPECT_LE(node.CountContaining("scanwallettransactions"), s.pollCount + 1) << inPages;
    }
}

TEST(StatusPoller, AnUnreachableNodeIsOfflineAndStopIsPrompt) {
    uint16_t port;
    {
        // The node lives only for this block. Once it is gone, its port number remains but nothing
        // from this test answers there.
        test::FakeNode node([](const std::string&) { return std::string(); });
        port = node.Port();
    }
    StatusPoller poller;
    poller.Start(port);
    NodeStatus s = WaitForCycles(poller, 1);
    auto t0 = std::chrono::steady_clock::now();
    poller.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    EXPECT_FALSE(s.online);
    // A cycle that fails to reach the node still counts, otherwise the wait above would run to its
    // limit.
    EXPECT_EQ(s.pollCount, 1u);
}

}  // namespace
}  // namespace tovu::gui

namespace tovu::gui {
namespace {

TEST(StatusPoller, RescansFromTheStartWhenTheTipIsReplacedOrTheChainShortens) {
    std::mutex m;
    uint64_t tipHeight = 5;
    std::string tipHash = "A";
    test::FakeNode node([&](const std::string& body) -> std::string {
        std::lock_guard lock(m);
        if (body.find("getblockchaininfo") != std::string::npos) {
            return R"({"result":{"height":)" + std::to_string(tipHeight) + R"(,"bestblockhash":")" + tipHash + R"("}})";
        }
        size_t at = body.find(R"("startheight":)");
        if (at != std::string::npos) {
            uint64_t start = std::stoull(body.substr(at + 14));
            // A page covers at most 16 blocks and ends at the tip: from 0 with the tip at 5, the
            // next height is 6.
            uint64_t next = std::min(tipHeight, start + 15) + 1;
            // The tip hash given here differs from the one in the chain query, and the scan is
            // accepted all the same.
            return R"({"result":{"tipheight":)" + std::to_string(tipHeight) + R"(,"tiphash":"x","nextheight":)" +
                   std::to_string(next) + R"(,"transactions":[]}})";
        }
        return R"({"error":"method-not-found"})";
    });
    StatusPoller poller;
    poller.SetWallet(Bytes(32, 9));
    poller.Start(node.Port());
    auto step = [&](uint64_t height, const char* hash) {
        {
            // Height and hash change together under the lock, so the handler never sees a mix. The
            // lock is released before the wait, during which the handler needs it.
            std::lock_guard lock(m);
            tipHeight = height;
            tipHash = hash;
        }
        uint64_t before = poller.Snapshot().pollCount;
        poller.Refresh();
        // A cycle that read the chain before the change may end first; the one that counts saw the new tip.
        return WaitForStatus(poller, [&](const NodeStatus& s) { return s.pollCount > before && s.tipHash == hash; });
    };
    WaitForStartWithWallet(poller);
    // Two cycles have run, but the second met the same tip and did not scan again.
    EXPECT_EQ(node.CountContaining(R"("startheight":0,)"), 1u);
    NodeStatus s = step(5, "B");  // same height, another tip
    EXPECT_TRUE(s.historyValid);
    EXPECT_EQ(node.CountContaining(R"("startheight":0,)"), 2u);
    step(7, "C");  // grew: only the new blocks
    EXPECT_EQ(node.CountContaining(R"("startheight":0,)"), 2u);
    // The earlier scan ended at height 5, so the new one resumes at 6 although the tip hash has
    // changed too.
    EXPECT_EQ(node.CountContaining(R"("startheight":6,)"), 1u);
    step(3, "D");  // shorter than what was scanned
    // Height 3 lies below the 7 already scanned, so the stored history cannot simply be extended.
    EXPECT_EQ(node.CountContaining(R"("startheight":0,)"), 3u);
    poller.SetWallet(Bytes(32, 8));  // another wallet starts from the beginning
    WaitForCycles(poller, poller.Snapshot().pollCount + 1);
    poller.Stop();
    EXPECT_EQ(node.CountContaining(R"("startheight":0,)"), 4u);
}

}  // namespace
}  // namespace tovu::gui
