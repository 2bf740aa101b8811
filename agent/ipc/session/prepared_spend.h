#pragma once
// One payment proposal as the session holds it, from preparation through authorization to submission: what the
// builder showed the client (the summary), the coins it reserved, the unsigned transaction, and after
// authorization the signed transaction with the wallet-history update sealed for it.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/transaction.h"
#include "core/types.h"
#include "wallet/wallet_output.h"
#include "wallet/wallet_record.h"
#include "wallet/wallet_spend.h"

namespace tovu {

// What a builder returns and the store records with the proposal.
struct ProposalSummary {
    // ConsensusSha256 of `unsignedTxBytes`, which is also the txid the signed transaction will have.
    Hash256 proposalId{};
    Bytes recipient;  // the recipient's 32-byte ownership commitment
    uint64_t amount = 0;
    // The declared fee: the network fee plus, with cargo, the cargo surcharge.
    uint64_t fee = 0;
    uint64_t change = 0;       // inputTotal - amount - fee: the change output's value, 0 without one
    uint64_t inputTotal = 0;   // the reserved outputs' values summed
    uint64_t outputTotal = 0;  // inputTotal - fee
    std::vector<OutPoint> inputs;
    // The recipient output first, then the change output when there is one.
    std::vector<TxOutput> outputs;
    // The unsigned transaction's full consensus form: signature type 1, the wallet's public key, empty signature.
    Bytes unsignedTxBytes;
    bool autoFee = false;
    // The level of an automatic fee; standard for an explicit one.
    uint8_t feePriority = kFeeLevelStandard;
    uint64_t feeRate = 0;         // base units per byte of an automatic fee; 0 for an explicit one
    uint64_t serializedSize = 0;  // the planned signed size of an automatic fee; 0 for an explicit one

    friend bool operator==(const ProposalSummary&, const ProposalSummary&) = default;
};

// The fee breakdown a cargo proposal shows.
struct ProposalFees {
    uint64_t baseFee = 0;  // the network fee
    uint64_t cargoSurcharge = 0;
    uint64_t totalFee = 0;  // baseFee + cargoSurcharge, the summary's fee
    uint64_t cargoEncryptedBytes = 0;
    uint64_t cargoSurchargePerByte = 0;
    bool hasCargo = false;

    friend bool operator==(const ProposalFees&, const ProposalFees&) = default;
};

// Invariants: `historyUpdate` only with `signedTx`; `inFlight` only with both. A `submitted` spend is kept for
// good and never broadcast again.
struct PreparedSpend {
    ProposalSummary summary;
    // The node's outputs the inputs spend, one per input in input order: the only coins authorization may use.
    std::vector<WalletOutput> reservedOutputs;
    Transaction unsignedTx;
    std::optional<Transaction> signedTx;
    std::optional<WalletHistoryUpdate> historyUpdate;
    // Accepted but its history not committed, or its broadcast's outcome unknown.
    bool submitted = false;
    // Admitted for broadcast.
    bool inFlight = false;

    PreparedSpend() = default;
    PreparedSpend(const PreparedSpend&) = default;
    PreparedSpend(PreparedSpend&&) noexcept = default;
    PreparedSpend& operator=(const PreparedSpend&) = default;
    PreparedSpend& operator=(PreparedSpend&&) noexcept = default;
    // Every spend dropped, erased or replaced wipes the sealed wallet-file bytes it holds.
    ~PreparedSpend();
};

// Overwrites the sealed wallet-file bytes of the spend's history update with zeros and frees them.
void WipeSealedFile(PreparedSpend& spend) noexcept;

}  // namespace tovu
