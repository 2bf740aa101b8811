#pragma once
// The decisions the pages draw from, kept apart from drawing: what a history entry is called and how confirmed
// it is, which entries the Receive page lists, what the set-up page allows, and what the About page says of
// the node's version. Pure functions of their arguments.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/transaction_check.h"
#include "core/types.h"
#include "gui/shell/app.h"
#include "gui/shell/status_poller.h"
#include "wallet/wallet_record.h"

namespace tovu::gui {

inline constexpr const char* kProgramVersion = "1.0.5";

// "Mined", "Received", "To self" or "Sent".
const char* HistoryTypeWord(const ScanHistoryEntry& entry);

// Tip height - entry height + 1 when the tip is at or above the entry, else 0.
uint64_t Confirmations(uint64_t tipHeight, uint64_t entryHeight);

struct EntryStatus {
    std::string text;
    bool immature = false;  // drawn in the caution colour
};
// "pending" for a pending payment ("pending, not held by the node" once the node lists its coins again),
// "immature c/100" for a mined entry below 100 confirmations, else "c conf".
EntryStatus HistoryStatusText(const ScanHistoryEntry& entry, uint64_t tipHeight);

// Of the payments this window made, those the node no longer holds: a poll made since they were sent lists a coin
// they spend again (a restart empties the node's pool), or a later payment of this window spends one of them.
std::set<Hash256> PaymentsNotHeld(const NodeStatus& status, const std::map<Hash256, WindowPayment>& made);

// The history the window lists: the wallet's pending payments (from its records) that the chain scan has not
// found, newest first and marked pending (and not held, for those in `notHeld`), then the scanned entries.
std::vector<ScanHistoryEntry> WindowHistory(const std::vector<ScanHistoryEntry>& scanned, const WalletHistory& records,
                                            const std::set<Hash256>& notHeld = {});

// The entries of a completed chain scan: none before one has completed, when a missing entry proves nothing.
const std::vector<ScanHistoryEntry>& ScannedEntries(const NodeStatus& status);

// The change those pending payments pay back, as far as this window knows it (the payments it made): coins
// the node no longer lists as the wallet's until a block holds the payment. Counted only while the node holds the
// payment, that is while the status lists none of the coins it spends and no later payment superseded it.
uint64_t PendingChange(const NodeStatus& status, const WalletHistory& records,
                       const std::map<Hash256, WindowPayment>& made);

// The payments a new review must name before it signs another: the kept unanswered one and the pending records
// that no completed scan has found, newest first, leaving out those the user already chose to pay again despite.
// Recipients are known only for the payments this window made (`made`).
std::vector<PaymentOnRecord> PaymentsToNameBeforePaying(const std::optional<KeptPayment>& kept,
                                                        const NodeStatus& status, const WalletHistory& records,
                                                        const std::map<Hash256, WindowPayment>& made,
                                                        const std::set<Hash256>& confirmed);

// Positions in `history` of the entries the Receive page lists: incoming and to-self, mined ones only when asked.
std::vector<size_t> ReceivedEntries(const std::vector<ScanHistoryEntry>& history, bool includeMined);

// The text shown while no scan has completed.
const char* ScanWaitText(bool online, bool overview);

// Set-up page: "Create wallet" needs a password of 8 bytes or more, repeated exactly, and no job running.
bool CreateWalletAllowed(std::string_view password, std::string_view repeat, bool jobsEmpty);
// The hint under the button, or empty.
std::string CreateWalletHint(std::string_view password, std::string_view repeat);

// About page: the node's version cell and whether it is drawn in the monospace font.
struct VersionCell {
    std::string text;
    bool monospace = false;
};
VersionCell NodeVersionCell(bool online, const std::string& version, const std::string& commit);

enum class NoteTone { None, Caution, Muted };
struct VersionNote {
    std::string text;
    NoteTone tone = NoteTone::None;
};
// The note on whether this window and the node are the same build.
VersionNote AboutVersionNote(bool online, const std::string& nodeVersion, const std::string& nodeCommit,
                             const std::string& buildId);

// AI port page: a policy's per-transaction limit or maximum fee in coins, or "Not capped" when it is the whole
// money supply, which is what a policy without that cap holds.
std::string PolicyLimitText(uint64_t limit);

// The folder name of one transaction's unloaded cargo: decimal height, "-" and 12 hex digits of the txid.
std::string CargoFolderName(uint64_t height, const Hash256& txid);
}  // namespace tovu::gui
