/*
 * Turns a range of active blocks into one JSON page of cargo-carrying transactions. The parameters
 * are validated into a page request, the raw blocks are copied out under the chain mutex, and
 * decoding, filtering and formatting then run without it. The reply text grows entry by entry so
 * that its size can be checked before each append. A caller walks the chain by passing the
 * returned nextheight as the next startheight.
 */
#include "node/rpc/cargo_methods.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/address.h"
#include "core/bytes.h"
#include "core/cargo_fee.h"
#include "core/hash.h"
#include "node/chain/chain_state.h"
#include "node/rpc/active_block.h"
#include "node/rpc/rpc_reply.h"
#include "node/rpc/transaction_json.h"

namespace tovu {

namespace {

// The defaults stand for parameters the request leaves out.
struct CargoPage {
    uint64_t startHeight = 0;
    uint64_t maxBlocks = kDefaultCargoPageBlocks;
    bool includeHex = false;
    // Only transactions paying this commitment or signed by its key.
    std::optional<OwnershipCommitment> address;
};

// A block of the page as read under the chain mutex; decoded after it is released.
// The first refusal's code, or empty when the parameters are usable.
std::string ReadPage(const RequestParams& params, NetworkType network, CargoPage& page) {
    if (params.Has("startheight") && !params.GetUnsigned("startheight", page.startHeight)) {
        return "invalid-startheight";
    }
    // The lower bound matters beyond input checking: ReadActivePage subtracts 1 from maxBlocks,
    // and zero would wrap to a huge page.
    if (params.Has("maxblocks") && (!params.GetUnsigned("maxblocks", page.maxBlocks) || page.maxBlocks < 1 ||
                                    page.maxBlocks > kMaxCargoPageBlocks)) {
        return "invalid-maxblocks";
    }
    if (params.Has("includehex") && !params.GetBool("includehex", page.includeHex)) return "invalid-includehex";
    if (params.Has("address")) {
        std::string text;
        OwnershipCommitment commitment{};
        if (!params.GetString("address", text) || !DecodeAddressCommitment(text, network, commitment)) {
            return "invalid-address";
        }
        // Left unset when no address is given, which turns the filter off.
        page.address = commitment;
    }
    return "";
}

// Matches either side of a transfer: an output whose script is exactly the commitment, or a public
// key that hashes to it.
bool Involves(const Transaction& tx, const OwnershipCommitment& commitment) {
    const bool pays = std::any_of(tx.outputs.begin(), tx.outputs.end(), [&](const TxOutput& output) {
        // The four-iterator form also compares lengths, so a script that merely begins with the
        // commitment does not match.
        return std::equal(output.script.begin(), output.script.end(), commitment.begin(), commitment.end());
    });
    // The empty test comes first so that a transaction without a key is never hashed and matched
    // as a sender.
    return pays || (!tx.publicKey.empty() && ConsensusSha256Checked(tx.publicKey) == commitment);
}

std::string EntryJson(NetworkType network, const ActivePage::StoredBlock& stored, const Transaction& tx, uint64_t index,
                      bool includeHex) {
    // Serialized once, for both the size and the optional hex.
    const Bytes serialized = SerializeTransaction(tx);
    // A key of the wrong length gives an empty quoted text: the transaction names a sender we cannot show.
    std::string from = "null";
    if (!tx.publicKey.empty()) {
        from = "\"";
        from += JsonEscape(EncodeAddressFromPublicKey(network, tx.publicKey));
        from += '"';
    }
    std::string to = "[";
    for (const TxOutput& output : tx.outputs) {
        // A length above 1 means something follows the opening bracket, so a comma is due.
        if (to.size() > 1) to += ',';
        to += ScriptAddressJson(network, output.script);
    }
    to += ']';
    JsonObjectBuilder object;
    object.PlainText("txid", FormatHash256Hex(ComputeTxid(tx)))
        .PlainText("blockhash", FormatHash256Hex(stored.hash))
        .Number("height", stored.height)
        .Number("index", index)
        .Number("size", serialized.size())
        .Number("fee", tx.fee)
        .Value("from", from)
        .Value("to", to)
        .Value("cargo", CargoToJson(tx));
    if (includeHex) object.PlainText("hex", FormatHexBytes(serialized));
    return object.Finish();
}

}  // namespace

std::string HandleListCargo(const NodeContext& node, const RequestParams& params) {
    const NetworkType network = node.chain->Params().type;
    CargoPage page;
    if (const std::string refusal = ReadPage(params, network, page); !refusal.empty()) {
        return MakeErrorReply(refusal);
    }

    ActivePage active;
    // A start above the tip is not an error: the page comes back with no blocks and nextheight at
    // tip + 1, so a caller that has caught up can ask again from there.
    if (!ReadActivePage(node, page.startHeight, page.maxBlocks, active))
        return MakeErrorReply("active-block-unavailable");

    std::string result = "{\"tipheight\":" + std::to_string(active.tipHeight) + ",\"tiphash\":\"" +
                         FormatHash256Hex(active.tipHash) + "\",\"nextheight\":" + std::to_string(active.nextHeight) +
                         ",\"cargos\":[";
    bool first = true;
    for (const ActivePage::StoredBlock& stored : active.blocks) {
        Block block;
        // One block that does not decode fails the whole page, so a caller never takes a gap for a
        // block without cargo.
        if (!ByteReader(stored.bytes).ReadBlock(block)) return MakeErrorReply("active-block-unavailable");
        for (size_t i = 0; i < block.transactions.size(); ++i) {
            const Transaction& tx = block.transactions[i];
            if (!HasCargo(tx)) continue;
            if (page.address && !Involves(tx, *page.address)) continue;
            // The index passed on is the position in the block, not in the filtered list.
            const std::string entry = EntryJson(network, stored, tx, i, page.includeHex);
            // The separating comma and the closing "]}" count, so a finished page never passes the bound.
            const size_t separator = first ? 0 : 1;
            // If result holds 2097000 bytes and a comma is needed, an entry of 149 bytes lands
            // exactly on 2097152 and is accepted, while 150 is refused. The caller can retry with
            // a smaller maxblocks.
            if (result.size() + separator + entry.size() + 2 > kMaxCargoResultBytes) {
                return MakeErrorReply("cargo-result-too-large");
            }
            if (!first) result += ',';
            result += entry;
            first = false;
        }
    }
    result += "]}";
    return MakeResultReply(result);
}

}  // namespace tovu
