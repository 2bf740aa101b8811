/*
 * Converts headers and blocks to and from their message payloads, checking counts and sizes before
 * the work that depends on them. The readers fill local vectors and move them out only once the
 * whole payload has parsed, so a caller never sees a partial list. The block writer for parsed
 * blocks serialises them and passes the bytes to the one for stored blocks, which holds the size
 * rules for both.
 */
#include "node/p2p/block_payloads.h"

#include <utility>

#include "core/bytes.h"
#include "node/p2p/frame_header.h"

namespace tovu {

namespace {
constexpr uint64_t kCountBytes = 4;
// The count and the one-byte more flag; three headers of 121 bytes therefore make a payload of
// exactly 368 bytes.
constexpr uint64_t kHeadersPrefixBytes = kCountBytes + 1;
}  // namespace

bool WriteHeaders(std::span<const BlockHeader> headers, bool more, Bytes& out) {
    out.clear();
    if (headers.size() > kMaxHeadersPerMessage) return false;
    out.reserve(kHeadersPrefixBytes + headers.size() * kBlockHeaderBytes);
    WriteU32(out, static_cast<uint32_t>(headers.size()));
    WriteU8(out, more ? 1 : 0);
    for (const BlockHeader& header : headers) {
        const Bytes bytes = SerializeBlockHeader(header);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return true;
}

bool ReadHeaders(ByteSpan payload, std::vector<BlockHeader>& headers, bool& more) {
    headers.clear();
    more = false;
    const ByteReader reader(payload);
    uint64_t pos = 0;
    uint32_t count;
    uint8_t flag;
    if (!reader.ReadU32(pos, count) || !reader.ReadU8(pos, flag)) return false;
    // The exact size is known from the count, so a short or overlong payload is refused before allocating.
    if (count > kMaxHeadersPerMessage || reader.Size() != kHeadersPrefixBytes + count * kBlockHeaderBytes) {
        return false;
    }
    std::vector<BlockHeader> read(count);
    for (BlockHeader& header : read) {
        if (!reader.ReadBlockHeader(pos, header)) return false;
    }
    headers = std::move(read);
    more = flag != 0;
    return true;
}

bool WriteBlocks(std::span<const Block> blocks, Bytes& out) {
    out.clear();
    if (blocks.empty() || blocks.size() > kMaxBlocksPerMessage) return false;
    std::vector<Bytes> serialized;
    serialized.reserve(blocks.size());
    for (const Block& block : blocks) serialized.push_back(SerializeBlock(block));
    return WriteBlocks(serialized, out);
}

bool WriteBlocks(std::span<const Bytes> serialized, Bytes& out) {
    out.clear();
    if (serialized.empty() || serialized.size() > kMaxBlocksPerMessage) return false;
    uint64_t total = kCountBytes;
    for (const Bytes& bytes : serialized) {
        // The 4 bytes taken off the limit are this block's own size field, which total does not
        // include yet. SendBlocks splits its answers by the same sum, so the two must change
        // together, or a batch it considers full enough to send is refused here. Empty bytes also
        // stand for a block that could not be serialised.
        if (bytes.empty() || bytes.size() > kMaxBlockBytes ||
            total + bytes.size() > kMaxBlocksPayloadBytes - kCountBytes) {
            return false;
        }
        total += kCountBytes + bytes.size();
    }
    Bytes payload;
    payload.reserve(total);
    WriteU32(payload, static_cast<uint32_t>(serialized.size()));
    for (const Bytes& bytes : serialized) {
        WriteU32(payload, static_cast<uint32_t>(bytes.size()));
        payload.insert(payload.end(), bytes.begin(), bytes.end());
    }
    out = std::move(payload);
    return true;
}

bool ReadBlocks(ByteSpan payload, std::vector<Block>& out) {
    std::vector<ByteSpan> serialized;
    return ReadBlocks(payload, out, serialized);
}

// The spans point into `payload` and own nothing, so they are valid only as long as the caller
// keeps that buffer.
bool ReadBlocks(ByteSpan payload, std::vector<Block>& out, std::vector<ByteSpan>& serialized) {
    if (payload.size() < kCountBytes || payload.size() > kMaxBlocksPayloadBytes) return false;
    const ByteReader reader(payload);
    uint64_t pos = 0;
    uint32_t count;
    // The result needs no test because the size check above guarantees these four bytes.
    reader.ReadU32(pos, count);
    if (count < 1 || count > kMaxBlocksPerMessage) return false;
    std::vector<Block> blocks;
    std::vector<ByteSpan> spans;
    blocks.reserve(count);
    spans.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size;
        if (!reader.ReadU32(pos, size)) return false;
        // The size comes from the peer, so it is held against the bytes left before subspan, whose
        // behaviour is undefined beyond the end.
        if (size < 1 || size > kMaxBlockBytes || size > reader.Remaining(pos)) return false;
        Block block;
        const ByteSpan bytes = payload.subspan(pos, size);
        if (!ByteReader(bytes).ReadBlock(block)) return false;
        blocks.push_back(std::move(block));
        spans.push_back(bytes);
        pos += size;
    }
    // Bytes after the last block refuse the whole message: two blocks of 300 and 500 bytes must
    // come in exactly 812.
    if (pos != reader.Size()) return false;
    out = std::move(blocks);
    serialized = std::move(spans);
    return true;
}

}  // namespace tovu
