// Writes the starting corpus of fuzz_miner_replies into the folder given: a template reply in the node's form,
// tip replies, submit replies and a not-synced refusal.
#include <string>

#include "client/rpc/hex_text.h"
#include "core/block.h"
#include "fuzz/seed_writer.h"

namespace {

// Writes node replies as JSON text and saves them as seed0 to seed4. TemplateReply takes the
// header hex, the block hex and the printed header fields from one block object, so they agree
// with each other; a field changed by hand in the text alone would break that. The coinbase has to
// be in the block before it is serialized.
std::string TemplateReply() {
    tovu::Block block;
    block.header.bits = 0x207fffff;
    block.header.time = 1767225602;
    block.header.merkleRoot.fill(0x3c);
    tovu::Transaction coinbase;
    coinbase.inputs.push_back(tovu::TxInput{tovu::Hash256{}, 0xffffffff, 0xffffffff});
    coinbase.outputs.push_back(tovu::TxOutput{50, tovu::Bytes(32, 1)});
    block.transactions.push_back(coinbase);
    const tovu::BlockHeader& h = block.header;
    // Bits and time are printed as decimal numbers, not hex: 0x207fffff appears as 545259519.
    return "{\"result\":{\"version\":1,\"previousblockhash\":\"" + tovu::BytesToHex(h.previousBlockHash) +
           "\",\"height\":1,\"bits\":" + std::to_string(h.bits) + ",\"curtime\":" + std::to_string(h.time) +
           ",\"merkleroot\":\"" + tovu::BytesToHex(h.merkleRoot) +
           "\",\"mergeminingformat\":0,\"mergeminingcommitment\":\"" + tovu::BytesToHex(h.mergeMiningCommitment) +
           "\",\"nonce\":0,\"header\":\"" + tovu::BytesToHex(tovu::SerializeBlockHeader(h)) + "\",\"block\":\"" +
           tovu::BytesToHex(tovu::SerializeBlock(block)) + "\"}}";
}

bool WriteSeeds(const std::string& folder) {
    const std::string hash(64, '7');
    // The last entry is plain hex for the decoder: 4 + 64 digits make 34 bytes, within the
    // target's limit of 64.
    const std::string seeds[] = {
        TemplateReply(),
        "{\"result\":{\"height\":3,\"bestblockhash\":\"" + hash +
            "\",\"synced\":true,\"miningready\":true,\"txcount\":1,\"cargocount\":0}}",
        "{\"result\":{\"status\":\"accepted\",\"hash\":\"" + hash + "\",\"active\":true,\"propagated\":true}}",
        "{\"error\":\"node-not-synced\",\"message\":\"waiting for a first peer connection\",\"height\":0,"
        "\"peerheight\":0}",
        "00ff" + hash,
    };
    bool ok = true;
    int n = 0;
    // Names follow the array order, so an entry inserted in the middle renames the seeds after it.
    for (const std::string& seed : seeds) ok &= tovu::fuzz::SaveSeed(folder, "seed" + std::to_string(n++), seed);
    return ok;
}

}  // namespace

int main(int argc, char** argv) { return tovu::fuzz::SeedWriterMain(argc, argv, WriteSeeds); }
