// Every reader the miner applies to node replies. Besides not crashing: a template is accepted only when its
// block hex is exactly the encoding of the block handed to the workers, a tip reply only with a 32-byte hash
// that the reply spells, and decoded hex never exceeds its limit.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/rpc/hex_text.h"
#include "core/block.h"
#include "miner/node_calls.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

bool SameHexIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);

    tovu::MiningJob job;
    if (tovu::ParseBlockTemplate(reply, job)) {
        std::string blockText;
        Require(tovu::TemplateJsonString(reply, "block", blockText));
        Require(SameHexIgnoringCase(blockText, tovu::BytesToHex(tovu::SerializeBlock(job.block))));
        Require(reply.find("\"error\"") == std::string_view::npos);
    }

    tovu::Hash256 best{};
    uint64_t height = 0;
    if (tovu::ParseWaitForNewBlockReply(reply, best, height)) {
        std::string hashText;
        Require(tovu::TemplateJsonString(reply, "bestblockhash", hashText));
        Require(SameHexIgnoringCase(hashText, tovu::BytesToHex(best)));
    }

    const auto status = static_cast<uint8_t>(tovu::ParseSubmitBlockReply(reply));
    Require(status <= 4);
    std::string reason;
    if (tovu::ParseNotSynced(reply, reason)) Require(!reason.empty());
    bool ready = false;
    tovu::ParseMiningReady(reply, ready);

    tovu::Bytes bytes;
    if (tovu::DecodeHexToBytes(reply, 64, bytes)) Require(bytes.size() == size / 2 && bytes.size() <= 64);
    return 0;
}
