/*
 * Computes the consensus SHA-256 with OpenSSL and applies it to byte spans, pairs of hashes and
 * serialised transactions. TryConsensusSha256 does the digest and reports failure as false; the
 * functions that return a hash go through ConsensusSha256, which turns that false into
 * HashFailure.
 */
#include "core/hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "core/transaction.h"

namespace tovu {

namespace {
// Lets the unique_ptr free the context on every return path, early failures included.
struct EvpMdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter>;
}  // namespace

HashFailure::HashFailure() : std::runtime_error("Tovu consensus SHA-256 computation failed") {}

bool TryConsensusSha256(ByteSpan bytes, Hash256& out) {
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx) return false;
    if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
    // An empty span may carry a null pointer, so the update is skipped and the digest is that of
    // empty input.
    if (!bytes.empty() && EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // `out` is written only after this test, so a failure leaves it unchanged.
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != out.size()) return false;
    std::copy(digest, digest + out.size(), out.begin());
    return true;
}

Hash256 ConsensusSha256(ByteSpan bytes) {
    Hash256 result{};
    if (!TryConsensusSha256(bytes, result)) throw HashFailure();
    return result;
}

Hash256 ConsensusSha256Checked(ByteSpan bytes) { return ConsensusSha256(bytes); }

Hash256 ConsensusSha256Pair(const Hash256& a, const Hash256& b) {
    // Holds the two 32-byte hashes in order, so swapping them changes the input.
    uint8_t buffer[64];
    std::copy(a.begin(), a.end(), buffer);
    std::copy(b.begin(), b.end(), buffer + 32);
    return ConsensusSha256(ByteSpan(buffer, sizeof(buffer)));
}

Hash256 ComputeTxid(const Transaction& tx) { return ConsensusSha256(SerializeUnsignedTransaction(tx)); }

Hash256 ComputeFullTxHash(const Transaction& tx) { return ConsensusSha256(SerializeTransaction(tx)); }

}  // namespace tovu
