#pragma once
// Payloads that carry chain data: the headers answer (count, more flag, 121-byte headers) and the blocks answer
// (count, then each block behind its u32 size).
#include <cstdint>
#include <span>
#include <vector>

#include "core/block.h"
#include "core/types.h"

namespace tovu {

inline constexpr uint64_t kMaxHeadersPerMessage = 2000;
inline constexpr uint64_t kMaxBlocksPerMessage = 16;

// Refuses more than 2000 headers, leaving `out` empty; otherwise replaces `out` with the payload.
bool WriteHeaders(std::span<const BlockHeader> headers, bool more, Bytes& out);
// Whole payload; any non-zero flag byte reads as true. Clears both outputs first, so after false they are empty.
// The headers are not checked to link to each other.
bool ReadHeaders(ByteSpan payload, std::vector<BlockHeader>& headers, bool& more);

// Refuses an empty list, more than 16 blocks, a block that does not serialise or serialises to more than
// kMaxBlockBytes, and a payload that would pass kMaxBlocksPayloadBytes; `out` is empty then.
bool WriteBlocks(std::span<const Block> blocks, Bytes& out);
// The same from blocks already serialised (as the chain store holds them), each taken as it is.
bool WriteBlocks(std::span<const Bytes> serialized, Bytes& out);
// Whole payload; each block must fill exactly the bytes its size field gives. False leaves `out` untouched.
bool ReadBlocks(ByteSpan payload, std::vector<Block>& out);
// The same, and `serialized[i]` the bytes of block i within `payload`. A block reads only from its one
// serialisation, so these are the bytes SerializeBlock gives for it.
bool ReadBlocks(ByteSpan payload, std::vector<Block>& out, std::vector<ByteSpan>& serialized);

}  // namespace tovu
