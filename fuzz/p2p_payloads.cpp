// Every reader of peer input: the frame header and each message payload. Besides not crashing, whatever a reader
// accepts must be written back byte for byte by the matching writer, so that no two encodings mean the same
// message.
#include "fuzz/p2p_payloads.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/block.h"
#include "core/bytes.h"
#include "core/chain_params.h"
#include "core/transaction.h"
#include "node/p2p/addr_payload.h"
#include "node/p2p/block_payloads.h"
#include "node/p2p/frame_header.h"
#include "node/p2p/handshake_payloads.h"
#include "node/p2p/hash_list_payloads.h"

namespace tovu::fuzz {
namespace {

// Runs one payload reader per input and aborts when an accepted payload breaks a rule, which the
// fuzzer reports as a crash. The entry point strips the selector byte and passes the rest to one
// check; a payload the reader refuses ends the run without complaint. Most checks write the parsed
// value again and compare bytes through RequireSame. Frame headers, hellos and header lists need
// looser comparisons, and the subversion check only tests its length.
void Require(bool condition) {
    if (!condition) std::abort();
}

// Sizes are compared first, since std::equal takes its length from the written bytes alone and
// could otherwise read past the input.
void RequireSame(ByteSpan written, ByteSpan input) {
    Require(written.size() == input.size() && std::equal(written.begin(), written.end(), input.begin()));
}

using HashListReader = bool (*)(ByteSpan, std::vector<Hash256>&);
using HashListWriter = bool (*)(std::span<const Hash256>, Bytes&);

// Serves the three messages that are plain hash lists, each with its own reader, writer and limit.
// An empty list must be refused by the reader, as must one above maxCount.
void CheckHashList(ByteSpan input, HashListReader read, HashListWriter write, uint64_t maxCount) {
    std::vector<Hash256> hashes;
    if (!read(input, hashes)) return;
    Require(!hashes.empty() && hashes.size() <= maxCount);
    Bytes written;
    Require(write(hashes, written));
    RequireSame(written, input);
}

void CheckFrameHeader(ByteSpan input) {
    const uint32_t magic = MainnetParams().wireMagic;
    FrameHeader header;
    if (!ReadFrameHeader(input, magic, header)) return;
    Require(header.command.size() <= kCommandFieldBytes && header.payloadLength <= kMaxBlocksPayloadBytes);
    // A NUL inside the command would cut it short when it is read again, and the comparison below
    // would fail.
    Require(header.command.find('\0') == std::string::npos);
    Bytes written;
    Require(WriteFrameHeader(magic, header.command, header.payloadLength, written));
    // Bytes after the command's first NUL are not kept, so compare what the header means.
    FrameHeader again;
    Require(ReadFrameHeader(written, magic, again) && again == header);
}

void CheckHello(ByteSpan input) {
    HelloPayload hello;
    if (!ReadHelloPayload(input, hello)) return;
    // The writer takes the network id and genesis hash from chain parameters, so a copy gets the
    // peer's values; otherwise a hello from another network could not be reproduced.
    ChainParams params = MainnetParams();
    params.networkId = hello.networkId;
    params.genesisHash = hello.genesisHash;
    const Bytes written = WriteHelloPayload(params, hello.tipHash, hello.tipHeight);
    // The writer has no version argument, so the bytes can only be expected to match for our own
    // version. For other versions just the length is compared.
    if (hello.version == kProtocolVersion) RequireSame(written, input);
    Require(written.size() == input.size());
}

void CheckLocator(ByteSpan input) {
    BlockLocator locator;
    if (!ReadLocator(input, locator)) return;
    Bytes written;
    Require(WriteLocator(locator, written));
    RequireSame(written, input);
}

void CheckInv(ByteSpan input) {
    BlockInv inv;
    if (!ReadInv(input, inv)) return;
    Bytes written;
    Require(WriteInv(inv, written));
    RequireSame(written, input);
}

void CheckHeaders(ByteSpan input) {
    std::vector<BlockHeader> headers;
    bool more = false;
    if (!ReadHeaders(input, headers, more)) return;
    Bytes written;
    Require(WriteHeaders(headers, more, written));
    // Any non-zero flag byte means "more"; the writer always sends 1.
    Require(written.size() == input.size() && written[4] == (input[4] != 0 ? 1 : 0));
    // Takes over the peer's flag byte so that the rest can be compared exactly: an input flag of 7
    // is written as 1, then set back to 7 here.
    written[4] = input[4];
    RequireSame(written, input);
}

void CheckBlocks(ByteSpan input) {
    std::vector<Block> blocks;
    if (!ReadBlocks(input, blocks)) return;
    Bytes written;
    Require(WriteBlocks(blocks, written));
    RequireSame(written, input);
}

void CheckAddr(ByteSpan input) {
    std::vector<NetworkEndpoint> endpoints;
    if (!ReadAddrPayload(input, endpoints)) return;
    Bytes written;
    Require(WriteAddrPayload(endpoints, written));
    RequireSame(written, input);
}

// There is no parsed form to write back, so an accepted text is only held to being non-empty and
// within the size limit.
void CheckSubver(ByteSpan input) {
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    if (IsValidSubversion(text)) Require(!text.empty() && text.size() <= kMaxSubversionBytes);
}

// ReadBlock gives no end position, so it must itself refuse trailing bytes; if it accepted them,
// the shorter encoding would fail the comparison.
void CheckBlock(ByteSpan input) {
    Block block;
    if (!ByteReader(input).ReadBlock(block)) return;
    RequireSame(SerializeBlock(block), input);
}

// Unlike ReadBlock, ReadTransaction moves pos and may stop before the end. Input with bytes left
// over is skipped, because the encoding covers only the part that was read.
void CheckTx(ByteSpan input) {
    const ByteReader reader(input);
    uint64_t pos = 0;
    Transaction tx;
    if (!reader.ReadTransaction(pos, tx) || pos != reader.Size()) return;
    RequireSame(SerializeTransaction(tx), input);
}

}  // namespace
}  // namespace tovu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovu;
    using namespace tovu::fuzz;
    // Without a first byte there is no selector to read, and size - 1 would wrap around.
    if (size == 0) return 0;
    const ByteSpan input(data + 1, size - 1);
    // With 13 readers, byte 20 picks number 7, Headers. The modulo keeps the value within the
    // enumerators, so a new enumerator needs its own case here or its inputs do nothing.
    switch (static_cast<PayloadReader>(data[0] % kPayloadReaderCount)) {
        case PayloadReader::FrameHeader:
            CheckFrameHeader(input);
            break;
        case PayloadReader::Hello:
            CheckHello(input);
            break;
        case PayloadReader::Locator:
            CheckLocator(input);
            break;
        case PayloadReader::Inv:
            CheckInv(input);
            break;
        case PayloadReader::GetData:
            CheckHashList(input, ReadGetData, WriteGetData, kMaxGetDataHashes);
            break;
        case PayloadReader::TxInv:
            CheckHashList(input, ReadTxInv, WriteTxInv, kMaxTxInvHashes);
            break;
        case PayloadReader::GetTx:
            CheckHashList(input, ReadGetTx, WriteGetTx, kMaxGetTxHashes);
            break;
        case PayloadReader::Headers:
            CheckHeaders(input);
            break;
        case PayloadReader::Blocks:
            CheckBlocks(input);
            break;
        case PayloadReader::Addr:
            CheckAddr(input);
            break;
        case PayloadReader::Subver:
            CheckSubver(input);
            break;
        case PayloadReader::Block:
            CheckBlock(input);
            break;
        case PayloadReader::Tx:
            CheckTx(input);
            break;
    }
    return 0;
}
