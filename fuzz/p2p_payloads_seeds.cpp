// Writes one valid input per reader of the p2p_payloads target into the folder given as the only argument, so
// that fuzzing starts from payloads the readers accept instead of having to find their structure first.
#include <string>

#include "core/block.h"
#include "core/chain_params.h"
#include "core/transaction.h"
#include "fuzz/p2p_payloads.h"
#include "fuzz/seed_writer.h"
#include "node/p2p/addr_payload.h"
#include "node/p2p/block_payloads.h"
#include "node/p2p/frame_header.h"
#include "node/p2p/handshake_payloads.h"
#include "node/p2p/hash_list_payloads.h"

namespace tovu::fuzz {
namespace {

// Fills sample messages with easily told-apart byte patterns, encodes them with the node's own
// writers and saves each behind its selector byte. The samples only have to be readable: the
// target parses and rewrites them but checks no signature, merkle root or proof of work.
// SampleTransaction feeds SampleBlock, whose plain and merge-mined forms supply the header, block
// list and single-block seeds. Failures are gathered in one flag, so the remaining seeds are still
// attempted.
Hash256 H(uint8_t n) {
    Hash256 h{};
    h.fill(n);
    return h;
}

// Each variable-length field gets its own length and fill byte, so swapped fields would show in
// the encoding. The lengths are far below those of real keys, signatures and KEM ciphertexts, so
// this transaction is no use where validation runs.
Transaction SampleTransaction() {
    Transaction tx;
    tx.inputs.push_back(TxInput{H(1), 2, 0xfffffffe});
    tx.outputs.push_back(TxOutput{5000, Bytes(32, 0x42)});
    tx.outputs.push_back(TxOutput{7, Bytes(32, 0x43)});
    tx.fee = 100;
    tx.cargo.format = kNoteFormatMlKem1024;
    tx.cargo.kemCiphertext = Bytes(40, 1);
    tx.cargo.nonce = Bytes(12, 2);
    tx.cargo.tag = Bytes(16, 3);
    tx.cargo.ciphertext = Bytes(20, 4);
    tx.publicKey = Bytes(30, 5);
    tx.signature = Bytes(50, 6);
    return tx;
}

// The merkle root stays at its default and no nonce is searched. Only the merge-mined form fills
// the extension, together with the format value in the header.
Block SampleBlock(bool mergeMined) {
    Block block;
    block.header.previousBlockHash = H(9);
    block.header.bits = 0x207fffff;
    Transaction coinbase;
    coinbase.inputs.push_back(TxInput{Hash256{}, 0xffffffff, 0xffffffff});
    coinbase.outputs.push_back(TxOutput{50, Bytes(32, 0x44)});
    block.transactions.push_back(coinbase);
    block.transactions.push_back(SampleTransaction());
    if (mergeMined) {
        block.header.mergeMiningFormat = 1;
        block.extension.bytesA = Bytes(8, 7);
        block.extension.branch = {H(10), H(11)};
        block.extension.branchIndex = 3;
    }
    return block;
}

// Enumerator values are below the reader count, so the modulo in the target returns the same
// reader: Tx is stored as 12 and read as 12.
bool Save(const std::string& folder, PayloadReader reader, const char* name, const Bytes& payload) {
    Bytes input = {static_cast<uint8_t>(reader)};
    input.insert(input.end(), payload.begin(), payload.end());
    return SaveSeed(folder, name, input);
}

bool WriteSeeds(const std::string& folder) {
    bool ok = true;
    // One buffer serves all the writers in turn, which relies on each of them replacing its
    // contents rather than appending.
    Bytes p;
    // The header announces 1000 payload bytes but none follow, since the frame header reader is
    // given the header alone.
    ok &= WriteFrameHeader(MainnetParams().wireMagic, kCommandBlocks, 1000, p);
    ok &= Save(folder, PayloadReader::FrameHeader, "frame-header", p);
    ok &= Save(folder, PayloadReader::Hello, "hello", WriteHelloPayload(MainnetParams(), H(12), 5));
    ok &= WriteLocator(BlockLocator{{H(1), H(2), H(3)}, Hash256{}}, p);
    ok &= Save(folder, PayloadReader::Locator, "locator", p);
    ok &= WriteInv(BlockInv{H(1), {H(2), H(3)}, 1}, p);
    ok &= Save(folder, PayloadReader::Inv, "inv", p);
    const std::vector<Hash256> two = {H(4), H(5)};
    ok &= WriteGetData(two, p) && Save(folder, PayloadReader::GetData, "getdata", p);
    ok &= WriteTxInv(two, p) && Save(folder, PayloadReader::TxInv, "txinv", p);
    ok &= WriteGetTx(two, p) && Save(folder, PayloadReader::GetTx, "gettx", p);
    const Block plain = SampleBlock(false);
    const Block merged = SampleBlock(true);
    // The more flag is set, so byte 4 of this payload is 1, the value the writer also gives for
    // other non-zero flags.
    ok &= WriteHeaders(std::vector<BlockHeader>{plain.header, merged.header}, true, p);
    ok &= Save(folder, PayloadReader::Headers, "headers", p);
    ok &= WriteBlocks(std::vector<Block>{plain, merged}, p);
    ok &= Save(folder, PayloadReader::Blocks, "blocks", p);
    // One IPv4 and one IPv6 endpoint from the ranges reserved for documentation, so both address
    // forms are in the corpus.
    ok &= WriteAddrPayload(std::vector<NetworkEndpoint>{{"203.0.113.9", 51212}, {"2001:db8::2", 8}}, p);
    ok &= Save(folder, PayloadReader::Addr, "addr", p);
    const std::string_view subver = OurSubversion();
    ok &= Save(folder, PayloadReader::Subver, "subver", Bytes(subver.begin(), subver.end()));
    ok &= Save(folder, PayloadReader::Block, "block", SerializeBlock(merged));
    ok &= Save(folder, PayloadReader::Tx, "tx", SerializeTransaction(SampleTransaction()));
    return ok;
}

}  // namespace
}  // namespace tovu::fuzz

int main(int argc, char** argv) { return tovu::fuzz::SeedWriterMain(argc, argv, tovu::fuzz::WriteSeeds); }
