#include "client/transaction_direction.h"

namespace tovu {

uint8_t ClassifyDirection(bool walletIsSender, uint64_t paidToOthers) {
    if (!walletIsSender) return kDirectionIncoming;
    return paidToOthers != 0 ? kDirectionOutgoing : kDirectionSelf;
}

}  // namespace tovu
