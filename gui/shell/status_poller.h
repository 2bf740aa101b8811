#pragma once
// The desktop wallet's window on the node: a thread that polls the node's RPC port every 2 seconds (or at once
// when asked), reads chain, peer, mempool and synchronisation facts and the open wallet's unspent outputs, keeps
// the wallet's history by scanning the chain in pages of 16 blocks, and publishes one whole record per cycle.
// It knows the wallet only by its ownership commitment.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/transaction.h"
#include "core/types.h"

namespace tovu::gui {

struct ScanHistoryEntry {
    Hash256 txid{};
    uint64_t height = 0;
    uint8_t direction = 0;  // 1 incoming, 2 outgoing, 3 to self
    uint64_t amount = 0;
    uint64_t fee = 0;
    bool coinbase = false;
    bool hasCargo = false;
    bool pending = false;  // a payment of the wallet's records that no scanned block holds yet
    bool notHeld = false;  // pending, and the node lists a coin it spends again: its pool no longer holds it
    Hash256 blockHash{};   // of the block that holds it
};

struct NodeStatus {
    bool online = false;
    uint64_t height = 0;
    std::string tipHash;
    std::string genesisHash;
    uint64_t tipTime = 0;
    uint64_t peerCount = 0;
    std::vector<std::string> peerAddresses;
    bool hasSyncFields = false;
    bool synced = false;
    bool miningReady = true;
    uint64_t peerHeight = 0;
    uint64_t blocksBehind = 0;
    std::string syncStatus;
    std::string upnpStatus;
    std::string nodeVersion;
    std::string nodeCommit;
    uint32_t bits = 0;
    uint64_t mempoolTransactions = 0;
    bool balanceValid = false;
    uint64_t confirmedBalance = 0;
    uint64_t spendableBalance = 0;
    uint64_t unspentCount = 0;
    std::vector<OutPoint> unspent;  // the coins listed, sorted
    bool historyValid = false;
    std::vector<ScanHistoryEntry> history;  // newest first
    uint64_t pollCount = 0;
};

struct OwnedOutput {
    Hash256 txid{};
    uint32_t index = 0;
    uint64_t value = 0;
};

// The history and owned-coin bookkeeping of one scanned transaction; false when it is not the wallet's.
// `owned` is keyed by (txid bytes, output index).
using OwnedOutputMap = std::map<std::pair<Hash256, uint32_t>, uint64_t>;
bool ClassifyScannedTransaction(const Transaction& tx, const Hash256& txid, uint64_t height, uint64_t blockIndex,
                                const Bytes& commitment, OwnedOutputMap& owned, ScanHistoryEntry& entry);

class StatusPoller {
  public:
    StatusPoller() = default;
    ~StatusPoller();
    StatusPoller(const StatusPoller&) = delete;
    StatusPoller& operator=(const StatusPoller&) = delete;

    void Start(uint16_t rpcPort);
    void Stop();
    void SetWallet(const Bytes& commitment);
    void Refresh();
    NodeStatus Snapshot() const;

  private:
    void Run();
    void PollOnce();
    // Runs the chain scan up to the tip; false when it was abandoned.
    bool ScanWallet(const Bytes& commitment, uint64_t tipHeight, const std::string& tipHash);

    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool refresh_ = false;
    NodeStatus published_;
    Bytes walletCommitment_;

    // Scan state: the poll thread's alone.
    Bytes scanCommitment_;
    uint64_t nextHeight_ = 0;
    std::string completedTip_;
    std::optional<std::chrono::steady_clock::time_point> lastFullRescan_;
    std::vector<ScanHistoryEntry> scanHistory_;  // oldest first
    std::vector<OwnedOutput> ownedOutputs_;      // in key order
};

}  // namespace tovu::gui
