/*
 * Builds the report in one pass, appending to a single string; the two helpers turn the stored
 * direction and state codes into words, and an empty history gives an empty string.
 */
#include "wallet/history_report.h"

namespace tovu {

namespace {
const char* DirectionText(uint8_t direction) {
    switch (direction) {
        case kWalletDirectionIncoming:
            return "incoming";
        case kWalletDirectionOutgoing:
            return "outgoing";
        default:
            return "self";
    }
}

// A code other than pending or confirmed reads as orphaned, so a new state needs its own case
// here.
const char* StateText(uint8_t state) {
    switch (state) {
        case kWalletStatePending:
            return "pending";
        case kWalletStateConfirmed:
            return "confirmed";
        default:
            return "orphaned";
    }
}
}  // namespace

std::string FormatHistoryReport(const WalletHistory& history, uint64_t tipHeight) {
    std::string text;
    for (const auto& record : history) {
        text += "txid=" + HexEncode(record.txid);
        text += std::string(" direction=") + DirectionText(record.direction);
        text += " amount=" + std::to_string(record.amount);
        text += " fee=" + std::to_string(record.fee);
        text += std::string(" state=") + StateText(record.state);
        if (record.state == kWalletStateConfirmed) {
            // The block at the tip counts itself: height 100 gives 1 at tip 100 and 6 at tip 105.
            // A tip below the record gives 0, where the unsigned subtraction would wrap.
            const uint64_t confirmations = tipHeight >= record.height ? tipHeight - record.height + 1 : 0;
            text += " height=" + std::to_string(record.height);
            text += " confirmations=" + std::to_string(confirmations);
        }
        text += '\n';
    }
    return text;
}

}  // namespace tovu
