/*
 * Picks the history code by who signed, then by whether others were paid.
 */
#include "client/transaction_direction.h"

namespace tovu {

uint8_t ClassifyDirection(bool walletIsSender, uint64_t paidToOthers) {
    if (!walletIsSender) return kWalletDirectionIncoming;
    return paidToOthers != 0 ? kWalletDirectionOutgoing : kWalletDirectionSelf;
}

}  // namespace tovu
