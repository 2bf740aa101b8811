#pragma once
// Compact targets and the RandomX proof of work of block headers.
//
// Targets and proof-of-work hashes are 32-byte little-endian numbers (byte 31 most significant), the same byte
// layout as Hash256; nothing is reversed between the hash function, the target and the comparison.
#include <cstdint>
#include <string_view>

#include "core/network_type.h"
#include "core/randomx_handles.h"
#include "core/randomx_memory.h"
#include "core/types.h"

namespace tovu {

struct BlockHeader;

// The target is always written: all zero when the bits are invalid (sign bit, zero mantissa, exponent above
// 32, or a target that comes out zero).
bool CompactToTarget(uint32_t bits, Hash256& target);
// Keeps the three most significant bytes; true when the written bits decode again.
bool TargetToCompact(const Hash256& target, uint32_t& bits);

// The 23 key bytes, no terminator; unknown values get the main-network key.
std::string_view RandomXKeyForNetwork(NetworkType network);
// The process-wide network whose key ComputePowHash and the mining context use; starts as the main network.
void SetPowNetwork(NetworkType network);
NetworkType PowNetwork();

// Where the process-wide cache gets its memory (asking for transparent huge pages) and how its pages are told:
// RandomX's own allocation until a program's start-up hands in the system's (SystemRandomXMemory, core/platform).
// Takes effect when the cache is next allocated.
void SetPowMemory(RandomXMemory memory);

// Makes and keys the process-wide cache now rather than at the first hash. The node's start-up calls it before any
// other thread exists, so that finding the cache's memory among the process's mappings cannot take in another
// thread's. False when no cache can be allocated.
bool PreparePowCache();

// RandomX light-mode hash of the 121-byte header under the process-wide key. All callers share one VM and
// hash one at a time; the cache is created on first use and re-keyed when the network changes.
bool ComputePowHash(const BlockHeader& header, Hash256& out);

// A light-mode VM of its own over the one process-wide cache, so that several threads hash at once without a
// cache each. It gives ComputePowHash's results and follows a change of the network as that does. One thread at a
// time per object.
class LightPowVm {
  public:
    LightPowVm() noexcept = default;
    LightPowVm(LightPowVm&&) noexcept = default;
    LightPowVm& operator=(LightPowVm&&) noexcept = default;

    // The VM is created on first use.
    bool Hash(const BlockHeader& header, Hash256& out);
    // CheckProofOfWork on this VM.
    bool Check(const BlockHeader& header);

  private:
    RandomXVmPtr vm_;
    // The cache generation the VM was last given.
    uint64_t generation_ = 0;
};

// Counting hook for tests and figures: RandomX hashes of headers computed in this process so far, by every
// hasher of either mode. NoteHeaderHash is how the hashers count.
uint64_t HeaderHashCount();
void NoteHeaderHash() noexcept;
// Proof-of-work hash at most the target of the header's bits.
bool CheckProofOfWork(const BlockHeader& header);
bool CheckProofOfWorkHash(uint32_t bits, const Hash256& hash);
// Which pages hold the shared cache; false while there is none.
bool PowCachePages(RandomXPages& pages);
// Frees the shared VM and cache; also happens at process exit. A later hash creates them again, and every
// LightPowVm takes up the new cache.
void ReleasePowVm();

}  // namespace tovu
