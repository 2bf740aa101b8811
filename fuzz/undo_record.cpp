// The reader of stored undo records, and the coin-map views made from what it accepts. Besides not crashing: a
// refused record leaves the caller's record alone; an accepted one is written back at the same size (the writer
// only puts the coins in map order) and reads back equal; and its views connect and disconnect the block on a coin
// map exactly, each one undone by its rollback.
#include "node/chain/undo_record.h"

#include <cstdint>
#include <cstdlib>

#include "core/types.h"
#include "node/chain/coins_view.h"

namespace tovu::fuzz {
namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

UndoRecord Sentinel() {
    UndoRecord record;
    Hash256 txid{};
    txid.fill(0xee);
    record.spent[OutPoint{txid, 7}] = Coin{TxOutput{1, Bytes(32, 0xee)}, 3, true};
    return record;
}

// Applying `view` to `coins` must give `after`, and its rollback `coins` again.
void RequireRoundTrip(CoinsView view, const CoinMap& coins, const CoinMap& after) {
    CoinMap map = coins;
    Require(view.Apply(map) && map == after);
    view.Rollback(map);
    Require(map == coins);
}

void CheckViews(const UndoRecord& record) {
    // Before the block: the coins it spent, and one coin it leaves alone. After it: that coin and what it created.
    CoinMap before = record.spent;
    Hash256 txid{};
    txid.fill(0x5a);
    const OutPoint bystander{txid, 0xffffffff};
    if (record.spent.contains(bystander) || record.created.contains(bystander)) return;
    before[bystander] = Coin{TxOutput{5, Bytes(32, 0x5a)}, 1, false};
    CoinMap after = record.created;
    after[bystander] = before[bystander];

    RequireRoundTrip(CoinsView(record, true), before, after);
    RequireRoundTrip(CoinsView(record, false), after, before);

    // Connecting the block a second time is refused and changes nothing, unless it left the coins as it found them.
    if (record.created != record.spent) {
        CoinMap map = after;
        CoinsView forward(record, true);
        Require(!forward.Apply(map) && map == after);
    }
}

}  // namespace
}  // namespace tovu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovu;
    const ByteSpan bytes(data, size);
    UndoRecord record = fuzz::Sentinel();
    if (!ReadUndoRecord(bytes, record)) {
        fuzz::Require(record == fuzz::Sentinel());
        return 0;
    }
    Bytes written;
    fuzz::Require(WriteUndoRecord(record, written) && written.size() == size);
    UndoRecord again;
    fuzz::Require(ReadUndoRecord(written, again) && again == record);
    fuzz::CheckViews(record);
    return 0;
}
