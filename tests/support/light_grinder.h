#pragma once
// Nonce search for regression-test headers on several threads, each hashing with its own light-mode virtual
// machine under the process-wide proof-of-work key, so a long test chain is not mined one hash at a time behind
// the node's single shared hasher. Select the network (for example by building a regression-test chain state)
// before constructing one.
#include <cstdint>
#include <vector>

#include "core/block.h"
#include "core/randomx_context.h"

namespace tovu::test {

class LightGrinder {
  public:
    explicit LightGrinder(unsigned threads = 4);
    LightGrinder(const LightGrinder&) = delete;
    LightGrinder& operator=(const LightGrinder&) = delete;
    // The virtual machines go before the context they hash with.
    ~LightGrinder() { vms_.clear(); }

    // Sets a nonce at or after the header's own at which the header meets its bits; false after `maxTries`
    // nonces without one.
    bool Grind(BlockHeader& header, uint64_t maxTries = 256);

  private:
    RandomXMiningContext context_;
    std::vector<RandomXMiningVm> vms_;
};

}  // namespace tovu::test
