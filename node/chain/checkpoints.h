#pragma once
// Block hashes at fixed heights that no accepted chain may contradict.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace tovu {

struct ChainParams;

struct Checkpoint {
    uint64_t height = 0;
    // Stored byte order.
    Hash256 hash{};
    // Unix seconds; read only by the sync progress estimate.
    uint64_t time = 0;

    friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

// One table row as written in the source: the hash text gives the bytes in stored order, first pair first.
struct CheckpointRow {
    uint64_t height = 0;
    std::string_view hashText;
    uint64_t time = 0;
};

// The nine rows of the main-network table, as text.
std::span<const CheckpointRow> MainnetCheckpointRows();

// Rows in order, then sorted by height, the first of several rows with one height kept. A hash text that is not
// exactly 64 hex digits aborts the process: a built-in table is never half believed.
std::vector<Checkpoint> ParseCheckpointTable(std::span<const CheckpointRow> rows);

// The main-network table, parsed on the first call (once per process, thread-safe) and kept until exit.
const std::vector<Checkpoint>& MainnetCheckpointTable();

// The list a chain state on `params` starts with: empty for every record of this build (see the definition).
const std::vector<Checkpoint>& Checkpoints(const ChainParams& params);

// Sorted by height, the first of equal heights kept: the form a chain state holds.
std::vector<Checkpoint> SortCheckpoints(std::vector<Checkpoint> list);

}  // namespace tovu
