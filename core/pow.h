#pragma once
// Compact targets and the RandomX proof of work of block headers.
//
// Targets and proof-of-work hashes are 32-byte little-endian numbers (byte 31 most significant), the same byte
// layout as Hash256; nothing is reversed between the hash function, the target and the comparison.
#include <cstdint>
#include <string_view>

#include "core/network_type.h"
#include "core/platform/randomx_memory.h"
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

// RandomX light-mode hash of the 121-byte header under the process-wide key. All callers share one VM and
// hash one at a time; the cache is created on first use and re-keyed when the network changes.
bool ComputePowHash(const BlockHeader& header, Hash256& out);
// Proof-of-work hash at most the target of the header's bits.
bool CheckProofOfWork(const BlockHeader& header);
bool CheckProofOfWorkHash(uint32_t bits, const Hash256& hash);
// Which pages hold the shared cache; false while there is none.
bool PowCachePages(RandomXPages& pages);
// Frees the shared VM and cache; also happens at process exit. A later ComputePowHash creates them again.
void ReleasePowVm();

}  // namespace tovu
