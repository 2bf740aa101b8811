#include "core/pow.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/block.h"
#include "core/bytes.h"
#include "core/randomx_handles.h"

namespace tovu {

namespace {
constexpr uint32_t kMaxCompactBits = 0x22ffffff;
constexpr uint32_t kCompactSignBit = 0x00800000;
constexpr uint32_t kCompactMantissaMask = 0x007fffff;

std::atomic<uint8_t> g_powNetwork{static_cast<uint8_t>(NetworkType::Mainnet)};

// The process-wide light-mode cache and the one VM of ComputePowHash. Every hash holds the cache mutex shared;
// creating, re-keying and releasing the cache hold it alone. Members are declared so that the VM goes before its
// cache.
struct PowLightState {
    std::shared_mutex cacheMutex;
    randomx_flags flags = RANDOMX_FLAG_DEFAULT;
    RandomXCachePtr cache;
    NetworkType keyedNetwork = NetworkType::Mainnet;
    RandomXMemory memory;
    AddressRange cacheMemory;
    // Moves on whenever the cache is created or re-keyed, so that every VM over it is handed it again.
    uint64_t generation = 0;
    // Serialises ComputePowHash's callers; taken before the cache mutex.
    std::mutex vmMutex;
    LightPowVm vm;
};

PowLightState& LightState() {
    static PowLightState state;
    return state;
}

std::atomic<uint64_t> g_headerHashes{0};

// Compares from byte 31 down; equal counts as meeting the target.
bool AtMost(const Hash256& hash, const Hash256& target) {
    for (size_t i = hash.size(); i-- > 0;) {
        if (hash[i] != target[i]) return hash[i] < target[i];
    }
    return true;
}

void KeyCache(randomx_cache* cache, NetworkType network) {
    const std::string_view key = RandomXKeyForNetwork(network);
    randomx_init_cache(cache, key.data(), key.size());
}

// The one allocation of the shared light cache; the caller holds the cache mutex alone.
RandomXCachePtr AllocateLightCache(PowLightState& state) {
    return RandomXCachePtr(state.memory.allocCache(state.flags, /*adviseHugePages=*/true, state.cacheMemory));
}

// Light mode only: the node never builds the 2 GiB dataset for this cache.
randomx_flags LightFlags() {
    return static_cast<randomx_flags>(static_cast<int>(randomx_get_flags()) & ~static_cast<int>(RANDOMX_FLAG_FULL_MEM));
}

// Leaves `lock` holding the cache shared, keyed for the process-wide network; creates or re-keys it first when
// needed. False, with nothing held, when no cache can be allocated.
bool LockKeyedCache(PowLightState& state, std::shared_lock<std::shared_mutex>& lock) {
    for (;;) {
        const NetworkType network = PowNetwork();
        lock = std::shared_lock<std::shared_mutex>(state.cacheMutex);
        if (state.cache && state.keyedNetwork == network) return true;
        lock.unlock();
        std::unique_lock<std::shared_mutex> alone(state.cacheMutex);
        if (!state.cache) {
            state.flags = LightFlags();
            state.cache = AllocateLightCache(state);
            if (!state.cache) return false;
            KeyCache(state.cache.get(), network);
            ++state.generation;
        } else if (state.keyedNetwork != network) {
            KeyCache(state.cache.get(), network);
            ++state.generation;
        }
        state.keyedNetwork = network;
    }
}
}  // namespace

bool CompactToTarget(uint32_t bits, Hash256& target) {
    target.fill(0);
    const uint32_t exponent = bits >> 24;
    const uint32_t mantissa = bits & kCompactMantissaMask;
    if ((bits & kCompactSignBit) != 0 || mantissa == 0 || bits > kMaxCompactBits) return false;
    if (exponent <= 3) {
        const uint32_t v = mantissa >> (8 * (3 - exponent));
        for (size_t i = 0; i < 3; ++i) target[i] = static_cast<uint8_t>(v >> (8 * i));
    } else if (exponent <= 32) {
        for (size_t i = 0; i < 3; ++i) target[exponent - 3 + i] = static_cast<uint8_t>(mantissa >> (8 * i));
    } else {
        return false;
    }
    for (uint8_t b : target) {
        if (b != 0) return true;
    }
    return false;
}

bool TargetToCompact(const Hash256& target, uint32_t& bits) {
    bits = 0;
    size_t n = target.size();
    while (n > 0 && target[n - 1] == 0) --n;
    if (n == 0) return false;
    uint32_t c;
    if (n > 3) {
        c = (uint32_t{target[n - 1]} << 16) | (uint32_t{target[n - 2]} << 8) | target[n - 3];
    } else {
        const uint32_t low = (uint32_t{target[2]} << 16) | (uint32_t{target[1]} << 8) | target[0];
        c = low << (8 * (3 - n));
    }
    uint32_t size = static_cast<uint32_t>(n);
    if ((c & kCompactSignBit) != 0) {
        c >>= 8;
        ++size;
    }
    bits = ((size & 0xff) << 24) | (c & kCompactMantissaMask);
    Hash256 decoded;
    return CompactToTarget(bits, decoded);
}

std::string_view RandomXKeyForNetwork(NetworkType network) {
    switch (network) {
        case NetworkType::Testnet:
            return "Kovo-Lattice-Bravo-x9b3";
        case NetworkType::Regtest:
            return "Kovo-Lattice-Gamma-x9b3";
        default:
            return "Kovo-Lattice-Alpha-x9b3";
    }
}

void SetPowMemory(RandomXMemory memory) {
    PowLightState& state = LightState();
    std::unique_lock<std::shared_mutex> alone(state.cacheMutex);
    state.memory = std::move(memory);
}

void SetPowNetwork(NetworkType network) { g_powNetwork.store(static_cast<uint8_t>(network)); }

NetworkType PowNetwork() { return static_cast<NetworkType>(g_powNetwork.load()); }

bool PreparePowCache() {
    try {
        std::shared_lock<std::shared_mutex> lock;
        return LockKeyedCache(LightState(), lock);
    } catch (...) {
        return false;
    }
}

bool ComputePowHash(const BlockHeader& header, Hash256& out) {
    try {
        PowLightState& state = LightState();
        std::lock_guard<std::mutex> lock(state.vmMutex);
        return state.vm.Hash(header, out);
    } catch (...) {
        return false;
    }
}

bool LightPowVm::Hash(const BlockHeader& header, Hash256& out) {
    try {
        const Bytes bytes = SerializeBlockHeader(header);
        PowLightState& state = LightState();
        std::shared_lock<std::shared_mutex> lock;
        if (!LockKeyedCache(state, lock)) return false;
        if (vm_ && generation_ != state.generation) {
            randomx_vm_set_cache(vm_.get(), state.cache.get());
            generation_ = state.generation;
        }
        if (!vm_) {
            vm_.reset(randomx_create_vm(state.flags, state.cache.get(), nullptr));
            if (!vm_) return false;
            generation_ = state.generation;
        }
        Hash256 hash{};
        randomx_calculate_hash(vm_.get(), bytes.data(), bytes.size(), hash.data());
        NoteHeaderHash();
        out = hash;
        return true;
    } catch (...) {
        return false;
    }
}

bool LightPowVm::Check(const BlockHeader& header) {
    Hash256 hash;
    return Hash(header, hash) && CheckProofOfWorkHash(header.bits, hash);
}

uint64_t HeaderHashCount() { return g_headerHashes.load(std::memory_order_relaxed); }

void NoteHeaderHash() noexcept { g_headerHashes.fetch_add(1, std::memory_order_relaxed); }

bool CheckProofOfWorkHash(uint32_t bits, const Hash256& hash) {
    Hash256 target;
    if (!CompactToTarget(bits, target)) return false;
    return AtMost(hash, target);
}

bool CheckProofOfWork(const BlockHeader& header) {
    Hash256 hash;
    if (!ComputePowHash(header, hash)) return false;
    return CheckProofOfWorkHash(header.bits, hash);
}

bool PowCachePages(RandomXPages& pages) {
    PowLightState& state = LightState();
    randomx_flags flags;
    AddressRange memory;
    std::function<RandomXPages(randomx_flags, AddressRange)> pagesInUse;
    {
        std::shared_lock<std::shared_mutex> lock(state.cacheMutex);
        if (!state.cache) return false;
        flags = state.flags;
        memory = state.cacheMemory;
        pagesInUse = state.memory.pagesInUse;
    }
    // Read outside the lock, so that no hash waits on the kernel's report.
    pages = pagesInUse(flags, memory);
    return true;
}

void ReleasePowVm() {
    PowLightState& state = LightState();
    std::lock_guard<std::mutex> vmLock(state.vmMutex);
    state.vm = LightPowVm();
    std::unique_lock<std::shared_mutex> alone(state.cacheMutex);
    state.cache.reset();
    ++state.generation;
}

}  // namespace tovu
