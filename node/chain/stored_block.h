#pragma once
// A block read back from the store: parsed, under the key it was stored with; and the replay's view of a list of
// them, which gives every block's key and header at once but a whole block only when it is wanted, so that a long
// chain need not be held parsed in memory.
#include <cstdint>
#include <functional>
#include <vector>

#include "core/block.h"
#include "core/types.h"

namespace tovu {

struct StoredBlock {
    Hash256 hash{};
    Block block;
};

// Enough blocks read ahead of a replay for its transaction checks to keep every worker busy.
inline constexpr uint64_t kDefaultReadAheadBytes = uint64_t{16} << 20;

class StoredBlockSource {
  public:
    virtual ~StoredBlockSource() = default;

    // The replay reads at most this many bytes of whole blocks ahead (by SizeAt), and at least one block.
    uint64_t readAheadBytes = kDefaultReadAheadBytes;

    virtual size_t Count() const = 0;
    // The key block i is stored under, and its header.
    virtual const Hash256& HashAt(size_t i) const = 0;
    virtual const BlockHeader& HeaderAt(size_t i) const = 0;
    // Its stored size in bytes, or 0 when not known.
    virtual uint64_t SizeAt(size_t i) const = 0;
    // Block i whole, parsed into `buffer` or held by the source; null when it cannot be read or parsed in full, or
    // its hash is not HashAt(i).
    virtual const Block* Read(size_t i, Block& buffer) const = 0;
};

// A list of stored blocks in memory.
class StoredBlockList : public StoredBlockSource {
  public:
    explicit StoredBlockList(const std::vector<StoredBlock>& blocks) : blocks_(blocks) {}

    size_t Count() const override { return blocks_.size(); }
    const Hash256& HashAt(size_t i) const override { return blocks_[i].hash; }
    const BlockHeader& HeaderAt(size_t i) const override { return blocks_[i].block.header; }
    uint64_t SizeAt(size_t) const override { return 0; }
    const Block* Read(size_t i, Block&) const override { return &blocks_[i].block; }

  private:
    const std::vector<StoredBlock>& blocks_;
};

// Told (checked, total) now and then while stored blocks are checked, on the thread that checks them.
using CheckProgress = std::function<void(uint64_t checked, uint64_t total)>;

}  // namespace tovu
