#pragma once
// One undo record prepared for one application to a coin map, in either direction, and its exact undoing.
#include <vector>

#include "core/coin.h"
#include "node/chain/undo_record.h"

namespace tovu {

class CoinsView {
  public:
    // Forward connects the block (spend its spent coins, add its created ones); backward disconnects it.
    CoinsView(const UndoRecord& record, bool forward);

    // Checks everything before it changes anything: every coin to spend must be in `coins` with identical
    // contents, and every coin to add that is not also spent must be absent. Serves once: the added coins are
    // moved into the map, so a view that has been applied and rolled back is spent.
    bool Apply(CoinMap& coins);
    // Takes an applied view back on the same map, with no other change in between; nothing otherwise.
    void Rollback(CoinMap& coins);

    bool Applied() const { return applied_; }

  private:
    CoinMap spend_;
    CoinMap add_;
    CoinMap removed_;
    std::vector<OutPoint> addedKeys_;
    bool applied_ = false;
};

}  // namespace tovu
