#include "core/pow.h"

#include <atomic>
#include <mutex>

#include "core/block.h"
#include "core/bytes.h"
#include "core/platform/randomx_memory.h"
#include "core/randomx_handles.h"

namespace tovu {

namespace {
constexpr uint32_t kMaxCompactBits = 0x22ffffff;
constexpr uint32_t kCompactSignBit = 0x00800000;
constexpr uint32_t kCompactMantissaMask = 0x007fffff;

std::atomic<uint8_t> g_powNetwork{static_cast<uint8_t>(NetworkType::Mainnet)};

// The node's one light-mode hasher. Members are declared so that the VM goes before its cache.
struct PowLightState {
    std::mutex mutex;
    randomx_flags flags = RANDOMX_FLAG_DEFAULT;
    RandomXCachePtr cache;
    RandomXVmPtr vm;
    NetworkType keyedNetwork = NetworkType::Mainnet;
    AddressRange cacheMemory;
};

PowLightState& LightState() {
    static PowLightState state;
    return state;
}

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

void SetPowNetwork(NetworkType network) { g_powNetwork.store(static_cast<uint8_t>(network)); }

NetworkType PowNetwork() { return static_cast<NetworkType>(g_powNetwork.load()); }

bool ComputePowHash(const BlockHeader& header, Hash256& out) {
    try {
        PowLightState& state = LightState();
        const Bytes bytes = SerializeBlockHeader(header);
        std::lock_guard<std::mutex> lock(state.mutex);
        const NetworkType network = PowNetwork();
        if (state.cache && state.keyedNetwork != network) {
            KeyCache(state.cache.get(), network);
            state.keyedNetwork = network;
            if (state.vm) randomx_vm_set_cache(state.vm.get(), state.cache.get());
        }
        if (!state.cache) {
            // Light mode only: the node never builds the 2 GiB dataset.
            state.flags = static_cast<randomx_flags>(static_cast<int>(randomx_get_flags()) &
                                                     ~static_cast<int>(RANDOMX_FLAG_FULL_MEM));
            state.cache.reset(AllocRandomXCache(state.flags, /*adviseHugePages=*/true, state.cacheMemory));
            if (!state.cache) return false;
            KeyCache(state.cache.get(), network);
            state.keyedNetwork = network;
        }
        if (!state.vm) {
            state.vm.reset(randomx_create_vm(state.flags, state.cache.get(), nullptr));
            if (!state.vm) return false;
        }
        Hash256 hash{};
        randomx_calculate_hash(state.vm.get(), bytes.data(), bytes.size(), hash.data());
        out = hash;
        return true;
    } catch (...) {
        return false;
    }
}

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
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.cache) return false;
        flags = state.flags;
        memory = state.cacheMemory;
    }
    // Read outside the lock, so that no hash waits on the kernel's report.
    pages = RandomXPagesInUse(flags, memory);
    return true;
}

void ReleasePowVm() {
    PowLightState& state = LightState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.vm.reset();
    state.cache.reset();
}

}  // namespace tovu
