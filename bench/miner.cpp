// The miner's own costs around the hash: the template reader on a template near the 2 MiB block limit (the
// reader decodes and checks it once per job), and the hashing workers' total rate in light mode, whose loop
// adds flag reads, the target check and batched counting to each hash. Compare the per-thread rate with
// bench_mining_context's bare light-mode figure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/hex_text.h"
#include "core/block.h"
#include "core/randomx_context.h"
#include "miner/hashing_workers.h"
#include "miner/node_calls.h"

namespace {

// A block of about 2 MB: a coinbase and transactions with full-size keys and signatures.
tovu::Block LargeBlock() {
    tovu::Block block;
    block.header.bits = 0x207fffff;
    block.header.time = 1767225602;
    tovu::Transaction coinbase;
    coinbase.inputs.push_back(tovu::TxInput{tovu::Hash256{}, 0xffffffff, 0xffffffff});
    coinbase.outputs.push_back(tovu::TxOutput{50, tovu::Bytes(32, 1)});
    block.transactions.push_back(coinbase);
    for (uint32_t i = 0; i < 270; ++i) {
        tovu::Transaction tx;
        tx.inputs.push_back(tovu::TxInput{tovu::Hash256{static_cast<uint8_t>(i)}, i, 0xffffffff});
        tx.outputs.push_back(tovu::TxOutput{1000, tovu::Bytes(32, 2)});
        tx.publicKey = tovu::Bytes(2592, 3);
        tx.signature = tovu::Bytes(4627, 4);
        block.transactions.push_back(tx);
    }
    return block;
}

std::string ReplyFor(const tovu::Block& block) {
    const tovu::BlockHeader& h = block.header;
    return "{\"result\":{\"previousblockhash\":\"" + tovu::BytesToHex(h.previousBlockHash) +
           "\",\"height\":5,\"bits\":" + std::to_string(h.bits) + ",\"curtime\":" + std::to_string(h.time) +
           ",\"merkleroot\":\"" + tovu::BytesToHex(h.merkleRoot) + "\",\"mergeminingformat\":0," +
           "\"mergeminingcommitment\":\"" + tovu::BytesToHex(h.mergeMiningCommitment) + "\",\"nonce\":0,\"header\":\"" +
           tovu::BytesToHex(tovu::SerializeBlockHeader(h)) + "\",\"block\":\"" +
           tovu::BytesToHex(tovu::SerializeBlock(block)) + "\"}}";
}

void BM_ParseLargeBlockTemplate(benchmark::State& state) {
    const tovu::Block block = LargeBlock();
    const std::string reply = ReplyFor(block);
    for (auto _ : state) {
        tovu::MiningJob job;
        if (!tovu::ParseBlockTemplate(reply, job)) {
            state.SkipWithError("the template was refused");
            return;
        }
        benchmark::DoNotOptimize(job);
    }
    state.counters["block_bytes"] = static_cast<double>(tovu::SerializeBlock(block).size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_ParseLargeBlockTemplate)->Unit(benchmark::kMillisecond);

void BM_LightModeWorkers(benchmark::State& state) {
    static tovu::RandomXMiningContext context;
    if (!context.InitializeDefault()) {
        state.SkipWithError("cannot set up RandomX light mode");
        return;
    }
    const uint64_t threads = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        tovu::StopRequested().store(false);
        tovu::MinerOptions options;
        options.threads = threads;
        tovu::MiningState mining;
        mining.workerVms.resize(threads);
        for (tovu::RandomXMiningVm& vm : mining.workerVms) {
            if (!context.CreateVm(vm)) {
                state.SkipWithError("cannot create a VM");
                return;
            }
        }
        tovu::MiningJob job;
        job.block = LargeBlock();
        // A target of 1: nothing is ever found, so the workers hash for the whole interval.
        job.block.header.bits = 0x03000001;
        std::vector<std::thread> workers;
        for (uint64_t i = 0; i < threads; ++i) {
            workers.emplace_back(tovu::MiningWorker, i, std::ref(mining), std::cref(options));
        }
        const auto start = std::chrono::steady_clock::now();
        tovu::PublishJob(mining, std::move(job));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        tovu::StopRequested().store(true);
        mining.jobCondition.notify_all();
        for (std::thread& t : workers) t.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double rate = static_cast<double>(mining.totalHashes.load()) / seconds;
        state.counters["hashes_per_s"] = rate;
        state.counters["hashes_per_s_per_thread"] = rate / static_cast<double>(threads);
    }
    tovu::StopRequested().store(false);
}
BENCHMARK(BM_LightModeWorkers)->Arg(1)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
