/*
 * Decides what the pages show about payments, wallet set-up and versions, leaving drawing to them.
 * Three sources are combined: the node's polled status, the wallet's own records, and the payments
 * made by this window, keyed by txid. PaymentsNotHeld picks the payments the node has dropped, and
 * its result is passed to WindowHistory to mark entries. The chain scan outranks the records: once
 * it has found a payment, the record no longer counts as pending.
 */
#include "gui/pages/page_rules.h"

#include <algorithm>

#include "client/rpc/hex_text.h"
#include "core/amount.h"
#include "gui/shell/format.h"

namespace tovu::gui {

// Mined is tested first, so a coinbase entry reads "Mined" whatever its direction. A direction
// other than 1 or 3 reads "Sent".
const char* HistoryTypeWord(const ScanHistoryEntry& entry) {
    if (entry.coinbase) return "Mined";
    if (entry.direction == 1) return "Received";
    if (entry.direction == 3) return "To self";
    return "Sent";
}

// The block holding the entry counts as the first confirmation: tip 105 and entry 100 give 6. The
// comparison also keeps the unsigned subtraction from wrapping when the tip is below the entry.
uint64_t Confirmations(uint64_t tipHeight, uint64_t entryHeight) {
    return tipHeight >= entryHeight ? tipHeight - entryHeight + 1 : 0;
}

EntryStatus HistoryStatusText(const ScanHistoryEntry& entry, uint64_t tipHeight) {
    if (entry.pending) return {entry.notHeld ? "pending, not held by the node" : "pending", false};
    const uint64_t c = Confirmations(tipHeight, entry.height);
    // With a maturity of 100, a coin mined at height 500 shows "immature 99/100" at tip 598 and
    // "100 conf" at tip 599.
    if (entry.coinbase && c < kCoinbaseMaturity)
        return {"immature " + std::to_string(c) + "/" + std::to_string(kCoinbaseMaturity), true};
    // An entry exactly at the wrap of the height counter would count 0 after the +1; it cannot occur on a chain.
    return {std::to_string(c) + " conf", false};
}

namespace {

bool Scanned(const std::vector<ScanHistoryEntry>& scanned, const Hash256& txid) {
    return std::ranges::any_of(scanned, [&](const ScanHistoryEntry& e) { return e.txid == txid; });
}

// Whether the status lists one of the coins `payment` spends.
bool SpendsListed(const NodeStatus& status, const WindowPayment& payment) {
    // The binary search needs status.unspent sorted in OutPoint's order; in an unsorted list it
    // could miss a coin. Without a valid balance the answer is false, so missing data is not taken
    // as a dropped payment.
    return status.balanceValid && std::ranges::any_of(payment.spends, [&](const OutPoint& coin) {
               return std::ranges::binary_search(status.unspent, coin);
           });
}

}  // namespace

std::set<Hash256> PaymentsNotHeld(const NodeStatus& status, const std::map<Hash256, WindowPayment>& made) {
    std::set<Hash256> notHeld;
    for (const auto& [txid, payment] : made) {
        // A poll begun before the payment was sent still lists its coins.
        const bool judged = status.pollCount >= payment.judgedFromPoll;
        // A superseded payment needs no poll to be judged, since a later payment already spends
        // one of its coins.
        if (payment.superseded || (judged && SpendsListed(status, payment))) notHeld.insert(txid);
    }
    return notHeld;
}

std::vector<ScanHistoryEntry> WindowHistory(const std::vector<ScanHistoryEntry>& scanned, const WalletHistory& records,
                                            const std::set<Hash256>& notHeld) {
    std::vector<ScanHistoryEntry> list;
    // Records are walked from the back, so the last one added comes first. Those the scan has
    // found are skipped, as they would otherwise be listed twice.
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
        if (r->state != kWalletStatePending || Scanned(scanned, r->txid)) continue;
        ScanHistoryEntry e;
        e.txid = r->txid;
        e.direction = r->direction;
        e.amount = r->amount;
        e.fee = r->fee;
        e.pending = true;
        e.notHeld = notHeld.contains(r->txid);
        list.push_back(e);
    }
    list.insert(list.end(), scanned.begin(), scanned.end());
    return list;
}

// Adds up the change of pending payments that the node holds. If the sum fails in AddMoney, the
// result is 0 rather than a partial total.
uint64_t PendingChange(const NodeStatus& status, const WalletHistory& records,
                       const std::map<Hash256, WindowPayment>& made) {
    uint64_t sum = 0;
    for (const WalletTransactionRecord& r : records) {
        const auto payment = made.find(r.txid);
        if (r.state != kWalletStatePending || payment == made.end()) continue;
        const WindowPayment& p = payment->second;
        // One whose answer was lost is held once a coin list read after it was sent leaves its coins out.
        const bool held = p.taken || (status.balanceValid && status.pollCount >= p.judgedFromPoll);
        // Change of a scanned payment is left out because the chain already accounts for it. While
        // the node lists the spent coins again, adding the change would count the same money
        // twice.
        if (!held || p.superseded || SpendsListed(status, p) || Scanned(status.history, r.txid)) continue;
        // Each change is at most all the coins there are; more than that describes no real wallet.
        if (!AddMoney(sum, payment->second.change)) return 0;
    }
    return sum;
}

const std::vector<ScanHistoryEntry>& ScannedEntries(const NodeStatus& status) {
    // Static, so the returned reference stays valid after the call.
    static const std::vector<ScanHistoryEntry> none;
    return status.historyValid ? status.history : none;
}

std::vector<PaymentOnRecord> PaymentsToNameBeforePaying(const std::optional<KeptPayment>& kept,
                                                        const NodeStatus& status, const WalletHistory& records,
                                                        const std::map<Hash256, WindowPayment>& made,
                                                        const std::set<Hash256>& confirmed) {
    const std::vector<ScanHistoryEntry>& scanned = ScannedEntries(status);
    std::vector<PaymentOnRecord> named;
    const auto name = [&](const Hash256& txid, uint64_t amount, std::string recipient) {
        if (confirmed.contains(txid) || Scanned(scanned, txid)) return;
        // A txid is named once. The kept payment goes first, so its own amount and recipient win
        // over a pending record with the same txid.
        if (std::ranges::any_of(named, [&](const PaymentOnRecord& p) { return p.txid == txid; })) return;
        if (recipient.empty())
            if (const auto m = made.find(txid); m != made.end()) recipient = m->second.recipientText;
        named.push_back({txid, amount, std::move(recipient)});
    };
    if (kept) name(kept->txid, kept->review.amount, kept->review.recipientText);
    for (auto r = records.rbegin(); r != records.rend(); ++r)
        if (r->state == kWalletStatePending) name(r->txid, r->amount, {});
    return named;
}

std::vector<size_t> ReceivedEntries(const std::vector<ScanHistoryEntry>& history, bool includeMined) {
    std::vector<size_t> rows;
    // Returns positions, not copies, so they hold just for this same history list.
    for (size_t i = 0; i < history.size(); ++i) {
        const ScanHistoryEntry& e = history[i];
        if (e.direction != 1 && e.direction != 3) continue;
        if (e.coinbase && !includeMined) continue;
        rows.push_back(i);
    }
    return rows;
}

const char* ScanWaitText(bool online, bool overview) {
    if (!online) return "Waiting for the node.";
    return overview ? "Scanning the chain..." : "Scanning the chain for your transactions...";
}

bool CreateWalletAllowed(std::string_view password, std::string_view repeat, bool jobsEmpty) {
    return password.size() >= 8 && password == repeat && jobsEmpty;
}

std::string CreateWalletHint(std::string_view password, std::string_view repeat) {
    // Empty fields give no hint, so nothing is complained about before typing starts. A short
    // password is reported before a mismatch.
    if (!password.empty() && password.size() < 8) return "Use at least 8 characters.";
    if (!repeat.empty() && repeat != password) return "The passwords do not match.";
    return {};
}

VersionCell NodeVersionCell(bool online, const std::string& version, const std::string& commit) {
    if (!online) return {"not connected", false};
    if (version.empty()) return {"not reported", false};
    std::string text = version;
    // Reading text[0] relies on the empty version having returned above. "1.0.5" becomes "v1.0.5",
    // and an existing v is not doubled.
    if (text[0] != 'v' && text[0] != 'V') text.insert(0, "v");
    if (!commit.empty()) text += " (" + commit + ")";
    return {text, true};
}

VersionNote AboutVersionNote(bool online, const std::string& nodeVersion, const std::string& nodeCommit,
                             const std::string& buildId) {
    const std::string mine = std::string("v") + kProgramVersion;
    if (!online) return {"Start or attach a node to see the node version.", NoteTone::Muted};
    if (nodeVersion.empty())
        return {"This node did not report a version. It may be older than this wallet window (" + mine + ").",
                NoteTone::Caution};
    // The node may report its version with or without the leading v. If it reports no commit, the
    // builds cannot be compared and no note is shown.
    if (nodeVersion == kProgramVersion || nodeVersion == mine) {
        if (!nodeCommit.empty() && nodeCommit != buildId)
            return {"Same version, different build: this window is " + buildId + ", the node is " + nodeCommit + ".",
                    NoteTone::Caution};
        return {};
    }
    return {"This wallet window is " + mine + " but the node reports " + nodeVersion + ". Use matching builds.",
            NoteTone::Caution};
}

std::string CargoFolderName(uint64_t height, const Hash256& txid) {
    // Twelve hex digits are the first 6 bytes of the txid; the height in front keeps apart
    // transactions from different blocks.
    return std::to_string(height) + "-" + BytesToHex(txid).substr(0, 12);
}

std::string PolicyLimitText(uint64_t limit) {
    return limit >= MAX_MONEY ? "Not capped" : FormatAmount(limit, 2) + " Tovu";
}

}  // namespace tovu::gui
