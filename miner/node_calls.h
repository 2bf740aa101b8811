#pragma once
// What the miner sends the node and how it reads the replies. The readers do not parse JSON: they look for
// exact byte patterns in the node's compact replies (first occurrence, no spaces, no escapes in strings).
#include <cstdint>
#include <string>
#include <string_view>

#include "client/rpc/rpc_client.h"
#include "core/block.h"
#include "core/types.h"

namespace tovu {

// The unit of work handed to the hashing workers.
struct MiningJob {
    Block block;
    // Height of the block being mined, as the template gave it.
    uint64_t height = 0;
};

enum class SubmitStatus : uint8_t {
    Accepted = 0,
    Duplicate = 1,
    SideChain = 2,
    Rejected = 3,
    RpcError = 4,
};

// "accepted", "duplicate", "side-chain", "rejected" or "rpc-error".
std::string_view SubmitStatusWord(SubmitStatus status);

// Largest getblocktemplate reply the reader looks at. A template at the block size limit carries its
// transactions twice in hex, with an entry each, which stays below 12 MiB.
inline constexpr uint64_t kMaxTemplateReplyBytes = 12582912;
// What the miner's client must carry: such a reply whole, header included, and a full block's submission
// (its fixed text and two hex digits per block byte). The node reads requests of that size.
inline constexpr size_t kMinerMaxReply = kMaxTemplateReplyBytes + 65536;
inline constexpr size_t kMinerMaxRequestBody = 64 + 2 * kMaxBlockBytes;

std::string MakeGetBlockTemplateRequest(ByteSpan payoutCommitment);
// Empty "block" hex when the block cannot be serialised; the node refuses that.
std::string MakeSubmitBlockRequest(const Block& block);
std::string MakeWaitForNewBlockRequest(const Hash256& tip, uint64_t timeoutMs);
std::string MakeGetBlockchainInfoRequest();

// The text after "key":" up to the next double quote; false, `out` untouched, without the pattern or the quote.
bool TemplateJsonString(std::string_view reply, std::string_view key, std::string& out);
// Decimal digits right after "key":, up to the first other byte; false without a digit or beyond 64 bits.
bool TemplateJsonUnsigned(std::string_view reply, std::string_view key, uint64_t& out);
// True for a node-not-synced refusal, with the node's message or a fixed reason; false leaves `reason` alone.
bool ParseNotSynced(std::string_view reply, std::string& reason);
// Checks that the block, the separate header and the separate fields agree before it moves the block into
// `job`; false leaves `job` untouched.
bool ParseBlockTemplate(std::string_view reply, MiningJob& job);
SubmitStatus ParseSubmitBlockReply(std::string_view reply);
// For waitfornewblock and getblockchaininfo replies: the best block hash and the height.
bool ParseWaitForNewBlockReply(std::string_view reply, Hash256& bestBlockHash, uint64_t& height);
bool ParseMiningReady(std::string_view reply, bool& ready);

// Why a getblocktemplate exchange that ended with `status`, the errno `callError` and `reply` gave no template,
// in a few words: "connection refused", "timeout", "node not synced", "bad reply" (with the node's error code
// when it sent one), or why the node could not be reached.
std::string TemplateFailureCause(RPCCallStatus status, int callError, std::string_view reply);

// Hex of either case, at most `maxBytes` bytes; an empty text gives an empty output. Callers check the size.
bool DecodeHexToBytes(std::string_view text, uint64_t maxBytes, Bytes& out);

}  // namespace tovu
