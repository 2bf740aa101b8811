#pragma once
// The genesis block of a network, built from its parameter record; no genesis block is stored as bytes.
#include "core/block.h"
#include "core/chain_params.h"
#include "core/transaction.h"

namespace tovu {

// The script of the genesis coinbase's first output, and the first byte of its text output.
inline constexpr uint8_t kGenesisScript = 0x51;
inline constexpr uint8_t kGenesisTextMarker = 0x6a;

// One null input, an output of value 0 with script 51, and on a record with a genesis text a second output
// of value 0 whose script is 6a followed by the text.
Transaction BuildGenesisCoinbase(const ChainParams& params);
// The coinbase alone under a header of the record's time, bits and nonce. Throws HashFailure.
Block BuildGenesisBlock(const ChainParams& params);

}  // namespace tovu
