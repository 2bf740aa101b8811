#pragma once
// The fixed JSON forms in which the node shows chain contents: one object per transaction and a small
// descriptor of its cargo section. Clients find members by exact byte patterns, so key order, the absence of
// white space and the number forms are part of the interface.
#include <cstdint>
#include <string>

#include "core/network_type.h"
#include "core/transaction.h"
#include "core/types.h"

namespace tovu {

// {"txid","index","coinbase","size","fee","vin","vout","cargo"}. `index` is the position in the block; at 0 the
// transaction is the coinbase and its inputs are not shown. Throws HashFailure.
std::string TransactionToJson(NetworkType network, const Transaction& tx, uint64_t index);

// {"present","format","ciphertextsize","kemsize"}. "present" follows the four byte strings, not the format byte.
std::string CargoToJson(const Transaction& tx);

// The quoted address an output script pays, or the bare null when the script is not a 32-byte commitment or
// cannot be encoded.
std::string ScriptAddressJson(NetworkType network, ByteSpan script);

}  // namespace tovu
