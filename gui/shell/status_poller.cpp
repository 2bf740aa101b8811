/*
 * Polls the local node on a thread of its own and publishes a complete NodeStatus for Snapshot to
 * copy. Run repeats PollOnce every two seconds, or sooner after SetWallet or Refresh; PollOnce
 * gathers chain, peer, mining and balance data, then has ScanWallet bring the history up to the
 * tip. mutex_ guards published_, walletCommitment_ and refresh_ and is not held during calls to
 * the node, while the scan fields are used by the polling thread alone. Stop raises stop_, which
 * the clients also watch as their cancel flag, and joins the thread.
 */
#include "gui/shell/status_poller.h"

#include <algorithm>
#include <limits>

#include "client/rpc/rpc_client.h"
#include "client/transaction_direction.h"
#include "client/wallet_node_calls.h"
#include "core/hash.h"
#include "gui/shell/text_util.h"

namespace tovu::gui {

namespace {

constexpr int32_t kStatusTimeoutMs = 2500;
constexpr int32_t kScanTimeoutMs = 5000;
constexpr auto kPollInterval = std::chrono::seconds(2);
constexpr auto kFullRescanAge = std::chrono::seconds(120);

// The test subtracts instead of adding, so it cannot wrap itself.
uint64_t AddSaturating(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

bool SameBytes(ByteSpan a, ByteSpan b) { return std::ranges::equal(a, b); }

// The literal true or false, not a quoted text that reads the same once its quotes are gone.
bool ReadBooleanLiteral(const std::string& reply, const char* key, bool& value) {
    std::string pattern = std::string("\"") + key + "\":";
    size_t at = reply.find(pattern);
    if (at == std::string::npos) return false;
    size_t p = at + pattern.size();
    while (p < reply.size() && reply[p] == ' ') ++p;
    if (p < reply.size() && reply[p] == '"') return false;
    std::string text = JsonFindField(reply, key);
    if (text != "true" && text != "false") return false;
    value = text == "true";
    return true;
}

}  // namespace

// Updates `owned` and describes the transaction from the wallet's side. Transactions must arrive
// in chain order, because a spend is recognised only while the output it uses is in `owned`. When
// it returns false, neither `owned` nor `entry` has changed.
bool ClassifyScannedTransaction(const Transaction& tx, const Hash256& txid, uint64_t height, uint64_t blockIndex,
                                const Bytes& commitment, OwnedOutputMap& owned, ScanHistoryEntry& entry) {
    bool spends = false;
    for (const TxInput& in : tx.inputs) {
        auto it = owned.find({in.prevTxid, in.prevIndex});
        if (it != owned.end()) {
            owned.erase(it);
            spends = true;
        }
    }
    bool pays = false;
    uint64_t toWallet = 0, toOthers = 0;
    for (size_t i = 0; i < tx.outputs.size(); ++i) {
        const TxOutput& out = tx.outputs[i];
        if (SameBytes(out.script, commitment)) {
            owned[{txid, static_cast<uint32_t>(i)}] = out.value;
            pays = true;
            toWallet = AddSaturating(toWallet, out.value);
        } else {
            toOthers = AddSaturating(toOthers, out.value);
        }
    }
    bool relevant = pays || spends;
    bool outgoing = false;
    if (!tx.publicKey.empty()) {
        bool signedByWallet = false;
        if (commitment.size() == 32) {
            // The commitment is compared with the SHA-256 of the signing key, so a match means the
            // wallet itself sent the transaction, even if none of its known outputs were touched.
            Hash256 keyHash = ConsensusSha256(tx.publicKey);
            signedByWallet = SameBytes(keyHash, commitment);
        }
        if (!relevant && !signedByWallet) return false;
        outgoing = signedByWallet;
    } else if (!relevant) {
        return false;
    }
    entry = ScanHistoryEntry{};
    entry.txid = txid;
    entry.height = height;
    if (outgoing) {
        entry.direction = ClassifyDirection(true, toOthers);
        // Outputs of 70 to someone else and 25 back to the wallet give an amount of 70, as the
        // change is left out. Direction 3 takes the first output instead, or 0 when there is none.
        entry.amount = entry.direction == 3 ? (tx.outputs.empty() ? 0 : tx.outputs[0].value) : toOthers;
        entry.fee = tx.fee;
    } else {
        entry.direction = 1;
        entry.amount = toWallet;
        entry.fee = 0;
    }
    // The first transaction of a block is its coinbase.
    entry.coinbase = blockIndex == 0;
    entry.hasCargo = !tx.cargo.kemCiphertext.empty();
    return true;
}

StatusPoller::~StatusPoller() { Stop(); }

void StatusPoller::Start(uint16_t rpcPort) {
    // A second Start while the thread exists is ignored, even with another port. After Stop the
    // thread is no longer joinable, so the poller can be started again.
    if (thread_.joinable()) return;
    port_ = rpcPort;
    stop_ = false;
    thread_ = std::thread(&StatusPoller::Run, this);
}

void StatusPoller::Stop() {
    stop_ = true;
    {
        // Taking the mutex closes the gap between Run's check of stop_ and its going to sleep; a
        // notification sent in that gap would be lost and Stop would wait out the interval.
        std::lock_guard lock(mutex_);
        wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

void StatusPoller::SetWallet(const Bytes& commitment) {
    std::lock_guard lock(mutex_);
    walletCommitment_ = commitment;
    refresh_ = true;
    wake_.notify_all();
}

void StatusPoller::Refresh() {
    std::lock_guard lock(mutex_);
    refresh_ = true;
    wake_.notify_all();
}

NodeStatus StatusPoller::Snapshot() const {
    std::lock_guard lock(mutex_);
    return published_;
}

void StatusPoller::Run() {
    while (!stop_) {
        PollOnce();
        std::unique_lock lock(mutex_);
        auto deadline = std::chrono::steady_clock::now() + kPollInterval;
        // A refresh asked for while PollOnce was running is still set here, so the wait ends at
        // once. It is cleared under the lock, just before the poll that serves it.
        wake_.wait_until(lock, deadline, [&] { return stop_.load() || refresh_; });
        refresh_ = false;
    }
}

void StatusPoller::PollOnce() {
    NodeStatus s;
    RPCClient client("127.0.0.1", port_, kStatusTimeoutMs);
    client.cancelFlag = &stop_;
    std::string reply;
    // An answer without this field, such as an error reply, counts as offline.
    bool online = client.Call("{\"method\":\"getblockchaininfo\"}", reply) &&
                  reply.find("\"bestblockhash\"") != std::string::npos;
    if (!online) {
        std::lock_guard lock(mutex_);
        // Only the history and the poll count outlive a lost connection; all other fields return
        // to their defaults. The scan fields are untouched, so scanning later resumes where it
        // stood.
        NodeStatus offline;
        offline.history = std::move(published_.history);
        offline.historyValid = published_.historyValid;
        offline.pollCount = published_.pollCount + 1;
        published_ = std::move(offline);
        return;
    }
    s.online = true;
    s.height = LeadingDigits(JsonFindField(reply, "height"));
    s.tipHash = JsonFindField(reply, "bestblockhash");
    s.genesisHash = JsonFindField(reply, "genesis");
    s.tipTime = LeadingDigits(JsonFindField(reply, "tiptime"));
    // Limited before narrowing, since the cast alone would keep just the low 32 bits of a larger
    // value.
    s.bits = static_cast<uint32_t>(std::min<uint64_t>(LeadingDigits(JsonFindField(reply, "bits")), UINT32_MAX));
    bool synced = false;
    if (ReadBooleanLiteral(reply, "synced", synced)) {
        s.hasSyncFields = true;
        s.synced = synced;
        // Anything except an explicit false counts as ready, including a reply that lacks the
        // field.
        s.miningReady = JsonFindField(reply, "miningready") != "false";
        s.peerHeight = LeadingDigits(JsonFindField(reply, "peerheight"));
        s.blocksBehind = LeadingDigits(JsonFindField(reply, "behind"));
        s.syncStatus = JsonFindField(reply, "syncstatus");
        s.upnpStatus = JsonFindField(reply, "upnp");
    }
    s.nodeVersion = JsonFindField(reply, "version");
    s.nodeCommit = JsonFindField(reply, "commit");

    if (client.Call("{\"method\":\"getpeerinfo\"}", reply)) {
        const std::string marker = "\"addr\":\"";
        size_t at = 0;
        while ((at = reply.find(marker, at)) != std::string::npos) {
            size_t start = at + marker.size();
            size_t end = reply.find('"', start);
            if (end == std::string::npos) break;
            s.peerAddresses.push_back(reply.substr(start, end - start));
            at = end + 1;
        }
        s.peerCount = s.peerAddresses.size();
    }
    if (client.Call("{\"method\":\"getmininginfo\"}", reply)) {
        s.mempoolTransactions = LeadingDigits(JsonFindField(reply, "mempooltransactions"));
    }

    Bytes commitment;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the lock is free during the calls below. A wallet set meanwhile takes
        // effect in the next poll, which its refresh flag starts without delay.
        commitment = walletCommitment_;
    }
    if (!commitment.empty()) {
        std::vector<WalletOutput> outputs;
        WalletBalance balance;
        if (commitment.size() == 32 && client.Call(MakeListWalletUnspentRequest(commitment), reply) &&
            ParseListWalletUnspentReply(reply, commitment, outputs, balance)) {
            s.balanceValid = true;
            s.confirmedBalance = balance.confirmed;
            s.spendableBalance = balance.spendable;
            s.unspentCount = outputs.size();
            for (const WalletOutput& o : outputs) s.unspent.push_back({o.txid, o.vout});
            std::ranges::sort(s.unspent);
        }
        // Another wallet makes every scan result void; clearing the tip also keeps historyValid
        // false until a first scan for the new one completes.
        if (!SameBytes(commitment, scanCommitment_)) {
            scanCommitment_ = commitment;
            nextHeight_ = 0;
            scanHistory_.clear();
            ownedOutputs_.clear();
            completedTip_.clear();
        }
        // The result is not needed: a failed scan leaves the previous history in place, and that
        // is published again.
        ScanWallet(commitment, s.height, s.tipHash);
        s.historyValid = !completedTip_.empty();
        // The scan collects oldest first; the published list is newest first.
        s.history.assign(scanHistory_.rbegin(), scanHistory_.rend());
    }

    std::lock_guard lock(mutex_);
    s.pollCount = published_.pollCount + 1;
    published_ = std::move(s);
}

// Works on copies and stores them only once the whole range up to the tip is read, so a failed or
// cancelled scan changes nothing and the next poll starts from the same height.
bool StatusPoller::ScanWallet(const Bytes& commitment, uint64_t tipHeight, const std::string& tipHash) {
    if (tipHash == completedTip_) return true;
    // Paging up to a tip no chain can reach would hold this thread, and every status with it, for ever.
    if (tipHeight > kMaxScanTipHeight) return false;
    auto started = std::chrono::steady_clock::now();
    OwnedOutputMap owned;
    for (const OwnedOutput& o : ownedOutputs_) owned[{o.txid, o.index}] = o.value;
    std::vector<ScanHistoryEntry> history = scanHistory_;
    uint64_t s = nextHeight_;

    bool full;
    // Suppose blocks up to 100 are scanned, so `s` is 101. A tip at 99 means the chain got
    // shorter, and a tip at 100 with a new hash means its last block was replaced; both need a
    // scan from 0. A tip at 101 normally continues from 101.
    if (tipHeight + 1 < s) {
        full = true;
    } else if (tipHeight + 1 == s && !completedTip_.empty()) {
        full = true;
    } else {
        // A chain can be replaced and grow past the old tip at once, which heights alone do not
        // show; the periodic full scan picks up such changes.
        full = !lastFullRescan_ || started - *lastFullRescan_ > kFullRescanAge;
    }
    if (full) {
        owned.clear();
        history.clear();
        s = 0;
    }

    RPCClient client("127.0.0.1", port_, kScanTimeoutMs);
    client.cancelFlag = &stop_;
    for (;;) {
        if (stop_) return false;
        if (s > tipHeight) {
            if (full) lastFullRescan_ = started;
            scanHistory_ = std::move(history);
            ownedOutputs_.clear();
            for (const auto& [key, value] : owned) ownedOutputs_.push_back({key.first, key.second, value});
            nextHeight_ = s;
            completedTip_ = tipHash;
            return true;
        }
        uint64_t pageTip = 0, next = 0;
        std::vector<WalletScanTransaction> txs;
        if (FetchScanPage(client, commitment, s, kScanPageMaxBlocks, pageTip, next, txs) != ScanPageStatus::Ok)
            return false;
        for (const WalletScanTransaction& t : txs) {
            ScanHistoryEntry entry;
            if (ClassifyScannedTransaction(t.tx, t.txid, t.height, t.index, commitment, owned, entry)) {
                // Set after the call, because ClassifyScannedTransaction resets the whole entry
                // before filling it.
                entry.blockHash = t.blockHash;
                history.push_back(entry);
            }
        }
        s = next;
    }
}

}  // namespace tovu::gui
