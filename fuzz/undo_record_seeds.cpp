// Writes undo records into the folder given as the only argument: the empty record, one of a block that spent a
// coinbase coin and created two outputs, one whose lists share an outpoint, and one with the coins out of map
// order (which the reader accepts and the writer never makes).
#include <string>

#include "core/amount.h"
#include "fuzz/seed_writer.h"
#include "node/chain/undo_record.h"

namespace tovu::fuzz {
namespace {

OutPoint Point(uint8_t fill, uint32_t index) {
    OutPoint p;
    p.txid.fill(fill);
    p.index = index;
    return p;
}

bool SaveRecord(const std::string& folder, const char* name, const UndoRecord& record) {
    Bytes bytes;
    return WriteUndoRecord(record, bytes) && SaveSeed(folder, name, bytes);
}

bool WriteSeeds(const std::string& folder) {
    bool ok = SaveRecord(folder, "empty", UndoRecord{});
    UndoRecord block;
    block.spent[Point(0x21, 0)] = Coin{TxOutput{2500000000, Bytes(32, 0xa1)}, 12, true};
    block.created[Point(0x42, 0)] = Coin{TxOutput{700000000, Bytes(32, 0xb2)}, 143, false};
    block.created[Point(0x42, 1)] = Coin{TxOutput{MAX_MONEY, Bytes{}}, 143, false};
    ok &= SaveRecord(folder, "block", block);
    UndoRecord shared = block;
    shared.spent[Point(0x42, 1)] = Coin{TxOutput{5, Bytes(3, 0xc3)}, 0, false};
    ok &= SaveRecord(folder, "shared", shared);

    // Two spent coins, the larger outpoint first.
    Bytes unordered;
    UndoRecord one;
    one.spent[Point(0x99, 1)] = Coin{TxOutput{1, Bytes(32, 1)}, 1, false};
    UndoRecord other;
    other.spent[Point(0x11, 2)] = Coin{TxOutput{2, Bytes(1, 2)}, 2, true};
    Bytes first;
    Bytes second;
    ok &= WriteUndoRecord(one, first) && WriteUndoRecord(other, second);
    // Version and a count of 2, the coin record of each (after its 5-byte head), and an empty created list.
    unordered = {kUndoRecordVersion, 2, 0, 0, 0};
    unordered.insert(unordered.end(), first.begin() + 5, first.end() - 4);
    unordered.insert(unordered.end(), second.begin() + 5, second.end() - 4);
    unordered.insert(unordered.end(), {0, 0, 0, 0});
    ok &= SaveSeed(folder, "unordered", unordered);
    return ok;
}

}  // namespace
}  // namespace tovu::fuzz

int main(int argc, char** argv) { return tovu::fuzz::SeedWriterMain(argc, argv, tovu::fuzz::WriteSeeds); }
