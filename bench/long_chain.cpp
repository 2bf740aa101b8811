// A long chain as a new user meets it: a regression-test chain of 1,000, 10,000 and 30,000 blocks (every 10th
// block from height 110 on carries 2 to 4 signed spends) synchronised from an in-process node into a fresh one
// whose verification pool has 8 workers and may hash in fast mode, as the node wires it; then the node's start-up
// on the synchronised store, in a fresh process as a restart would be.
//
// Printed for each length: the synchronisation's ms per block overall and in each tenth of the chain (a cost that
// grows with the height shows as later tenths slower than earlier ones), the restart's ms per block, its hashing
// (the proof of work of every stored block) and the replay after it, the restart's peak RSS and peak memory not
// backed by a file (the RSS also counts the pages of the store's memory map, about the size of the data file) with
// their growth per stored block over the previous length, and the proof-of-work hashes per block of both. The
// 1,000-block restart hashes in light mode and the longer ones build the 2 GiB dataset, so only the growth from
// 10,000 to 30,000 compares like with like. The machine's load average before and after each run is printed
// beside the figures.
//
// The chain is mined once, in fast mode where memory allows, and kept in the build folder
// (bench-cache/long_chain_30000.blocks); the shorter chains are its first blocks.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_chain.h"
#include "bench/bench_main.h"
#include "bench/bench_node.h"
#include "bench/scratch_dir.h"
#include "core/block_hash.h"
#include "core/bytes.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "core/ml_dsa87.h"
#include "core/platform/atomic_file.h"
#include "core/platform/randomx_memory.h"
#include "core/pow.h"
#include "core/randomx_context.h"
#include "core/transaction_check.h"
#include "core/transaction_signature.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "node/chain/verification_pool.h"
#include "node/rpc/node_startup.h"
#include "tests/support/nonce_grinder.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kLongest = 30000;
constexpr uint64_t kFirstSpendHeight = 110;
constexpr uint64_t kSpendEvery = 10;
constexpr unsigned kReceiverWorkers = 8;
constexpr unsigned kMinerThreads = 8;
constexpr uint64_t kNonceTries = 1024;
constexpr uint32_t kCacheMagic = 0x4c434231;  // "LCB1"
constexpr std::string_view kRestartFlag = "--long-chain-restart";
constexpr auto kSyncLimit = std::chrono::hours(2);

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

std::string CachePath() {
    return std::string(TOVU_BUILD_DIR) + "/bench-cache/long_chain_" + std::to_string(kLongest) + ".blocks";
}

struct Spendable {
    tovu::OutPoint outpoint;
    uint64_t value = 0;
    // The first height at which it may be spent.
    uint64_t from = 0;
};

// The chain on the regression-test genesis block, every block 120 s after its parent (so that the required bits
// stay the genesis bits), each coinbase paying one key whose oldest coins the spends split in two.
bool MineChain(std::vector<tovu::Block>& blocks) {
    const tovu::ChainParams& params = tovu::RegtestParams();
    // Selects the regression-test key before the miner reads it.
    const tovu::ChainState selects(params);
    const tovu::SigningKeyPair key = tovu::MlDsa87GenerateKeyPair();
    const tovu::Hash256 owner = tovu::ConsensusSha256Checked(key.publicKey);
    const tovu::Bytes ownerScript(owner.begin(), owner.end());
    // Fast mode when memory allows.
    tovu::test::NonceGrinder miner(tovu::SystemRandomXMiningBackend(),
                                   tovu::RandomXMiningOptions{.light = 0, .largePages = 0, .initThreads = 0},
                                   kMinerThreads);
    std::deque<Spendable> coins;
    tovu::Hash256 parent = params.genesisHash;
    blocks.clear();
    if (!miner.Ok()) return false;
    for (uint64_t height = 1; height <= kLongest; ++height) {
        tovu::Block block;
        block.transactions.push_back(bench::RegtestCoinbase(height, ownerScript));
        if (height >= kFirstSpendHeight && height % kSpendEvery == 0) {
            const uint64_t count = 2 + (height / kSpendEvery) % 3;
            for (uint64_t i = 0; i < count && !coins.empty() && coins.front().from <= height; ++i) {
                const Spendable coin = coins.front();
                coins.pop_front();
                tovu::Transaction spend;
                spend.inputs.push_back(tovu::TxInput{coin.outpoint.txid, coin.outpoint.index, 0xffffffff});
                spend.outputs.push_back(tovu::TxOutput{coin.value - coin.value / 2, ownerScript});
                spend.outputs.push_back(tovu::TxOutput{coin.value / 2, ownerScript});
                spend.publicKey = key.publicKey;
                if (!tovu::SignTransaction(spend, key.secretKey, params)) return false;
                const tovu::Hash256 txid = tovu::ComputeTxid(spend);
                for (uint32_t j = 0; j < 2; ++j) {
                    coins.push_back(Spendable{tovu::OutPoint{txid, j}, spend.outputs[j].value, height + 1});
                }
                block.transactions.push_back(std::move(spend));
            }
        }
        block.header.previousBlockHash = parent;
        block.header.time = params.genesisTime + height * params.targetSpacing;
        block.header.bits = params.genesisBits;
        block.header.merkleRoot = tovu::MerkleRoot(block.transactions);
        if (!miner.Grind(block.header, kNonceTries)) return false;
        const tovu::Transaction& coinbase = block.transactions.front();
        coins.push_back(Spendable{tovu::OutPoint{tovu::ComputeTxid(coinbase), 0}, coinbase.outputs[0].value,
                                  height + tovu::kCoinbaseMaturity});
        parent = tovu::BlockHash(block);
        blocks.push_back(std::move(block));
        if (height % 1000 == 0) std::cerr << "long_chain: mined " << height << " of " << kLongest << " blocks\n";
    }
    return true;
}

// The cache: a magic word, the block count, then each block's size and bytes (all counts little-endian).
bool WriteCache(const std::vector<tovu::Block>& blocks) {
    const std::string path = CachePath();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) return false;
    tovu::Bytes out;
    tovu::WriteU32(out, kCacheMagic);
    tovu::WriteU32(out, static_cast<uint32_t>(blocks.size()));
    for (const tovu::Block& block : blocks) {
        const tovu::Bytes bytes = tovu::SerializeBlock(block);
        tovu::WriteU32(out, static_cast<uint32_t>(bytes.size()));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return tovu::WriteFileAtomically(path, out, 0644);
}

// The cached chain when it is whole and links up from the genesis block; its proof of work is not hashed again.
bool ReadCache(std::vector<tovu::Block>& blocks) {
    tovu::Bytes file;
    if (!tovu::ReadWholeFile(CachePath(), kLongest * (tovu::kMaxBlockBytes + 4) + 8, file)) return false;
    const tovu::ByteReader reader(file);
    uint64_t pos = 0;
    uint32_t magic = 0, count = 0;
    if (!reader.ReadU32(pos, magic) || magic != kCacheMagic || !reader.ReadU32(pos, count) || count != kLongest) {
        return false;
    }
    blocks.clear();
    blocks.reserve(count);
    tovu::Hash256 parent = tovu::RegtestParams().genesisHash;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size = 0;
        if (!reader.ReadU32(pos, size) || size == 0 || size > reader.Remaining(pos)) return false;
        tovu::Block block;
        if (!tovu::ByteReader(file.data() + pos, file.data() + pos + size).ReadBlock(block) ||
            block.header.previousBlockHash != parent) {
            return false;
        }
        pos += size;
        parent = tovu::BlockHash(block);
        blocks.push_back(std::move(block));
    }
    return true;
}

struct MinedChain {
    std::vector<tovu::Block> blocks;
    bool ok = false;
};

const MinedChain& Mined() {
    static const MinedChain mined = [] {
        MinedChain c;
        if (ReadCache(c.blocks)) {
            c.ok = true;
            return c;
        }
        std::cerr << "long_chain: mining " << kLongest << " blocks once into " << CachePath() << "\n";
        c.ok = MineChain(c.blocks) && WriteCache(c.blocks);
        return c;
    }();
    return mined;
}

// Swallows the start-up lines.
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
};

// A field of this process's /proc/self/status in KiB: "VmHWM" its peak resident memory (not the rusage a parent
// reads: a child started with posix_spawn shares its parent's memory until it execs, and is charged the parent's
// peak), "RssAnon" the resident memory not backed by a file, which leaves out the pages of the store's memory map.
long StatusKib(std::string_view field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 && line[field.size()] == ':') {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return 0;
}

double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The restart in this process (started with kRestartFlag): the node's start-up on the store, with the pool as the
// node wires it on 8 workers. Prints the seconds it took, the seconds until every stored block was hashed, the
// hashes, the height reached, the peak RSS and the peak of the memory not backed by a file.
int RestartOnStore(const std::string& dataDir, uint64_t stored) {
    tovu::SetPowMemory(tovu::SystemRandomXMemory());
    const tovu::ChainParams& params = tovu::RegtestParams();
    tovu::VerificationPool pool(kReceiverWorkers, tovu::kNodeHeaderPowCacheCapacity,
                                tovu::SystemRandomXMiningBackend());
    tovu::ChainState chain(params);
    chain.UseVerificationPool(&pool);
    tovu::ChainStore store;
    NullBuffer sink;
    std::ostream quiet(&sink);

    std::atomic<bool> done{false};
    double hashSeconds = -1;
    double hashCpuSeconds = 0;
    long peakAnon = 0;
    // The start-up runs on this thread; its CPU time after the hashing is the replay's own work, which the
    // machine's load disturbs less than the wall time.
    clockid_t startupClock{};
    pthread_getcpuclockid(pthread_self(), &startupClock);
    const auto start = Clock::now();
    // Notes when every stored block has been hashed, to a quarter of a millisecond (the replay of 1,000 blocks
    // after it takes tens of milliseconds), and samples the memory not backed by a file every 5 ms.
    std::thread watcher([&] {
        for (uint64_t step = 0; !done.load(); ++step, std::this_thread::sleep_for(std::chrono::microseconds(250))) {
            if (hashSeconds < 0 && tovu::HeaderHashCount() >= stored) {
                hashSeconds = SecondsSince(start);
                hashCpuSeconds = CpuSeconds(startupClock);
            }
            if (step % 20 == 0) peakAnon = std::max(peakAnon, StatusKib("RssAnon"));
        }
    });
    const bool loaded = tovu::LoadNodeChain(dataDir, false, params, store, chain, quiet, quiet);
    const double seconds = SecondsSince(start);
    const double replayCpuSeconds = CpuSeconds(startupClock) - hashCpuSeconds;
    done.store(true);
    watcher.join();
    std::cout << seconds << " " << hashSeconds << " " << tovu::HeaderHashCount() << " " << chain.TipHeight() << " "
              << StatusKib("VmHWM") << " " << peakAnon << " " << replayCpuSeconds << "\n";
    return loaded ? 0 : 1;
}

struct Restart {
    double seconds = 0;
    double hashSeconds = 0;
    uint64_t hashes = 0;
    uint64_t height = 0;
    // KiB.
    long peakRss = 0;
    long peakAnon = 0;
    // CPU time of the start-up's thread after the hashing.
    double replayCpuSeconds = 0;
    bool ok = false;
};

// Runs RestartOnStore in a fresh process of this program, as the node's restart would be.
Restart RestartInFreshProcess(const std::string& dataDir, uint64_t stored) {
    Restart r;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string flag(kRestartFlag);
    std::string dir = dataDir;
    std::string count = std::to_string(stored);
    char* argv[] = {self.data(), flag.data(), dir.data(), count.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return r;
    }
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0;)
        output.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return r;
    // The figures are the last line; anything printed before it is not ours.
    while (!output.empty() && output.back() == '\n') output.pop_back();
    std::istringstream in(output.substr(output.find_last_of('\n') + 1));
    in >> r.seconds >> r.hashSeconds >> r.hashes >> r.height >> r.peakRss >> r.peakAnon >> r.replayCpuSeconds;
    r.ok = in && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// The restart's peaks by stored blocks, for the growth from one length to the next.
std::map<uint64_t, Restart>& RestartsByLength() {
    static std::map<uint64_t, Restart> restarts;
    return restarts;
}

void BM_LongChain(benchmark::State& state) {
    const uint64_t length = static_cast<uint64_t>(state.range(0));
    const MinedChain& mined = Mined();
    if (!mined.ok || mined.blocks.size() < length) {
        state.SkipWithError("the chain could not be mined");
        return;
    }
    const tovu::ChainParams& params = tovu::RegtestParams();
    const std::vector<tovu::Block> blocks(mined.blocks.begin(), mined.blocks.begin() + static_cast<ptrdiff_t>(length));
    tovu::ChainState indexed = bench::FreshChain(params);
    uint64_t spends = 0;
    for (const tovu::Block& block : blocks) {
        if (!bench::IndexOnTip(indexed, block)) {
            state.SkipWithError("the chain does not index");
            return;
        }
        spends += block.transactions.size() - 1;
    }

    const double loadBefore = LoadAverage();
    double syncSeconds = 0;
    std::vector<double> tenths(10, 0);
    uint64_t syncHashes = 0;
    Restart restart;
    for (auto _ : state) {
        ScratchDir dir;
        const std::string data = dir.Path() + "/receiver";
        {
            bench::Node source(params, 0);
            if (!source.Ok() || !source.Serve(indexed, blocks)) {
                state.SkipWithError("the serving node did not start");
                return;
            }
            bench::Node fresh(params, kReceiverWorkers, data, tovu::SystemRandomXMiningBackend());
            const uint64_t hashesBefore = tovu::HeaderHashCount();
            const auto start = Clock::now();
            if (!bench::DialOrSkip(state, fresh, source)) return;
            size_t next = 1;
            while (next <= 10) {
                const uint64_t height = fresh.TipHeight();
                for (; next <= 10 && height >= length * next / 10; ++next) tenths[next - 1] = SecondsSince(start);
                if (next > 10) break;
                if (Clock::now() - start > kSyncLimit) {
                    state.SkipWithError("the synchronisation stalled");
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            syncSeconds = tenths.back();
            syncHashes = tovu::HeaderHashCount() - hashesBefore;
        }
        // The genesis block is stored too.
        restart = RestartInFreshProcess(data, length + 1);
        if (!restart.ok || restart.height != length) {
            state.SkipWithError("the restart failed");
            return;
        }
        state.SetIterationTime(syncSeconds + restart.seconds);
    }

    const double n = static_cast<double>(length);
    state.counters["blocks"] = n;
    state.counters["spends"] = static_cast<double>(spends);
    state.counters["sync_ms_per_block"] = syncSeconds * 1000 / n;
    for (size_t t = 0; t < tenths.size(); ++t) {
        const double begin = t == 0 ? 0 : tenths[t - 1];
        char name[16];
        std::snprintf(name, sizeof(name), "sync_t%02zu_ms", t + 1);
        state.counters[name] = (tenths[t] - begin) * 1000 / (n / 10);
    }
    state.counters["sync_hashes_per_block"] = static_cast<double>(syncHashes) / n;
    state.counters["restart_ms_per_block"] = restart.seconds * 1000 / (n + 1);
    state.counters["restart_hash_s"] = restart.hashSeconds;
    state.counters["restart_replay_s"] = restart.seconds - restart.hashSeconds;
    state.counters["replay_ms_per_block"] = (restart.seconds - restart.hashSeconds) * 1000 / (n + 1);
    state.counters["replay_cpu_ms_per_block"] = restart.replayCpuSeconds * 1000 / (n + 1);
    state.counters["restart_hashes_per_block"] = static_cast<double>(restart.hashes) / (n + 1);
    state.counters["restart_peak_rss_mib"] = static_cast<double>(restart.peakRss) / 1024;
    state.counters["restart_peak_anon_mib"] = static_cast<double>(restart.peakAnon) / 1024;
    std::map<uint64_t, Restart>& restarts = RestartsByLength();
    if (!restarts.empty() && restarts.rbegin()->first < length) {
        const auto& [shorter, earlier] = *restarts.rbegin();
        const double more = static_cast<double>(length - shorter);
        state.counters["rss_growth_kib_per_block"] = static_cast<double>(restart.peakRss - earlier.peakRss) / more;
        state.counters["anon_growth_kib_per_block"] = static_cast<double>(restart.peakAnon - earlier.peakAnon) / more;
    }
    restarts[length] = restart;
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = LoadAverage();
}
BENCHMARK(BM_LongChain)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(static_cast<int64_t>(kLongest))
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == kRestartFlag) {
        return RestartOnStore(argv[2], std::stoull(argv[3]));
    }
    return tovu::bench::RunBenchmarks(argc, argv);
}
