#pragma once
// The rules the spend builders share with their neighbours: which fee levels go with which rates (the state file
// checks stored proposals by it), the coin selection of the explicit-fee and cargo builders, and the match of a
// planned transaction's inputs to the node's outputs.
#include <cstdint>
#include <vector>

#include "agent/ipc/session/agent_policy.h"
#include "core/transaction.h"
#include "core/types.h"
#include "wallet/wallet_output.h"

namespace tovu {

class Wallet;

// Whether a fee level and rate belong together: slow 1, standard 2, fast 4, custom any rate above 0.
bool FeePriorityIsConsistent(uint8_t level, uint64_t rate);

// Coins for `amount` + `fee` taken in list order (each outpoint once; confirmed, spendable, owned by exactly the
// wallet's commitment, value within MAX_MONEY), after the builders' entry checks and the policy's fee bound. On
// true `tx` is the unsigned payment carrying a copy of `note`, `reserved` the taken outputs in input order and
// `inputTotal` their sum; on false all three are untouched. May throw HashFailure.
bool SelectCoinsWithFee(const Wallet& wallet, const std::vector<WalletOutput>& walletOutputs, ByteSpan recipient,
                        uint64_t amount, uint64_t fee, const EncryptedNote& note, const AgentPolicy& policy,
                        Transaction& tx, std::vector<WalletOutput>& reserved, uint64_t& inputTotal);

// The outputs each input of `tx` spends, in input order (the first match of duplicates); empty as soon as one
// input matches none.
std::vector<WalletOutput> FindSpentOutputs(const std::vector<WalletOutput>& walletOutputs, const Transaction& tx);

}  // namespace tovu
