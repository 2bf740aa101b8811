/*
 * Writes the request bodies for the node and turns its replies into values, keeping no state
 * between calls. Replies are searched for byte patterns, and hex found that way goes through
 * DecodeHexToBytes. The parsers fill their outputs only once the checks have passed, so a failed
 * call leaves the caller's earlier job or tip in place. A template gets the strictest treatment:
 * it is decoded, serialised again and compared with its separate fields before it becomes a job.
 */
#include "miner/node_calls.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "client/rpc/hex_text.h"
#include "core/bytes.h"
#include "core/decimal_text.h"

namespace tovu {

namespace {

// The quotes belong to the pattern, so a key such as "errors" does not match.
constexpr std::string_view kErrorKey = "\"error\"";

bool Contains(std::string_view reply, std::string_view pattern) {
    return reply.find(pattern) != std::string_view::npos;
}

// The opening quote stops "height" from matching inside "blockheight". The three extra bytes
// reserved are the two quotes and the colon.
std::string KeyPattern(std::string_view key) {
    std::string pattern;
    pattern.reserve(key.size() + 3);
    pattern += '"';
    pattern += key;
    pattern += "\":";
    return pattern;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Negative, so that it cannot be confused with a digit's value, 0 to 15.
    return -1;
}

std::string LowerHex(ByteSpan bytes) { return BytesToHex(bytes); }

// The bytes at the start of a zeroed 32-byte buffer, as the separate hash fields are compared with the header.
Hash256 Padded(const Bytes& bytes) {
    // Bytes ab cd become ab cd followed by thirty zeros. Input beyond 32 bytes would be cut, but
    // the template reader has already capped its fields at 32.
    Hash256 out{};
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), out.size()), out.begin());
    return out;
}

}  // namespace

std::string_view SubmitStatusWord(SubmitStatus status) {
    switch (status) {
        case SubmitStatus::Accepted:
            return "accepted";
        case SubmitStatus::Duplicate:
            return "duplicate";
        case SubmitStatus::SideChain:
            return "side-chain";
        case SubmitStatus::Rejected:
            return "rejected";
        case SubmitStatus::RpcError:
        // A value outside the enumeration gets the same word as RpcError.
        default:
            return "rpc-error";
    }
}

std::string MakeGetBlockTemplateRequest(ByteSpan payoutCommitment) {
    return "{\"method\":\"getblocktemplate\",\"payoutcommitment\":\"" + LowerHex(payoutCommitment) + "\"}";
}

std::string MakeSubmitBlockRequest(const Block& block) {
    return "{\"method\":\"submitblock\",\"block\":\"" + LowerHex(SerializeBlock(block)) + "\"}";
}

std::string MakeWaitForNewBlockRequest(const Hash256& tip, uint64_t timeoutMs) {
    return "{\"method\":\"waitfornewblock\",\"tip\":\"" + LowerHex(tip) +
           "\",\"timeout\":" + std::to_string(timeoutMs) + "}";
}

std::string MakeGetBlockchainInfoRequest() { return "{\"method\":\"getblockchaininfo\"}"; }

bool TemplateJsonString(std::string_view reply, std::string_view key, std::string& out) {
    // The added quote limits the match to string values: "error":5 is not found. An empty string
    // value counts as found and gives an empty `out`.
    const std::string pattern = KeyPattern(key) + '"';
    const size_t at = reply.find(pattern);
    if (at == std::string_view::npos) return false;
    const size_t begin = at + pattern.size();
    const size_t end = reply.find('"', begin);
    if (end == std::string_view::npos) return false;
    out.assign(reply.substr(begin, end - begin));
    return true;
}

bool TemplateJsonUnsigned(std::string_view reply, std::string_view key, uint64_t& out) {
    const std::string pattern = KeyPattern(key);
    const size_t at = reply.find(pattern);
    if (at == std::string_view::npos) return false;
    // `pos` is the byte right after the colon, so "height":120 reads 120, while a quoted "120"
    // fails at its quote.
    size_t pos = at + pattern.size();
    return ReadDecimalDigits(reply, pos, out);
}

bool DecodeHexToBytes(std::string_view text, uint64_t maxBytes, Bytes& out) {
    if (text.size() % 2 != 0) return false;
    // Checked before the reserve, so the caller's limit also bounds the allocation. This and the
    // odd-length test leave `out` alone, whereas a bad digit further on empties it.
    if (text.size() / 2 > maxBytes) return false;
    out.clear();
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigitValue(text[i]);
        const int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            out.clear();
            return false;
        }
        // For "4f", 4 is shifted to 64 and joined with 15, giving 79.
        out.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

bool ParseNotSynced(std::string_view reply, std::string& reason) {
    if (!Contains(reply, "\"error\":\"node-not-synced\"")) return false;
    std::string message;
    // A missing or empty message falls back to the fixed text, so `reason` is never empty when the
    // result is true.
    if (TemplateJsonString(reply, "message", message) && !message.empty()) {
        reason = std::move(message);
    } else {
        reason = "node is not synced with the network";
    }
    return true;
}

// The status words are tried before the error key, so a reply holding both is judged by its
// status. A reply with neither, such as an empty one, is RpcError.
SubmitStatus ParseSubmitBlockReply(std::string_view reply) {
    if (Contains(reply, "\"status\":\"accepted\"")) return SubmitStatus::Accepted;
    if (Contains(reply, "\"status\":\"duplicate\"")) return SubmitStatus::Duplicate;
    if (Contains(reply, "\"status\":\"side-chain\"")) return SubmitStatus::SideChain;
    if (Contains(reply, kErrorKey)) return SubmitStatus::Rejected;
    return SubmitStatus::RpcError;
}

bool ParseWaitForNewBlockReply(std::string_view reply, Hash256& bestBlockHash, uint64_t& height) {
    if (Contains(reply, kErrorKey)) return false;
    std::string hashText;
    uint64_t tipHeight = 0;
    if (!TemplateJsonString(reply, "bestblockhash", hashText) || !TemplateJsonUnsigned(reply, "height", tipHeight)) {
        return false;
    }
    Bytes hash;
    // The limit of 32 stops longer hashes and the size test stops shorter ones, so the copy fills
    // the whole hash.
    if (!DecodeHexToBytes(hashText, 32, hash) || hash.size() != 32) return false;
    std::copy(hash.begin(), hash.end(), bestBlockHash.begin());
    height = tipHeight;
    return true;
}

bool ParseMiningReady(std::string_view reply, bool& ready) {
    // False is looked for first, so a reply containing both patterns counts as not ready. With
    // neither, `ready` keeps its value.
    if (Contains(reply, "\"miningready\":false")) {
        ready = false;
        return true;
    }
    if (Contains(reply, "\"miningready\":true")) {
        ready = true;
        return true;
    }
    return false;
}

bool ParseBlockTemplate(std::string_view reply, MiningJob& job) {
    // The size test comes first, so an oversized reply is dropped before any search runs over it.
    if (reply.size() > kMaxTemplateReplyBytes || Contains(reply, kErrorKey)) return false;

    std::string blockText, headerText, previousText, merkleText, commitmentText;
    uint64_t height = 0, bits = 0, curtime = 0, nonce = 0, mergeMiningFormat = 0;
    if (!TemplateJsonString(reply, "block", blockText) || !TemplateJsonString(reply, "header", headerText) ||
        !TemplateJsonString(reply, "previousblockhash", previousText) ||
        !TemplateJsonString(reply, "merkleroot", merkleText) ||
        !TemplateJsonString(reply, "mergeminingcommitment", commitmentText) ||
        !TemplateJsonUnsigned(reply, "height", height) || !TemplateJsonUnsigned(reply, "bits", bits) ||
        !TemplateJsonUnsigned(reply, "curtime", curtime) || !TemplateJsonUnsigned(reply, "nonce", nonce) ||
        !TemplateJsonUnsigned(reply, "mergeminingformat", mergeMiningFormat)) {
        return false;
    }
    // Both were read as 64-bit numbers; a mergeminingformat of 256, for example, ends here.
    if (bits > UINT32_MAX || mergeMiningFormat > UINT8_MAX) return false;

    Bytes blockBytes, headerBytes, previous, merkle, commitment;
    if (!DecodeHexToBytes(blockText, kMaxBlockBytes, blockBytes) ||
        !DecodeHexToBytes(headerText, kBlockHeaderBytes, headerBytes) ||
        !DecodeHexToBytes(previousText, 32, previous) || !DecodeHexToBytes(merkleText, 32, merkle) ||
        !DecodeHexToBytes(commitmentText, 32, commitment)) {
        return false;
    }

    Block block;
    // Serialising again must give the same bytes. MakeSubmitBlockRequest serialises the block
    // anew, so this ensures that the encoding it uses is the one the node sent.
    if (!ByteReader(blockBytes).ReadBlock(block) || SerializeBlock(block) != blockBytes) return false;
    BlockHeader header;
    uint64_t pos = 0;
    // The reader advances `pos`, which must finish at the end of the bytes, so nothing may follow
    // the header.
    if (!ByteReader(headerBytes).ReadBlockHeader(pos, header) || pos != headerBytes.size() ||
        SerializeBlockHeader(header) != headerBytes) {
        return false;
    }
    if (!(block.header == header)) return false;
    // The block's header equals `header` by now, so one comparison covers both. Height is not
    // among these fields and is taken from the reply as given.
    if (Padded(previous) != header.previousBlockHash || Padded(merkle) != header.merkleRoot ||
        Padded(commitment) != header.mergeMiningCommitment || curtime != header.time || bits != header.bits ||
        nonce != header.nonce || mergeMiningFormat != header.mergeMiningFormat) {
        return false;
    }

    // `job` is first touched here, after the last check that can fail.
    job.block = std::move(block);
    job.height = height;
    return true;
}

std::string TemplateFailureCause(RPCCallStatus status, int callError, std::string_view reply) {
    if (status == RPCCallStatus::Ok) {
        std::string reason;
        // Tested before the general error code, because this refusal also carries an "error"
        // string and would otherwise read "bad reply (node-not-synced)".
        if (ParseNotSynced(reply, reason)) return "node not synced";
        std::string code;
        if (TemplateJsonString(reply, "error", code) && !code.empty()) return "bad reply (" + code + ")";
        return "bad reply";
    }
    // Tested before the status, so an exchange that timed out without a valid reply is reported as
    // a timeout.
    if (callError == ETIMEDOUT) return "timeout";
    if (status == RPCCallStatus::NoValidReply) return "bad reply";
    if (callError == ECONNREFUSED) return "connection refused";
    // Without an errno there is no system message to add.
    if (callError == 0) return "node unreachable";
    return "node unreachable (" + std::system_category().message(callError) + ")";
}

}  // namespace tovu
