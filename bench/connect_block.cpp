// ChainState::ConnectBlock of a regression-test block full of signed spends, against verifying the same signatures
// alone, interleaved in one run so that both see the same machine state. "overhead" is the connection time over
// the bare verification time; "pow_ms" is one light-mode proof-of-work hash, which connection pays twice (block
// check and connection) and which dominates the overhead of small blocks; "overhead_without_pow" leaves both out.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/bench_main.h"
#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/genesis.h"
#include "core/hash.h"
#include "core/ml_dsa87.h"
#include "core/pow.h"
#include "core/transaction_signature.h"
#include "node/chain/chain_state.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Setup {
    tovu::ChainState chain{tovu::RegtestParams()};
    tovu::CoinMap coins;
    tovu::Block block;
};

// `count` coins of one key, each spent by its own one-input transaction in a block on the genesis block.
bool Prepare(Setup& s, uint64_t count) {
    const tovu::ChainParams& params = tovu::RegtestParams();
    if (!s.chain.ConnectGenesis(tovu::BuildGenesisBlock(params))) return false;
    const tovu::SigningKeyPair pair = tovu::MlDsa87GenerateKeyPair();
    if (pair.publicKey.empty()) return false;
    const tovu::Hash256 owner = tovu::ConsensusSha256Checked(pair.publicKey);
    const tovu::Bytes ownerScript(owner.begin(), owner.end());
    const tovu::Bytes burn(32, 0xb0);

    s.coins = s.chain.Coins();
    std::vector<tovu::Transaction> spends;
    uint64_t fees = 0;
    for (uint64_t i = 0; i < count; ++i) {
        tovu::OutPoint coin;
        coin.txid.fill(0x5c);
        coin.index = static_cast<uint32_t>(i);
        s.coins[coin] = tovu::Coin{tovu::TxOutput{100000, ownerScript}, 0, false};
        tovu::Transaction tx;
        tx.inputs.push_back(tovu::TxInput{coin.txid, coin.index, 0xffffffff});
        tx.outputs.push_back(tovu::TxOutput{99000, burn});
        tx.fee = 1000;
        tx.publicKey = pair.publicKey;
        if (!tovu::SignTransaction(tx, pair.secretKey, params)) return false;
        fees += tx.fee;
        spends.push_back(std::move(tx));
    }

    tovu::Transaction coinbase;
    coinbase.inputs.push_back(tovu::TxInput{tovu::Hash256{}, 0xffffffff, 0xffffffff});
    coinbase.outputs.push_back(tovu::TxOutput{tovu::BlockSubsidy(1, params) + fees, burn});
    coinbase.fee = 1;
    s.block.transactions.push_back(std::move(coinbase));
    s.block.transactions.insert(s.block.transactions.end(), spends.begin(), spends.end());
    s.block.header.previousBlockHash = params.genesisHash;
    s.block.header.merkleRoot = tovu::MerkleRoot(s.block.transactions);
    s.block.header.time = params.genesisTime + params.targetSpacing;
    s.block.header.bits = params.genesisBits;
    while (!tovu::CheckProofOfWork(s.block.header)) ++s.block.header.nonce;
    return true;
}

void BM_ConnectBlockVsSignatureVerification(benchmark::State& state) {
    Setup s;
    if (!Prepare(s, static_cast<uint64_t>(state.range(0)))) {
        state.SkipWithError("cannot build the block");
        return;
    }
    const tovu::ChainParams& params = tovu::RegtestParams();
    const tovu::BlockIndexEntry& parent = *s.chain.TipEntry();
    const uint64_t now = s.block.header.time;

    Clock::duration connectTime{}, verifyTime{}, powTime{};
    for (auto _ : state) {
        tovu::BlockIndexEntry entry;
        const Clock::time_point t0 = Clock::now();
        const tovu::ValidationCode code = s.chain.ConnectBlock(s.block, parent, now, s.coins, entry, true);
        const Clock::time_point t1 = Clock::now();
        bool verified = true;
        for (size_t i = 1; i < s.block.transactions.size(); ++i) {
            verified = tovu::VerifyTransactionSignature(s.block.transactions[i], params) && verified;
        }
        const Clock::time_point t2 = Clock::now();
        tovu::Hash256 pow{};
        tovu::ComputePowHash(s.block.header, pow);
        const Clock::time_point t3 = Clock::now();
        if (code != tovu::ValidationCode::Valid || !verified) state.SkipWithError("the block does not connect");
        connectTime += t1 - t0;
        verifyTime += t2 - t1;
        powTime += t3 - t2;
    }
    const double n = static_cast<double>(state.iterations());
    const auto ms = [n](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / n; };
    state.counters["transactions"] = static_cast<double>(state.range(0));
    state.counters["connect_ms"] = ms(connectTime);
    state.counters["verify_ms"] = ms(verifyTime);
    state.counters["pow_ms"] = ms(powTime);
    state.counters["overhead"] = ms(connectTime) / ms(verifyTime);
    state.counters["overhead_without_pow"] = (ms(connectTime) - 2 * ms(powTime)) / ms(verifyTime);
}
// 250 one-input spends fill about 1.8 MB of the 2 MiB block limit.
BENCHMARK(BM_ConnectBlockVsSignatureVerification)->Arg(50)->Arg(250)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

TOVU_BENCHMARK_MAIN()
