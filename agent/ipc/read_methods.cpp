// The read methods: wallet facts, history with the chain's view, policy, proposal status and the audit trail.
#include <algorithm>
#include <map>
#include <set>

#include "agent/ipc/agent_ipc_server.h"
#include "agent/ipc/ipc_reply.h"
#include "core/cargo_fee.h"

namespace tovu {
namespace {

std::string DirectionText(uint8_t direction) {
    if (direction == kWalletDirectionIncoming) return "incoming";
    if (direction == kWalletDirectionOutgoing) return "outgoing";
    return "self";
}

std::string StateText(uint8_t state) {
    if (state == kWalletStatePending) return "pending";
    if (state == kWalletStateConfirmed) return "confirmed";
    return "orphaned";
}

// WalletHistory uses this to print null in place of a block hash that was never filled in.
bool IsZero(const Hash256& h) {
    return std::all_of(h.begin(), h.end(), [](uint8_t b) { return b == 0; });
}

std::string Bool(bool b) { return b ? "true" : "false"; }

}  // namespace

// Confirmed entries by height, highest first; entries of equal height keep their order.
void SortHistoryEntries(std::vector<WalletTransactionRecord>& entries) {
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const WalletTransactionRecord& a, const WalletTransactionRecord& b) { return a.height > b.height; });
}

// One snapshot serves two requests: `balance` picks the two amounts, otherwise the reply holds the
// address and the ownership commitment.
std::string AgentSafeIpcServer::WalletInfo(const IpcEnvelope& request, bool balance) {
    if (!request.params.HasExactlyKeys({})) return MakeErrorResponse(request.id, "schema_error", "unexpected params");
    std::vector<WalletOutput> outputs;
    // Outputs are mandatory here, unlike in WalletHistory, because balances worked out from a
    // missing list would look like real ones.
    if (!listOutputsHook_ || !listOutputsHook_(outputs))
        return MakeErrorResponse(request.id, "internal_error", "wallet outputs unavailable");
    WalletFacts facts;
    if (!store_->WalletSnapshot(request.token, network_, outputs, facts))
        return MakeErrorResponse(request.id, "unauthorized", "request denied");
    if (balance) {
        return MakeOkResponse(request.id, true,
                              R"({"confirmed":)" + std::to_string(facts.confirmedBalance) + R"(,"spendable":)" +
                                  std::to_string(facts.spendableBalance) + "}");
    }
    return MakeOkResponse(request.id, true,
                          R"({"address":")" + IpcJsonEscape(facts.address) + R"(","ownership_commitment":")" +
                              Hash32ToHex(facts.ownershipCommitment) + R"("})");
}

// Takes the wallet's own history, lays the chain scan over it when there is one, and cuts the
// requested page out of the result. With a scan the list is rebuilt: unconfirmed entries first,
// then confirmed ones by falling height. Without one the stored states stand and the list is read
// from its end.
std::string AgentSafeIpcServer::WalletHistory(const IpcEnvelope& request) {
    // Both keys are optional, so the names are checked one by one instead of with HasExactlyKeys.
    for (const auto& [key, value] : request.params.members) {
        if (key != "limit" && key != "offset")
            return MakeErrorResponse(request.id, "schema_error", "unexpected params");
    }
    std::vector<WalletOutput> outputs;
    if (listOutputsHook_) {
        // This reply shows no balances, so a failed listing only empties the outputs and the
        // history can still be served.
        if (!listOutputsHook_(outputs)) outputs.clear();
    }
    WalletFacts facts;
    if (!store_->WalletSnapshot(request.token, network_, outputs, facts))
        return MakeErrorResponse(request.id, "unauthorized", "request denied");
    uint64_t limit = 50;
    uint64_t offset = 0;
    if (const IpcJsonValue* v = request.params.Find("limit")) {
        // A limit outside 1 to 1000 is refused and not clamped, so the limit echoed in the reply
        // is the one that was applied.
        if (!v->AsUnsigned(limit) || limit < 1 || limit > 1000)
            return MakeErrorResponse(request.id, "schema_error", "invalid params");
    }
    if (const IpcJsonValue* v = request.params.Find("offset")) {
        // No upper bound is needed: an offset at or past the end gives an empty page along with
        // the true count.
        if (!v->AsUnsigned(offset)) return MakeErrorResponse(request.id, "schema_error", "invalid params");
    }

    std::vector<WalletTransactionRecord> entries = facts.history;
    HistoryChainScan scan;
    const bool scanned = historyChainScanHook && historyChainScanHook(facts.ownershipCommitment, scan);
    std::map<std::string, bool> scanCargo;  // by txid hex: the scan named it, with its cargo flag
    if (scanned) {
        std::map<std::string, size_t> index;
        // Positions are stored, not pointers, because the push_back below may move the entries.
        // For a txid recorded twice, emplace keeps the first position.
        for (size_t i = 0; i < entries.size(); ++i) index.emplace(Hash32ToHex(entries[i].txid), i);
        for (const HistoryChainEntry& item : scan.entries) {
            const std::string hex = Hash32ToHex(item.txid);
            scanCargo[hex] = item.hasCargo;
            const auto found = index.find(hex);
            if (found != index.end()) {
                // Only the chain's facts are replaced; direction, amount and fee stay as the
                // wallet recorded them.
                WalletTransactionRecord& e = entries[found->second];
                e.state = kWalletStateConfirmed;
                e.blockHash = item.blockHash;
                e.height = item.height;
            } else {
                WalletTransactionRecord e;
                e.txid = item.txid;
                e.direction = item.direction;
                e.amount = item.amount;
                e.fee = item.fee;
                e.blockHash = item.blockHash;
                e.height = item.height;
                e.state = kWalletStateConfirmed;
                // Taken before the push_back, the size is the position the new entry will get. A
                // second scan item with this txid then updates the entry and adds no duplicate.
                index.emplace(hex, entries.size());
                entries.push_back(e);
            }
        }
        std::vector<WalletTransactionRecord> unconfirmed;
        std::vector<WalletTransactionRecord> confirmed;
        // Say the wallet holds A (confirmed, height 10), B (pending) and C (confirmed, height 12),
        // and the scan names C at 12 and D at 11. D was appended above; walking backwards collects
        // B, then A as orphaned, and the confirmed list becomes C, D. The final order is B, A, C,
        // D.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            // A confirmed entry that the scan does not name is no longer backed by the chain's
            // view. The change must come before the test below, which would otherwise leave the
            // entry to the confirmed list.
            if (it->state == kWalletStateConfirmed && scanCargo.count(Hash32ToHex(it->txid)) == 0)
                it->state = kWalletStateOrphaned;
            if (it->state != kWalletStateConfirmed) unconfirmed.push_back(*it);
        }
        for (const WalletTransactionRecord& e : entries) {
            if (e.state == kWalletStateConfirmed) confirmed.push_back(e);
        }
        SortHistoryEntries(confirmed);
        entries = std::move(unconfirmed);
        entries.insert(entries.end(), confirmed.begin(), confirmed.end());
    }
    // The height hook has the first say and the scan's tip is the fallback. With neither,
    // confirmed entries show null confirmations.
    uint64_t chainHeight = 0;
    bool heightKnown = chainHeightHook && chainHeightHook(chainHeight);
    if (!heightKnown && scanned) {
        chainHeight = scan.tipHeight;
        heightKnown = true;
    }

    const uint64_t count = entries.size();
    std::string list;
    uint64_t returned = 0;
    // The offset comes from the client and may be near 2^64, so it is compared first and then
    // subtracted; testing offset + i against count could wrap. With count 120, offset 100 and
    // limit 50, the loop yields 20 entries.
    for (uint64_t i = 0; offset < count && i < count - offset && i < limit; ++i) {
        const uint64_t position = offset + i;
        // After a scan the list is already in display order. Otherwise it is mirrored: with count
        // 3, position 0 reads entry 2.
        const WalletTransactionRecord& e = scanned ? entries[position] : entries[count - 1 - position];
        const bool isConfirmed = e.state == kWalletStateConfirmed;
        HistoryChainInfo info;
        const bool haveInfo = isConfirmed && historyChainInfoHook && historyChainInfoHook(e, info);
        const std::string hex = Hash32ToHex(e.txid);
        std::string confirmations = "null";
        if (isConfirmed) {
            // The entry's own block counts, so height 98 under a chain height of 100 gives 3 and
            // an entry at the tip gives 1. A chain height below the entry's leaves null, where the
            // unsigned subtraction would wrap to a huge number.
            if (heightKnown && chainHeight >= e.height) confirmations = std::to_string(chainHeight - e.height + 1);
        } else if (e.state == kWalletStatePending) {
            confirmations = "0";
        }
        std::string hasCargo = "null";
        // The info hook's answer wins and the scan's flag fills in when it has none. Null means
        // unknown, which a client must not read as false.
        if (haveInfo && info.cargoKnown) {
            hasCargo = Bool(info.hasCargo);
        } else if (isConfirmed && scanned) {
            const auto found = scanCargo.find(hex);
            if (found != scanCargo.end()) hasCargo = Bool(found->second);
        }
        if (returned > 0) list += ',';
        list += R"({"txid":")" + hex + R"(","direction":")" + DirectionText(e.direction) + R"(","state":")" +
                StateText(e.state) + R"(","amount":)" + std::to_string(e.amount) + R"(,"fee":)" +
                std::to_string(e.fee) + R"(,"height":)" + (isConfirmed ? std::to_string(e.height) : "null") +
                R"(,"blockhash":)" +
                (isConfirmed && !IsZero(e.blockHash) ? "\"" + Hash32ToHex(e.blockHash) + "\"" : "null") +
                R"(,"confirmations":)" + confirmations + R"(,"timestamp":)" +
                (haveInfo && info.timestampKnown ? std::to_string(info.timestamp) : "null") + R"(,"has_cargo":)" +
                hasCargo + "}";
        ++returned;
    }
    return MakeOkResponse(request.id, true,
                          R"({"count":)" + std::to_string(count) + R"(,"limit":)" + std::to_string(limit) +
                              R"(,"offset":)" + std::to_string(offset) + R"(,"chain_refreshed":)" + Bool(scanned) +
                              R"(,"transactions":[)" + list + R"(],"returned":)" + std::to_string(returned) + "}");
}

std::string AgentSafeIpcServer::PolicyGet(const IpcEnvelope& request) {
    if (!request.params.HasExactlyKeys({})) return MakeErrorResponse(request.id, "schema_error", "unexpected params");
    AgentPolicy policy;
    if (!store_->GetPolicy(request.token, policy))
        return MakeErrorResponse(request.id, "internal_error", "policy read failed");
    // An empty array in the reply means that every recipient is allowed, not that none is;
    // RecipientAllowed reads the empty set the same way.
    std::string recipients;
    for (const Bytes& r : policy.allowedRecipients) {
        if (!recipients.empty()) recipients += ',';
        recipients += "\"" + HexEncode(r) + "\"";
    }
    return MakeOkResponse(request.id, true,
                          R"({"maximum_amount":)" + std::to_string(policy.maximumAmount) + R"(,"maximum_fee":)" +
                              std::to_string(policy.maximumFee) + R"(,"allowed_recipients":[)" + recipients + "]}");
}

std::string AgentSafeIpcServer::TxStatus(const IpcEnvelope& request) {
    Hash256 id{};
    const IpcJsonValue* v = request.params.Find("proposal_id");
    // The key check must come first: it ensures that `v` points to a value before the later tests
    // dereference it.
    if (!request.params.HasExactlyKeys({"proposal_id"}) || !v->IsString() || !ParseHex32(v->text, id))
        return MakeErrorResponse(request.id, "schema_error", "invalid params");
    ProposalRecord record;
    switch (store_->ProposalStatus(request.token, kCapabilityRead, id, record)) {
        case ProposalLookup::Found:
            break;
        case ProposalLookup::NotFound:
            return MakeErrorResponse(request.id, "not_found", "proposal not found");
        case ProposalLookup::Unauthorized:
            return MakeErrorResponse(request.id, "unauthorized", "request denied");
        case ProposalLookup::CapabilityDenied:
            return MakeErrorResponse(request.id, "capability_denied", "capability denied");
        default:
            return MakeErrorResponse(request.id, "internal_error", "status lookup failed");
    }
    std::string body = R"({"status":")" + std::string(ProposalStateText(record.state)) + "\"";
    Transaction tx;
    // Without a stored transaction the cargo size cannot be worked out, so the reply then carries
    // the status alone.
    if (store_->ProposalTransaction(request.token, id, tx)) {
        const uint64_t fee = record.summary.fee;
        const uint64_t cargo = CargoSize(tx);
        body += R"(,"fee":)" + std::to_string(fee) + R"(,"total_fee":)" + std::to_string(fee) + R"(,"has_cargo":)" +
                Bool(cargo != 0) + R"(,"cargo_encrypted_bytes":)" + std::to_string(cargo);
        // An automatic fee is split back into rate times size and the rest. Rate 10, size 300,
        // cargo 50 and fee 3500 give base 3000, surcharge 500 and 10 per byte. If the product
        // overflows or exceeds the fee, the three split fields are left out.
        if (record.summary.autoFee) {
            const uint64_t rate = record.summary.feeRate;
            const uint64_t size = record.summary.serializedSize;
            uint64_t product = 0;
            const bool fits = !__builtin_mul_overflow(rate, std::max<uint64_t>(size, 1), &product);
            const uint64_t base = fits ? rate * size : 0;
            if (fits && fee >= base) {
                const uint64_t surcharge = fee - base;
                std::string perByte = "0";
                // Without cargo there is nothing to divide by, hence the 0. A surcharge that does
                // not divide evenly, such as 510 over 50 bytes, gives null and not a rounded rate.
                if (cargo != 0) perByte = surcharge % cargo == 0 ? std::to_string(surcharge / cargo) : "null";
                body += R"(,"base_fee":)" + std::to_string(base) + R"(,"cargo_surcharge":)" +
                        std::to_string(surcharge) + R"(,"cargo_surcharge_per_byte":)" + perByte;
            }
        } else if (cargo == 0) {
            // A fee that was not automatic is all base when there is no cargo. With cargo nothing
            // recorded here tells the two parts apart, so the split is omitted.
            body += R"(,"base_fee":)" + std::to_string(fee) + R"(,"cargo_surcharge":0,"cargo_surcharge_per_byte":0)";
        }
    }
    return MakeOkResponse(request.id, true, body + "}");
}

std::string AgentSafeIpcServer::AuditRead(const IpcEnvelope& request) {
    if (!request.params.HasExactlyKeys({"limit"}))
        return MakeErrorResponse(request.id, "schema_error", "invalid params");
    uint64_t limit = 0;
    // The limit is mandatory here, so Find cannot come back empty after the key check above.
    if (!request.params.Find("limit")->AsUnsigned(limit) || limit < 1 || limit > kMaxAuditReadLimit)
        return MakeErrorResponse(request.id, "schema_error", "invalid limit");
    std::vector<AuditEvent> events;
    if (!store_->ReadAudit(request.token, limit, events))
        return MakeErrorResponse(request.id, "internal_error", "audit read failed");
    std::string list;
    for (const AuditEvent& e : events) {
        if (!list.empty()) list += ',';
        // The action is free text and needs escaping; the other values are numbers, booleans or
        // hex, which cannot break the JSON.
        list += R"({"id":)" + std::to_string(e.id) + R"(,"timestamp":)" + std::to_string(e.timestamp) +
                R"(,"action":")" + IpcJsonEscape(e.action) + R"(","success":)" + Bool(e.success) +
                R"(,"proposal_id":")" + Hash32ToHex(e.proposalId) + R"("})";
    }
    return MakeOkResponse(request.id, true, R"({"events":[)" + list + "]}");
}

}  // namespace tovu
