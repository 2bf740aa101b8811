#pragma once
// The node requests and reply scans with which the agent fetches one transaction for its cargo: a block named by
// hash is first turned into its height with getblock, then the block's cargo-carrying transactions are listed
// with their hex.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/transaction.h"

namespace tovu {

// {"method":"getblock","hash":"X","verbosity":1}, X as given.
std::string GetBlockByHashRequest(std::string_view blockHash);
// {"method":"listcargo","startheight":H,"maxblocks":1,"includehex":true}.
std::string ListCargoRequest(uint64_t height);

// The height of a getblock reply: longer than 6 bytes, no "error" anywhere, and digits right after the first
// "height":. A number beyond 64 bits is no height.
bool ReadBlockHeightOfGetBlockReply(std::string_view reply, uint64_t& height);

// The transaction whose "txid":"<txid>" entry is followed, before the next "txid":" key, by a "hex":" value of
// lower-case hex digits that decodes into one transaction using every byte.
bool FindTransactionHex(std::string_view reply, std::string_view txid, Transaction& tx);

// Hex digits of either case, even and non-zero in length, that are one transaction using every byte and
// serialising back to exactly those bytes.
enum class TransactionHexStatus : uint8_t { Ok = 0, BadHex = 1, BadTransaction = 2 };
TransactionHexStatus ParseCanonicalTransactionHex(std::string_view hex, Transaction& tx);

}  // namespace tovu
