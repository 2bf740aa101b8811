// VerifyTransactionSignature against a bare ML-DSA-87 verification of the same preimage, interleaved in one run so
// that both see the same machine state. "ratio" is our rate over the bare rate; our side also builds the preimage.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/bench_main.h"
#include "core/chain_params.h"
#include "core/ml_dsa87.h"
#include "core/transaction.h"
#include "core/transaction_signature.h"

extern "C" {
#include "crypto_sign/ml-dsa-87/clean/api.h"
}

namespace {

using Clock = std::chrono::steady_clock;

// A typical spend: two inputs, payment and change.
tovu::Transaction SampleSpend(const tovu::SigningKeyPair& pair) {
    tovu::Transaction tx;
    for (uint32_t i = 0; i < 2; ++i) {
        // Filling with 0x10 and then 0x11 gives the two inputs different previous hashes, so no
        // outpoint appears twice in the spend.
        tovu::Hash256 prev{};
        prev.fill(static_cast<uint8_t>(0x10 + i));
        tx.inputs.push_back(tovu::TxInput{prev, i, 0xffffffff});
    }
    tx.outputs.push_back(tovu::TxOutput{5000, tovu::Bytes(32, 0xc1)});
    tx.outputs.push_back(tovu::TxOutput{777, tovu::Bytes(32, 0xc2)});
    tx.fee = 1234;
    // SignTransaction is passed only the secret key, so the public half is put into the
    // transaction here; the bare verification below reads it from there.
    tx.publicKey = pair.publicKey;
    return tx;
}

void BM_VerifyTransactionSignatureVsBare(benchmark::State& state) {
    const tovu::ChainParams& params = tovu::RegtestParams();
    const tovu::SigningKeyPair pair = tovu::MlDsa87GenerateKeyPair();
    tovu::Transaction tx = SampleSpend(pair);
    // An empty public key counts as a failed key generation and is tested first, so signing is not
    // attempted with such a pair.
    if (pair.publicKey.empty() || !tovu::SignTransaction(tx, pair.secretKey, params)) {
        state.SkipWithError("cannot sign");
        return;
    }
    // Built once before the loop and after signing, so the bare side is charged for the
    // verification alone.
    const tovu::Bytes preimage = tovu::TransactionSigningPreimage(tx, params);

    Clock::duration oursTime{}, bareTime{};
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        const bool ours = tovu::VerifyTransactionSignature(tx, params);
        const Clock::time_point t1 = Clock::now();
        // The null pointer and zero length pass an empty context string. This function reports
        // success as 0, the opposite sense to the bool above.
        const int bare =
            PQCLEAN_MLDSA87_CLEAN_crypto_sign_verify_ctx(tx.signature.data(), tx.signature.size(), preimage.data(),
                                                         preimage.size(), nullptr, 0, tx.publicKey.data());
        const Clock::time_point t2 = Clock::now();
        // The check sits after the last clock reading, so it adds to neither total. SkipWithError
        // does not leave the loop body; the two additions below still run before the loop ends.
        if (!ours || bare != 0) state.SkipWithError("verification failed");
        // t1 both closes our interval and opens the bare one, so each iteration needs only three
        // clock readings.
        oursTime += t1 - t0;
        bareTime += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    // Both rates divide the same iteration count, so the ratio comes down to bareTime over
    // oursTime: 0.10 s bare against 0.125 s ours gives 0.8.
    const double oursRate = n / std::chrono::duration<double>(oursTime).count();
    const double bareRate = n / std::chrono::duration<double>(bareTime).count();
    state.counters["ours_verifies_per_s"] = oursRate;
    state.counters["bare_verifies_per_s"] = bareRate;
    state.counters["ratio"] = oursRate / bareRate;
}
BENCHMARK(BM_VerifyTransactionSignatureVsBare)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

}  // namespace

TOVU_BENCHMARK_MAIN()
