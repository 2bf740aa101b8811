/*
 * Moves one undo record's coins in and out of a coin map. Apply checks, then swaps the spent coins
 * for the added ones; Rollback reverses that from addedKeys_ and removed_.
 */
#include "node/chain/coins_view.h"

namespace tovu {

CoinsView::CoinsView(const UndoRecord& record, bool forward)
    : spend_(forward ? record.spent : record.created), add_(forward ? record.created : record.spent) {
    // Kept apart because the merge in Apply empties add_, while Rollback still needs the keys.
    addedKeys_.reserve(add_.size());
    for (const auto& entry : add_) addedKeys_.push_back(entry.first);
}

bool CoinsView::Apply(CoinMap& coins) {
    if (applied_) return false;
    for (const auto& [outpoint, coin] : spend_) {
        const auto it = coins.find(outpoint);
        if (it == coins.end() || !(it->second == coin)) return false;
    }
    for (const OutPoint& outpoint : addedKeys_) {
        if (!spend_.contains(outpoint) && coins.contains(outpoint)) return false;
    }
    // Map nodes move between the maps, so no coin or script is copied here.
    for (const auto& entry : spend_) removed_.insert(coins.extract(entry.first));
    // merge skips keys already present, so the spent coins must be out first.
    coins.merge(add_);
    applied_ = true;
    return true;
}

void CoinsView::Rollback(CoinMap& coins) {
    if (!applied_) return;
    for (const OutPoint& outpoint : addedKeys_) coins.erase(outpoint);
    coins.merge(removed_);
    applied_ = false;
}

}  // namespace tovu
