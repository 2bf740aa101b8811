/*
 * Turns keys and history into one sealed image and back. EncodeWalletFile writes the clear fields,
 * seals the plaintext against them and appends ciphertext and tag; OpenWalletFile retraces this
 * through ParseWalletFileOuter, key derivation, decryption, ParsePlaintext and KeysBelongTogether.
 * The readers share a cursor that moves past each field, so fields must be read in the order they
 * were written. Nothing is kept between calls, and the two public parsers hand over results only
 * at the end.
 */
#include "wallet/wallet_file.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cstring>

#include "core/amount.h"
#include "core/ml_dsa87.h"
#include "core/platform/atomic_file.h"
#include "core/pq/oqs.h"
#include "wallet/aes_gcm.h"
#include "wallet/encrypted_note.h"

namespace tovu {

namespace {
// The array size counts the terminating zero, so this is 9 - 1 = 8. The parser's fixed indexes 8,
// 9 and 10 rely on it.
constexpr size_t kMagicBytes = sizeof(kWalletFileMagic) - 1;
constexpr size_t kSaltBytes = 16;
// The file does not record these costs, so changing N, r or p would derive another key and
// existing files would no longer open.
constexpr uint64_t kScryptN = 32768;
constexpr uint64_t kScryptR = 8;
constexpr uint64_t kScryptP = 1;
// scrypt needs about 128 * N * r = 128 * 32768 * 8 = 33554432 bytes, plus a little working space.
// That just exceeds OpenSSL's default limit of 32 MiB, hence an explicit one.
constexpr uint64_t kScryptMaxMemory = 134217728;

// Signed with the decrypted signing key and verified with the file's public key at every unlock; never stored.
constexpr char kKeyCheckText[] = "Tovu wallet key check v1";
static_assert(sizeof(kKeyCheckText) - 1 == 24);

bool DeriveFileKey(ByteSpan password, ByteSpan salt, SecureBytes& key) {
    // The buffer gets its full size first because scrypt writes into it in place; on failure it is
    // wiped, so no partial key remains.
    key.assign(kAesGcmKeySize, 0);
    if (EVP_PBE_scrypt_ex(reinterpret_cast<const char*>(password.data()), password.size(), salt.data(), salt.size(),
                          kScryptN, kScryptR, kScryptP, kScryptMaxMemory, key.data(), key.size(), nullptr,
                          nullptr) != 1) {
        Wipe(key);
        return false;
    }
    return true;
}

// Writer and reader share this test, so they agree on which records are valid. Both money limits
// are inclusive; hashes and height are not checked.
bool RecordStorable(const WalletTransactionRecord& r) {
    return r.direction >= kWalletDirectionIncoming && r.direction <= kWalletDirectionSelf &&
           r.state >= kWalletStatePending && r.state <= kWalletStateOrphaned && r.amount <= MAX_MONEY &&
           r.fee <= MAX_MONEY;
}

// Offsets are txid 0, direction 32, state 33, amount 34, fee 42, block hash 50 and height 82,
// ending at 90. ReadRecord uses the same offsets, so the two must change together.
void AppendRecord(SecureBytes& out, const WalletTransactionRecord& r) {
    Bytes fixed;
    fixed.reserve(kWalletRecordBytes);
    fixed.insert(fixed.end(), r.txid.begin(), r.txid.end());
    fixed.push_back(r.direction);
    fixed.push_back(r.state);
    AppendBigEndian64(fixed, r.amount);
    AppendBigEndian64(fixed, r.fee);
    fixed.insert(fixed.end(), r.blockHash.begin(), r.blockHash.end());
    AppendBigEndian64(fixed, r.height);
    out.insert(out.end(), fixed.begin(), fixed.end());
}

bool ReadRecord(ByteSpan buffer, uint64_t& pos, WalletTransactionRecord& r) {
    // The position is compared first because the unsigned subtraction would wrap if it lay past
    // the end. This one check covers the whole record, which is why the integer reads below ignore
    // their results.
    if (pos > buffer.size() || buffer.size() - pos < kWalletRecordBytes) return false;
    const uint8_t* p = buffer.data() + pos;
    std::memcpy(r.txid.data(), p, 32);
    r.direction = p[32];
    r.state = p[33];
    // The local cursor goes from 34 to 42 to 50 over the two reads, then jumps the block hash to
    // 82.
    uint64_t at = pos + 34;
    ReadBigEndian64(buffer, at, r.amount);
    ReadBigEndian64(buffer, at, r.fee);
    std::memcpy(r.blockHash.data(), p + 50, 32);
    at = pos + 82;
    ReadBigEndian64(buffer, at, r.height);
    pos += kWalletRecordBytes;
    return RecordStorable(r);
}

// A template because the clear image is a Bytes while the plaintext with the secret keys is a
// SecureBytes.
template <class Vector>
void AppendPrefixed(Vector& out, ByteSpan bytes) {
    Bytes length;
    AppendBigEndian64(length, bytes.size());
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Both secret keys must belong to the file's public keys, so a file whose halves were mixed never unlocks.
bool KeysBelongTogether(const WalletFileOuter& outer, const WalletFileSecrets& secrets) {
    if (outer.signingPublicKey.size() != kMlDsa87PublicKeySize) return false;
    const SigningKeyPair pair{outer.signingPublicKey, secrets.signingSecretKey};
    const ByteSpan text(reinterpret_cast<const uint8_t*>(kKeyCheckText), sizeof(kKeyCheckText) - 1);
    // A signature made with the secret key verifies only under its own public key, which ties the
    // two halves together. Signing failure shows as an empty signature and is tested before
    // verification.
    const TypedSignature signature = MlDsa87Sign(text, pair);
    return !signature.signature.empty() && MlDsa87Verify(text, signature, outer.signingPublicKey) &&
           CheckKemKeyPair(outer.kemPublicKey, secrets.kemSecretKey);
}

// The sealed version byte must repeat the clear one. Version 2 ends after the two keys and leaves
// the history empty; version 3 adds a count and records. A failure can leave `out` partly filled,
// so the caller passes a local.
bool ParsePlaintext(ByteSpan plaintext, uint8_t version, WalletFileSecrets& out) {
    if (plaintext.empty() || plaintext[0] != version) return false;
    uint64_t pos = 1;
    if (!ReadLengthPrefixed(plaintext, pos, out.signingSecretKey) ||
        out.signingSecretKey.size() != kMlDsa87SecretKeySize || !ReadLengthPrefixed(plaintext, pos, out.kemSecretKey) ||
        out.kemSecretKey.size() != kMlKem1024SecretKeySize) {
        return false;
    }
    if (version == 3) {
        uint64_t count = 0;
        // The count is bounded before resize, so a huge number cannot demand memory for records
        // that are not there.
        if (!ReadBigEndian64(plaintext, pos, count) || count > kWalletMaxHistoryRecords) return false;
        out.history.resize(count);
        for (auto& record : out.history) {
            if (!ReadRecord(plaintext, pos, record)) return false;
        }
    }
    // Leftover bytes are refused: the fields must fill the plaintext exactly.
    return pos == plaintext.size();
}
}  // namespace

bool ReadBigEndian64(ByteSpan buffer, uint64_t& pos, uint64_t& value) {
    if (pos > buffer.size() || buffer.size() - pos < 8) return false;
    uint64_t v = 0;
    // Each step shifts the earlier bytes up by eight bits: six zero bytes, then 01 and 02, give 1
    // * 256 + 2 = 258. On failure neither `pos` nor `value` changes.
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | buffer[pos + i];
    value = v;
    pos += 8;
    return true;
}

void AppendBigEndian64(Bytes& out, uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void AppendLengthPrefixed(Bytes& out, ByteSpan bytes) { AppendPrefixed(out, bytes); }

bool EncodeWalletFile(const WalletKeyView& keys, const WalletHistory& history, ByteSpan password, Bytes& out) {
    if (keys.signingPublicKey.empty() || keys.kemPublicKey.empty() || keys.signingSecretKey.empty() ||
        keys.kemSecretKey.empty() || password.empty() || history.size() > kWalletMaxHistoryRecords) {
        return false;
    }
    // The writer refuses what its own reader would refuse, direction and state included.
    for (const auto& record : history) {
        if (!RecordStorable(record)) return false;
    }
    uint8_t salt[kSaltBytes];
    uint8_t nonce[kAesGcmIvSize];
    // GCM must not repeat a nonce under one key. Both values are drawn anew for each image, so
    // saving twice with the same password also uses different keys.
    if (RAND_bytes(salt, sizeof(salt)) != 1 || RAND_bytes(nonce, sizeof(nonce)) != 1) return false;

    Bytes image(kWalletFileMagic, kWalletFileMagic + kMagicBytes);
    image.push_back(kWalletFileVersion);
    image.push_back(1);
    image.push_back(1);
    AppendLengthPrefixed(image, ByteSpan(salt, sizeof(salt)));
    AppendLengthPrefixed(image, ByteSpan(nonce, sizeof(nonce)));
    AppendLengthPrefixed(image, keys.signingPublicKey);
    AppendLengthPrefixed(image, keys.kemPublicKey);

    SecureBytes plaintext;
    // Reserves the exact final size, so the vector does not reallocate and move the secret keys
    // while they are appended. Two records, for example, account for 180 bytes.
    plaintext.reserve(1 + 8 + keys.signingSecretKey.size() + 8 + keys.kemSecretKey.size() + 8 +
                      history.size() * kWalletRecordBytes);
    plaintext.push_back(kWalletFileVersion);
    AppendPrefixed(plaintext, keys.signingSecretKey);
    AppendPrefixed(plaintext, keys.kemSecretKey);
    Bytes count;
    // This is a number of records, not of bytes: three records store 3, followed by 270 bytes.
    AppendBigEndian64(count, history.size());
    plaintext.insert(plaintext.end(), count.begin(), count.end());
    for (const auto& record : history) AppendRecord(plaintext, record);
    // GCM ciphertext is as long as its plaintext, so this is the parser's ciphertext limit applied
    // before sealing.
    if (plaintext.size() > kWalletMaxCiphertextBytes) return false;

    SecureBytes key;
    if (!DeriveFileKey(password, ByteSpan(salt, sizeof(salt)), key)) return false;
    Bytes ciphertext;
    Bytes tag;
    // At this moment the image ends with the KEM public key, and exactly these bytes are
    // authenticated. Ciphertext and tag have to be appended afterwards.
    const bool sealed = AesGcmEncrypt(key, ByteSpan(nonce, sizeof(nonce)), image, plaintext, ciphertext, tag);
    Wipe(key);
    if (!sealed) return false;
    AppendLengthPrefixed(image, ciphertext);
    AppendLengthPrefixed(image, tag);
    out = std::move(image);
    return true;
}

bool ParseWalletFileOuter(ByteSpan file, WalletFileOuter& outer) {
    if (file.size() < kMagicBytes || std::memcmp(file.data(), kWalletFileMagic, kMagicBytes) != 0) return false;
    // Version 2 is still read, but the writer produces version 3 only, so the next save upgrades
    // such a file.
    if (file.size() < kMagicBytes + 3 || file[9] != 1 || file[10] != 1 || (file[8] != 2 && file[8] != 3)) {
        return false;
    }
    WalletFileOuter parsed;
    parsed.version = file[8];
    // Reading starts at 11: the salt's length sits at 11, the 16 salt bytes at 19 and the nonce's
    // length at 35.
    uint64_t pos = kMagicBytes + 3;
    if (!ReadLengthPrefixed(file, pos, parsed.salt) || !ReadLengthPrefixed(file, pos, parsed.nonce) ||
        !ReadLengthPrefixed(file, pos, parsed.signingPublicKey) ||
        !ReadLengthPrefixed(file, pos, parsed.kemPublicKey)) {
        return false;
    }
    // Marks the end of the KEM public key, the point at which the writer sealed; decryption fails
    // if the two differ.
    parsed.associatedDataLength = pos;
    // The length is read separately so that its limit applies before the bytes are copied.
    uint64_t ciphertextLength = 0;
    if (!ReadBigEndian64(file, pos, ciphertextLength) || ciphertextLength > kWalletMaxCiphertextBytes ||
        !ReadFieldBytes(file, pos, ciphertextLength, parsed.ciphertext) || !ReadLengthPrefixed(file, pos, parsed.tag)) {
        return false;
    }
    if (pos != file.size() || parsed.salt.size() != kSaltBytes || parsed.nonce.size() != kAesGcmIvSize ||
        parsed.signingPublicKey.size() != kMlDsa87PublicKeySize ||
        parsed.kemPublicKey.size() != kMlKem1024PublicKeySize || parsed.tag.size() != kAesGcmTagSize) {
        return false;
    }
    outer = std::move(parsed);
    return true;
}

bool OpenWalletFile(ByteSpan file, ByteSpan password, WalletFileOuter& outer, WalletFileSecrets& secrets) {
    WalletFileOuter parsedOuter;
    if (password.empty() || !ParseWalletFileOuter(file, parsedOuter)) return false;
    SecureBytes key;
    if (!DeriveFileKey(password, parsedOuter.salt, key)) return false;
    SecureBytes plaintext;
    // The associated data is taken from the file as read, so a changed byte in the clear part
    // fails here like a wrong password.
    const bool opened = AesGcmDecrypt(key, parsedOuter.nonce, file.first(parsedOuter.associatedDataLength),
                                      parsedOuter.ciphertext, parsedOuter.tag, plaintext);
    // Wiped before the result is looked at, so success and failure both pass through it.
    Wipe(key);
    if (!opened) return false;
    WalletFileSecrets parsedSecrets;
    if (!ParsePlaintext(plaintext, parsedOuter.version, parsedSecrets) ||
        !KeysBelongTogether(parsedOuter, parsedSecrets)) {
        return false;
    }
    outer = std::move(parsedOuter);
    secrets = std::move(parsedSecrets);
    return true;
}

bool ReadWalletFileBytes(const std::string& path, Bytes& out) { return ReadWholeFile(path, kWalletMaxFileBytes, out); }

}  // namespace tovu
