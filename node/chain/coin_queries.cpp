/*
 * Answers coin queries by walking the chain state's whole coin set, so the cost grows with the set
 * and not with the matches. A coin belongs to a key when its script equals the key's 32 bytes
 * exactly. The two per-key queries mark each listed coin through IsSpendableAtNextHeight.
 */
#include "node/chain/coin_queries.h"

#include <algorithm>
#include <map>

#include "core/transaction_check.h"
#include "node/chain/chain_state.h"

namespace tovu {

namespace {
constexpr size_t kKeyBytes = 32;

bool ScriptIs(const Bytes& script, ByteSpan key) { return std::ranges::equal(script, key); }
}  // namespace

bool ChainState::IsSpendableAtNextHeight(const Coin& coin) const {
    if (!coin.coinbase) return true;
    const BlockIndexEntry* tip = TipEntry();
    const uint64_t nextHeight = tip == nullptr ? 1 : static_cast<uint64_t>(tip->height) + 1;
    // The first test keeps the unsigned subtraction from wrapping. A coinbase coin of height 10
    // becomes spendable once the tip reaches 9 + kCoinbaseMaturity.
    return nextHeight >= coin.height && nextHeight - coin.height >= kCoinbaseMaturity;
}

bool ChainState::KeyUnspent(ByteSpan key, uint64_t limit, std::vector<UnspentOutput>& out,
                            const std::set<OutPoint>& skip) const {
    if (key.size() != kKeyBytes || limit == 0 || limit > kMaxKeyUnspentLimit) return false;
    if (!initialized_) return false;
    if (const BlockIndexEntry* tip = TipEntry(); tip != nullptr && tip->height == -1) return false;
    // Collected aside so that a refused query leaves the caller's list as it was; skipped
    // outpoints do not count towards the limit.
    std::vector<UnspentOutput> found;
    for (const auto& [outpoint, coin] : coins_) {
        if (found.size() >= limit) break;
        if (ScriptIs(coin.output.script, key) && !skip.contains(outpoint)) {
            found.push_back({outpoint, coin, IsSpendableAtNextHeight(coin)});
        }
    }
    out = std::move(found);
    return true;
}

bool ChainState::KeyBalance(ByteSpan key, uint64_t& total, uint64_t& count, uint64_t limit,
                            std::vector<UnspentOutput>& out) const {
    out.clear();
    total = 0;
    count = 0;
    if (key.size() != kKeyBytes || !initialized_) return false;
    for (const auto& [outpoint, coin] : coins_) {
        if (!ScriptIs(coin.output.script, key)) continue;
        total += coin.output.value;
        ++count;
        // The limit shortens only the list: three matches with limit 2 give count 3 and two
        // entries.
        if (out.size() < limit) out.push_back({outpoint, coin, IsSpendableAtNextHeight(coin)});
    }
    return true;
}

void ChainState::RichList(std::vector<RichListEntry>& out) const {
    std::map<Bytes, RichListEntry> byScript;
    for (const auto& entry : coins_) {
        const Coin& coin = entry.second;
        if (coin.output.script.size() != kKeyBytes) continue;
        RichListEntry& row = byScript[coin.output.script];
        row.total += coin.output.value;
        ++row.count;
    }
    std::vector<RichListEntry> list;
    list.reserve(byScript.size());
    for (auto& [script, row] : byScript) {
        row.script = script;
        list.push_back(std::move(row));
    }
    // Rows come out in the map's script order, not by total.
    out = std::move(list);
}

}  // namespace tovu
