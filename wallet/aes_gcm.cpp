/*
 * Encrypts and decrypts whole buffers with AES-256-GCM through OpenSSL's EVP interface. Both
 * directions check the sizes, set up a context, feed the additional data, process the text and
 * finish with the tag, in that order. Results are built in local buffers and handed over only
 * after the last step succeeds. Callers must use a fresh IV for each encryption under a key,
 * because GCM loses its protection when one repeats.
 */
#include "wallet/aes_gcm.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace tovu {

namespace {
struct CipherCtxDeleter {
    // Tied to the smart pointer, so the context and the key material in it are released on every
    // return path.
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

bool ShapesValid(ByteSpan key, ByteSpan iv, ByteSpan aad, ByteSpan data) {
    // EVP takes lengths as int. Without the upper limits, the casts further down could turn a
    // large size into a negative one.
    return key.size() == kAesGcmKeySize && iv.size() == kAesGcmIvSize && aad.size() <= INT_MAX &&
           data.size() <= INT_MAX;
}

// Cipher, then the explicit IV length, then key and IV.
CipherCtxPtr Start(bool encrypt, ByteSpan key, ByteSpan iv) {
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return nullptr;
    const int enc = encrypt ? 1 : 0;
    // The cipher is chosen without key or IV at first, because the IV length must be set before
    // the IV itself is read.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data(), enc) != 1) {
        return nullptr;
    }
    return ctx;
}

bool FeedAad(EVP_CIPHER_CTX* ctx, ByteSpan aad) {
    if (aad.empty()) return true;
    int written = 0;
    // A null output pointer tells GCM that these bytes are only authenticated, not encrypted.
    return EVP_CipherUpdate(ctx, nullptr, &written, aad.data(), static_cast<int>(aad.size())) == 1;
}
}  // namespace

bool AesGcmEncrypt(ByteSpan key, ByteSpan iv, ByteSpan aad, ByteSpan plaintext, Bytes& ciphertext, Bytes& tag) {
    if (!ShapesValid(key, iv, aad, plaintext)) return false;
    CipherCtxPtr ctx = Start(true, key, iv);
    if (!ctx || !FeedAad(ctx.get(), aad)) return false;
    Bytes out(plaintext.size());
    Bytes outTag(kAesGcmTagSize);
    int length = 0;
    bool ok = true;
    // An empty plaintext goes straight to the final step.
    if (!plaintext.empty()) {
        // GCM works as a stream cipher, so the output is exactly as long as the input and needs no
        // padding room.
        ok = EVP_EncryptUpdate(ctx.get(), out.data(), &length, plaintext.data(), static_cast<int>(plaintext.size())) ==
                 1 &&
             static_cast<size_t>(length) == plaintext.size();
    }
    int finalLength = 0;
    uint8_t finalBlock[16];
    // The tag exists only after the final step, so the order of this chain matters. The final step
    // itself adds no bytes in GCM.
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), finalBlock, &finalLength) == 1 && finalLength == 0 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagSize), outTag.data()) == 1;
    if (!ok) {
        WipeBytes(out);
        return false;
    }
    ciphertext = std::move(out);
    tag = std::move(outTag);
    return true;
}

bool AesGcmDecrypt(ByteSpan key, ByteSpan iv, ByteSpan aad, ByteSpan ciphertext, ByteSpan tag, SecureBytes& plaintext) {
    // Cleared before any check, so a failed call cannot leave an earlier plaintext in the caller's
    // buffer.
    Wipe(plaintext);
    if (!ShapesValid(key, iv, aad, ciphertext) || tag.size() != kAesGcmTagSize) return false;
    CipherCtxPtr ctx = Start(false, key, iv);
    if (!ctx || !FeedAad(ctx.get(), aad)) return false;
    SecureBytes out(ciphertext.size());
    int length = 0;
    bool ok = true;
    if (!ciphertext.empty()) {
        ok = EVP_DecryptUpdate(ctx.get(), out.data(), &length, ciphertext.data(),
                               static_cast<int>(ciphertext.size())) == 1 &&
             static_cast<size_t>(length) == ciphertext.size();
    }
    // The library wants a writable tag buffer.
    uint8_t expected[kAesGcmTagSize];
    std::copy(tag.begin(), tag.end(), expected);
    int finalLength = 0;
    uint8_t finalBlock[16];
    // The expected tag must be set before the final step, which compares it and fails on a
    // mismatch. Until then the decrypted bytes are unverified.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagSize), expected) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), finalBlock, &finalLength) == 1 && finalLength == 0;
    if (!ok) {
        // These bytes failed authentication, so they are erased and never reach the caller.
        Wipe(out);
        return false;
    }
    plaintext = std::move(out);
    return true;
}

}  // namespace tovu
