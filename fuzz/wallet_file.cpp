// The clear layer of a wallet file, which a wallet program reads before any password is given. Besides not
// crashing, a file the reader accepts must be exactly the fields it reports laid out again, so that no byte of the
// file escapes the checks or the associated data.
#include "wallet/wallet_file.h"

#include <cstdlib>

#include "core/types.h"

namespace {
void Require(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const tovu::ByteSpan file(data, size);
    tovu::WalletFileOuter outer;
    if (!tovu::ParseWalletFileOuter(file, outer)) return 0;
    tovu::Bytes again(tovu::kWalletFileMagic, tovu::kWalletFileMagic + 8);
    again.push_back(outer.version);
    again.push_back(1);
    again.push_back(1);
    for (const tovu::Bytes* field : {&outer.salt, &outer.nonce, &outer.signingPublicKey, &outer.kemPublicKey}) {
        tovu::AppendLengthPrefixed(again, *field);
    }
    Require(again.size() == outer.associatedDataLength);
    tovu::AppendLengthPrefixed(again, outer.ciphertext);
    tovu::AppendLengthPrefixed(again, outer.tag);
    Require(again == tovu::Bytes(file.begin(), file.end()));
    return 0;
}
