/*
 * Answers with the largest holders of the coin set, ranked, and the set's totals. The handler
 * checks the requested count, copies what it needs from the chain under the chain mutex, then
 * ranks and formats the copy without holding it.
 */
#include "node/rpc/rich_list_methods.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <vector>

#include "core/address.h"
#include "node/chain/chain_state.h"
#include "node/rpc/rpc_reply.h"

namespace tovu {

bool RichListOrder(const RichListEntry& a, const RichListEntry& b) {
    if (a.total != b.total) return a.total > b.total;
    return std::ranges::lexicographical_compare(a.script, b.script);
}

std::string HandleGetRichList(const NodeContext& node, const RequestParams& params) {
    uint64_t count = kDefaultRichListCount;
    // An absent count keeps the default of 25; a present one must be a number from 1 to 250, so 0
    // and 251 are both refused.
    if (params.Has("count") && (!params.GetUnsigned("count", count) || count == 0 || count > kMaxRichListCount)) {
        return MakeErrorReply("invalid-count");
    }

    std::vector<RichListEntry> list;
    uint64_t height = 0;
    uint64_t coins = 0;
    NetworkType network = NetworkType::Mainnet;
    {
        // One lock covers all four reads, so the list, height and coin total describe the same
        // chain state.
        std::lock_guard lock(*node.chainMutex);
        node.chain->RichList(list);
        height = node.chain->TipHeight();
        coins = node.chain->UtxoCount();
        network = node.chain->Params().type;
    }
    // The ranking runs on the handler's own copy, after the mutex is released.
    const size_t shown = std::min<size_t>(count, list.size());
    // Only the first `shown` rows are put in order; the rest stay unsorted and are used only for
    // the list's size.
    std::partial_sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(shown), list.end(), RichListOrder);

    std::string entries = "[";
    for (size_t i = 0; i < shown; ++i) {
        const RichListEntry& row = list[i];
        OwnershipCommitment commitment{};
        std::copy_n(row.script.begin(), std::min(row.script.size(), commitment.size()), commitment.begin());
        // Only a script of exactly the commitment's size has an address. A row of another size
        // keeps its rank and balance but shows a null address.
        const std::string address = row.script.size() == commitment.size() ? EncodeAddress(network, commitment) : "";
        JsonObjectBuilder entry;
        entry.Number("rank", i + 1);
        if (address.empty()) {
            entry.Value("address", "null");
        } else {
            entry.Text("address", address);
        }
        entry.Number("balance", row.total).Number("utxocount", row.count);
        if (i != 0) entries += ',';
        entries += entry.Finish();
    }
    entries += ']';

    JsonObjectBuilder object;
    object.Number("height", height)
        .Number("totaladdresses", list.size())
        .Number("totalutxos", coins)
        .Value("entries", entries);
    return MakeResultReply(object.Finish());
}

}  // namespace tovu
