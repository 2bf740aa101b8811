// What a wallet save and unlock cost: one scrypt derivation (N 32768, r 8: 32 MiB of working memory) each, plus
// the key check at unlock, for an empty history and a full one of 1000 records. Also sealing and opening one
// full-size encrypted note.
#include "wallet/wallet_file.h"

#include <benchmark/benchmark.h>

#include "bench/bench_main.h"
#include "core/ml_dsa87.h"
#include "core/secure_bytes.h"
#include "wallet/encrypted_note.h"

namespace {

struct Keys {
    tovu::SigningKeyPair signing = tovu::MlDsa87GenerateKeyPair();
    tovu::KemKeyPair kem = tovu::MlKem1024KeyPair();
    // The view lists both public keys first and then both secret keys, signing before KEM in each
    // pair, which is not the order of the members.
    tovu::WalletKeyView View() const { return {signing.publicKey, kem.publicKey, signing.secretKey, kem.secretKey}; }
};

tovu::WalletHistory History(int64_t count) {
    tovu::WalletHistory history(static_cast<size_t>(count));
    // Only the first txid byte differs between records, and it wraps at 256: record 256 gets 0
    // again, as record 0 has. A count of 0 skips the loop and returns an empty history.
    for (size_t i = 0; i < history.size(); ++i) history[i].txid[0] = static_cast<uint8_t>(i);
    return history;
}

// The string literal lives for the whole program, so a span over its characters stays valid in
// every benchmark.
const tovu::ByteSpan kPassword = tovu::TextBytes("bench password");

void BM_EncodeWalletFile(benchmark::State& state) {
    // Keys and history are made before the loop, which keeps key generation out of the time per
    // save.
    const Keys keys;
    const tovu::WalletHistory history = History(state.range(0));
    tovu::Bytes image;
    for (auto _ : state) {
        if (!tovu::EncodeWalletFile(keys.View(), history, kPassword, image)) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(image.data());
    }
    // Size of the image from the last pass, so the two arguments show how much 1000 records add to
    // the file.
    state.counters["bytes"] = static_cast<double>(image.size());
}
BENCHMARK(BM_EncodeWalletFile)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_OpenWalletFile(benchmark::State& state) {
    const Keys keys;
    tovu::Bytes image;
    // One image is encoded up front and opened again on every pass. Without it there is nothing to
    // open, so a failure returns before the loop.
    if (!tovu::EncodeWalletFile(keys.View(), History(state.range(0)), kPassword, image)) {
        state.SkipWithError("encode failed");
        return;
    }
    for (auto _ : state) {
        // Declared inside the loop so that each unlock fills empty results; destroying them is
        // therefore part of the measured time.
        tovu::WalletFileOuter outer;
        tovu::WalletFileSecrets secrets;
        if (!tovu::OpenWalletFile(image, kPassword, outer, secrets)) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(secrets.history.data());
    }
}
BENCHMARK(BM_OpenWalletFile)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SealAndOpenNote(benchmark::State& state) {
    const tovu::KemKeyPair kem = tovu::MlKem1024KeyPair();
    const tovu::Bytes plaintext(tovu::kMaxNotePlaintextBytes, 0x5a);
    tovu::EncryptedNote note;
    tovu::Bytes opened;
    for (auto _ : state) {
        // The || runs DecryptNote only after EncryptNote has succeeded, so a note that failed to
        // seal is not opened. The reported time is the sum of both operations.
        if (!tovu::EncryptNote(plaintext, kem.publicKey, note) || !tovu::DecryptNote(note, kem.secretKey, opened)) {
            state.SkipWithError("note failed");
        }
        benchmark::DoNotOptimize(opened.data());
    }
}
BENCHMARK(BM_SealAndOpenNote)->Unit(benchmark::kMicrosecond);

}  // namespace

TOVU_BENCHMARK_MAIN()
