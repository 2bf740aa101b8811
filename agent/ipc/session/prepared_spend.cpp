/*
 * Zeroes sealed history bytes before freeing them, through one routine shared by the destructor
 * and by reauthorization.
 */
#include "agent/ipc/session/prepared_spend.h"

#include "core/secure_bytes.h"

namespace tovu {

void WipeSealedFile(PreparedSpend& spend) noexcept {
    if (!spend.historyUpdate) return;
    WipeBytes(spend.historyUpdate->sealedFile);
    spend.historyUpdate->sealedFile.shrink_to_fit();
}

PreparedSpend::~PreparedSpend() { WipeSealedFile(*this); }

}  // namespace tovu
