// Parse and serialise throughput of a typical signed spend (two inputs, two outputs, ML-DSA-87 key and
// signature) and of one with a full cargo note.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"
#include "core/bytes.h"
#include "core/hash.h"
#include "core/transaction.h"

namespace {

// Nothing here is really signed. The codec and the txid need only fields of realistic length, so
// key, signature and cargo are constant filler, and every call with the same flag builds the same
// transaction.
tovu::Transaction TypicalSpend(bool withCargo) {
    tovu::Transaction tx;
    for (uint32_t i = 0; i < 2; ++i) {
        tovu::Hash256 prev{};
        prev.fill(static_cast<uint8_t>(i + 1));
        tx.inputs.push_back(tovu::TxInput{prev, i, 0xffffffff});
    }
    tx.outputs.push_back(tovu::TxOutput{150000000, tovu::Bytes(32, 0xa1)});
    tx.outputs.push_back(tovu::TxOutput{49990000, tovu::Bytes(32, 0xa2)});
    tx.fee = 10000;
    if (withCargo) {
        tx.cargo.format = tovu::kNoteFormatMlKem1024;
        // The cargo fields add 1568 + 12 + 16 + 512 = 2108 bytes of content to the spend, before
        // any length or format bytes.
        tx.cargo.kemCiphertext.assign(1568, 0x11);
        tx.cargo.nonce.assign(12, 0x22);
        tx.cargo.tag.assign(16, 0x33);
        tx.cargo.ciphertext.assign(512, 0x44);
    }
    // 2592 and 4627 bytes are the public key and signature sizes of ML-DSA-87.
    tx.publicKey.assign(2592, 0x55);
    tx.signature.assign(4627, 0x66);
    return tx;
}

void BM_SerializeTransaction(benchmark::State& state) {
    const tovu::Transaction tx = TypicalSpend(state.range(0) != 0);
    size_t size = 0;
    for (auto _ : state) {
        const tovu::Bytes bytes = tovu::SerializeTransaction(tx);
        // The transaction is const, so the size kept from the last pass holds for all of them and
        // can be multiplied by the iteration count below.
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SerializeTransaction)->ArgName("cargo")->Arg(0)->Arg(1);

void BM_ReadTransaction(benchmark::State& state) {
    const tovu::Bytes bytes = tovu::SerializeTransaction(TypicalSpend(state.range(0) != 0));
    const tovu::ByteReader reader(bytes);
    for (auto _ : state) {
        // A new transaction and a position of 0 on each pass make every parse start at the first
        // byte with empty fields, so the cost of filling them is measured each time.
        tovu::Transaction tx;
        uint64_t pos = 0;
        if (!reader.ReadTransaction(pos, tx)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(tx.signature.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ReadTransaction)->ArgName("cargo")->Arg(0)->Arg(1);

// Takes no argument, unlike the two benchmarks above, and measures only the spend without cargo.
void BM_ComputeTxid(benchmark::State& state) {
    const tovu::Transaction tx = TypicalSpend(false);
    for (auto _ : state) benchmark::DoNotOptimize(tovu::ComputeTxid(tx));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ComputeTxid);

}  // namespace

TOVU_BENCHMARK_MAIN()
