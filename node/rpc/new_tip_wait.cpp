/*
 * Records tip changes and lets long-polling requests sleep until one arrives. A recorder stores
 * the tip and raises a counter under the tip mutex, then wakes the waiters. A waiter samples the
 * counter, reads the tip from the chain, sleeps only while its known tip is still current, and
 * reads again. No function here takes the chain mutex while holding the tip mutex, which keeps the
 * lock order intact.
 */
#include "node/rpc/new_tip_wait.h"

#include <algorithm>
#include <chrono>

#include "node/rpc/rpc_reply.h"
#include "node/rpc/rpc_server.h"

namespace tovu {

namespace {

const char* JsonBool(bool value) { return value ? "true" : "false"; }

std::string SummaryFragment(uint64_t txCount, uint64_t cargoCount) {
    return ",\"txcount\":" + std::to_string(txCount) + ",\"cargocount\":" + std::to_string(cargoCount);
}

}  // namespace

uint64_t ReadTipWaitTimeoutMs(const RequestParams& params) {
    uint64_t timeoutMs = kDefaultTipWaitMs;
    // 90000 becomes 60000, while 0 stays 0 and makes the wait give up at once.
    if (params.GetUnsigned("timeout", timeoutMs)) timeoutMs = std::min(timeoutMs, kMaxTipWaitMs);
    return timeoutMs;
}

std::string SyncFieldsJson(const RPCTipServices& services) {
    bool synced = false;
    bool miningReady = false;
    if (services.readSyncFlags) services.readSyncFlags(synced, miningReady);
    return std::string(",\"synced\":") + JsonBool(synced) + ",\"miningready\":" + JsonBool(miningReady);
}

std::string BlockSummaryJson(const RPCTipServices& services, uint64_t height) {
    uint64_t txCount = 0;
    uint64_t cargoCount = 0;
    if (!services.readBlockCounts || !services.readBlockCounts(height, txCount, cargoCount)) {
        // A failed read may have set one count already, so both are cleared.
        txCount = 0;
        cargoCount = 0;
    }
    return SummaryFragment(txCount, cargoCount);
}

void RPCServer::RecordNewTip(const Hash256& tipHash, uint64_t height) {
    {
        std::lock_guard lock(tipMutex_);
        tipHash_ = tipHash;
        tipHeight_ = height;
        // Waiters compare this counter rather than the hash, so a tip that changes and changes
        // back still wakes them.
        ++tipChangeCounter_;
    }
    tipChanged_.notify_all();
}

// The caller must not hold the chain mutex, which is locked again here.
void RPCServer::NotifyTipChanged() {
    const TipReading tip = ReadTipUnderChainMutex(nullptr);
    RecordNewTip(tip.hash, tip.height);
}

RPCServer::TipReading RPCServer::ReadTipUnderChainMutex(const Hash256* knownTip) const {
    // Without a configured mutex this owns nothing; otherwise it holds until return, so the counts
    // belong to the tip just read.
    std::unique_lock<std::mutex> chainLock;
    if (tipServices_.chainMutex != nullptr) chainLock = std::unique_lock(*tipServices_.chainMutex);
    TipReading tip;
    if (!tipServices_.readTip || !tipServices_.readTip(tip.hash, tip.height)) {
        tip.hash = Hash256{};
        tip.height = 0;
    }
    // Only a tip that moved past the caller's is worth reading a block for.
    tip.summaryJson = (knownTip != nullptr && tip.hash != *knownTip) ? BlockSummaryJson(tipServices_, tip.height)
                                                                     : SummaryFragment(0, 0);
    return tip;
}

std::string RPCServer::HandleWaitForNewBlock(const RequestParams& params) {
    Hash256 knownTip{};
    bool haveTip = false;
    std::string tipText;
    if (params.GetString("tip", tipText)) {
        Bytes decoded;
        if (!ParseHexBytes(tipText, knownTip.size(), decoded) || decoded.size() != knownTip.size()) {
            return MakeErrorReply("invalid-tip");
        }
        std::copy(decoded.begin(), decoded.end(), knownTip.begin());
        haveTip = true;
    }
    const uint64_t timeoutMs = ReadTipWaitTimeoutMs(params);

    // The counter is sampled before the tip is read, so a block arriving in between ends the wait at once.
    uint64_t counterBefore = 0;
    {
        std::lock_guard lock(tipMutex_);
        counterBefore = tipChangeCounter_;
    }
    const Hash256* known = haveTip ? &knownTip : nullptr;
    TipReading tip = ReadTipUnderChainMutex(known);
    // A request with no tip, or with an outdated one, is answered without sleeping.
    if (haveTip && tip.hash == knownTip) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        {
            std::unique_lock lock(tipMutex_);
            // If 7 was sampled and a block was recorded since, the counter is 8 and the wait
            // returns immediately. The fixed deadline keeps spurious wake-ups from extending the
            // sleep.
            tipChanged_.wait_until(lock, deadline,
                                   [&] { return stopping_.load() || tipChangeCounter_ != counterBefore; });
        }
        // After a timeout the tip still equals the caller's, so the counts stay 0.
        tip = ReadTipUnderChainMutex(known);
    }

    std::string object = "{\"height\":" + std::to_string(tip.height) + ",\"bestblockhash\":\"" +
                         FormatHash256Hex(tip.hash) + "\"" + SyncFieldsJson(tipServices_) + tip.summaryJson + "}";
    return MakeResultReply(object);
}

}  // namespace tovu
