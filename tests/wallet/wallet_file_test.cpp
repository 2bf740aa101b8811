/*
 * Checks the password-protected wallet file: its byte layout, the limits on what may be written or
 * read, and the move from version 2 to version 3. EncodeWalletFile makes normal images, while
 * Plaintext and SealImage build correctly encrypted ones with unusual contents, so that checks
 * behind the decryption can be reached. Reading has two stages: ParseWalletFileOuter handles the
 * clear fields without a password, and OpenWalletFile also decrypts, parses the plaintext and
 * matches the keys. The fixed offsets in these tests follow from the layout and must move with it.
 */
#include "wallet/wallet_file.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <functional>
#include <string>

#include "core/amount.h"
#include "core/ml_dsa87.h"
#include "tests/support/temp_dir.h"
#include "wallet/aes_gcm.h"
#include "wallet/encrypted_note.h"
#include "wallet/wallet.h"

namespace tovu {
namespace {

const ByteSpan kPassword = TextBytes("correct horse");

// Nine consecutive seeds cover the nine pairs of direction and state, each 1 to 3: seed 5 gives
// direction 3 and state 2. Amounts sit at the top of the range, and the height starts from a
// number whose eight bytes all differ, so a byte-order mistake shows.
WalletTransactionRecord Record(uint8_t seed) {
    WalletTransactionRecord r;
    r.txid.fill(seed);
    r.direction = static_cast<uint8_t>(1 + seed % 3);
    r.state = static_cast<uint8_t>(1 + (seed / 3) % 3);
    r.amount = MAX_MONEY - seed;
    r.fee = seed * 1000u;
    r.blockHash.fill(static_cast<uint8_t>(~seed));
    r.height = 0x0102030405060708ull + seed;
    return r;
}

// A file image around any plaintext, sealed exactly as the writer seals: for layouts the writer never produces.
Bytes SealImage(uint8_t version, ByteSpan signingPublicKey, ByteSpan kemPublicKey, ByteSpan plaintext) {
    const Bytes salt(16, 0x11);
    const Bytes nonce(12, 0x22);
    Bytes image(kWalletFileMagic, kWalletFileMagic + 8);
    image.push_back(version);
    image.push_back(1);
    image.push_back(1);
    AppendLengthPrefixed(image, salt);
    AppendLengthPrefixed(image, nonce);
    AppendLengthPrefixed(image, signingPublicKey);
    AppendLengthPrefixed(image, kemPublicKey);
    SecureBytes key(32);
    // These scrypt settings must equal the reader's, or no image built here would open. The main
    // table takes 128 * 32768 * 8 bytes, 32 MiB, which fits under the 128 MiB cap passed.
    EXPECT_EQ(EVP_PBE_scrypt(reinterpret_cast<const char*>(kPassword.data()), kPassword.size(), salt.data(),
                             salt.size(), 32768, 8, 1, 134217728, key.data(), key.size()),
              1);
    Bytes ciphertext, tag;
    // Everything appended so far goes in as additional authenticated data, which ties the header,
    // salt, nonce and public keys to the tag. The ciphertext and tag must therefore be appended
    // after this call.
    EXPECT_TRUE(AesGcmEncrypt(key, nonce, image, plaintext, ciphertext, tag));
    AppendLengthPrefixed(image, ciphertext);
    AppendLengthPrefixed(image, tag);
    return image;
}

class WalletFileTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        signing_ = new SigningKeyPair(MlDsa87GenerateKeyPair());
        kem_ = new KemKeyPair(MlKem1024KeyPair());
        otherKem_ = new KemKeyPair(MlKem1024KeyPair());
    }
    static void TearDownTestSuite() {
        delete signing_;
        delete kem_;
        delete otherKem_;
    }
    static WalletKeyView Keys() { return {signing_->publicKey, kem_->publicKey, signing_->secretKey, kem_->secretKey}; }
    static Bytes Encode(const WalletHistory& history = {}) {
        Bytes image;
        EXPECT_TRUE(EncodeWalletFile(Keys(), history, kPassword, image));
        return image;
    }
    // The plaintext the writer would seal, with the history block given raw.
    static Bytes Plaintext(uint8_t version, ByteSpan kemSecret, ByteSpan tail) {
        // Version byte, then both secret keys with 8-byte length prefixes, then the tail
        // unchanged. For version 3 the tail is an 8-byte record count followed by 90-byte records;
        // for version 2 it is empty.
        Bytes p{version};
        AppendLengthPrefixed(p, signing_->secretKey);
        AppendLengthPrefixed(p, kemSecret);
        p.insert(p.end(), tail.begin(), tail.end());
        return p;
    }
    static bool Opens(ByteSpan image, WalletFileSecrets* secrets = nullptr) {
        WalletFileOuter outer;
        WalletFileSecrets local;
        return OpenWalletFile(image, kPassword, outer, secrets ? *secrets : local);
    }
    static bool OuterPasses(ByteSpan image) {
        WalletFileOuter outer;
        return ParseWalletFileOuter(image, outer);
    }

    static SigningKeyPair* signing_;
    static KemKeyPair* kem_;
    static KemKeyPair* otherKem_;
};
SigningKeyPair* WalletFileTest::signing_ = nullptr;
KemKeyPair* WalletFileTest::kem_ = nullptr;
KemKeyPair* WalletFileTest::otherKem_ = nullptr;

TEST_F(WalletFileTest, FreshImageHasTheFixedLayoutAndOpens) {
    const Bytes image = Encode();
    // 4239 bytes come before the ciphertext: 8 magic, 3 single bytes, four prefixed fields of 16,
    // 12, 2592 and 1568 bytes, and the ciphertext's own prefix. Then come 8089 ciphertext bytes (1
    // version, 8 + 4896 and 8 + 3168 for the keys, 8 for the zero count) and 8 + 16 for the tag.
    ASSERT_EQ(image.size(), 12352u);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 8), "T7WLT001");
    EXPECT_EQ(image[8], 3);
    EXPECT_EQ(image[9], 1);
    EXPECT_EQ(image[10], 1);
    // Length prefixes are 8 bytes, most significant first.
    EXPECT_EQ(Bytes(image.begin() + 11, image.begin() + 19), (Bytes{0, 0, 0, 0, 0, 0, 0, 16}));

    WalletFileOuter outer;
    WalletFileSecrets secrets;
    ASSERT_TRUE(OpenWalletFile(image, kPassword, outer, secrets));
    EXPECT_EQ(outer.signingPublicKey, signing_->publicKey);
    EXPECT_EQ(outer.kemPublicKey, kem_->publicKey);
    EXPECT_EQ(secrets.signingSecretKey, signing_->secretKey);
    EXPECT_EQ(secrets.kemSecretKey, kem_->secretKey);
    EXPECT_TRUE(secrets.history.empty());
}

TEST_F(WalletFileTest, EveryImageHasFreshSaltAndNonceAndOpens) {
    const Bytes a = Encode(), b = Encode();
    // The salt is at 19 to 34 and the nonce at 43 to 54, each just after its prefix. AES-GCM must
    // not see one nonce twice under the same key, so a new image needs new values.
    EXPECT_NE(Bytes(a.begin() + 19, a.begin() + 35), Bytes(b.begin() + 19, b.begin() + 35));
    EXPECT_NE(Bytes(a.begin() + 43, a.begin() + 55), Bytes(b.begin() + 43, b.begin() + 55));
    EXPECT_TRUE(Opens(a));
    EXPECT_TRUE(Opens(b));
}

TEST_F(WalletFileTest, ThousandRecordsRoundTripAndOneMoreIsRefused) {
    WalletHistory history;
    // The cast makes seeds repeat every 256 records, so this also shows that duplicate txids are
    // written and read back.
    for (int i = 0; i < 1000; ++i) history.push_back(Record(static_cast<uint8_t>(i)));
    const Bytes image = Encode(history);
    // A record is 90 bytes: 32 txid, 1 direction, 1 state, 8 amount, 8 fee, 32 block hash and 8
    // height.
    EXPECT_EQ(image.size(), 12352u + 90u * 1000u);
    WalletFileSecrets secrets;
    ASSERT_TRUE(Opens(image, &secrets));
    EXPECT_EQ(secrets.history, history);

    history.push_back(Record(7));
    Bytes kept{1, 2, 3};
    EXPECT_FALSE(EncodeWalletFile(Keys(), history, kPassword, kept));
    EXPECT_EQ(kept, (Bytes{1, 2, 3}));
}

TEST_F(WalletFileTest, WriterRefusesWhatTheReaderWouldRefuse) {
    const std::vector<std::pair<const char*, std::function<void(WalletTransactionRecord&)>>> cases = {
        {"amount above the money supply", [](WalletTransactionRecord& r) { r.amount = MAX_MONEY + 1; }},
        {"fee above the money supply", [](WalletTransactionRecord& r) { r.fee = MAX_MONEY + 1; }},
        {"direction 0", [](WalletTransactionRecord& r) { r.direction = 0; }},
        {"state 4", [](WalletTransactionRecord& r) { r.state = 4; }},
    };
    for (const auto& [name, change] : cases) {
        // The bad value goes in the second record, so a check that stopped after the first would
        // let it through.
        WalletHistory history{Record(1), Record(2)};
        change(history[1]);
        Bytes out;
        EXPECT_FALSE(EncodeWalletFile(Keys(), history, kPassword, out)) << name;
        EXPECT_TRUE(out.empty()) << name;
    }
    Bytes out;
    EXPECT_FALSE(EncodeWalletFile(Keys(), {}, {}, out)) << "empty password";
    WalletKeyView noKey = Keys();
    noKey.kemSecretKey = {};
    EXPECT_FALSE(EncodeWalletFile(noKey, {}, kPassword, out)) << "empty key";
}

TEST_F(WalletFileTest, OuterLayerRefusalsApplyToBothReaders) {
    const Bytes image = Encode();
    // Offset 18 is the low byte of the salt's prefix, and 4231 + 7 the low byte of the
    // ciphertext's. Flipping the latter turns 8089 into 8088, so the tag's prefix is read one byte
    // too early and no longer says 16.
    const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> cases = {
        {"format version 1", [](Bytes& f) { f[8] = 1; }},
        {"format version 4", [](Bytes& f) { f[8] = 4; }},
        {"byte 9 not 1", [](Bytes& f) { f[9] = 0; }},
        {"byte 10 not 1", [](Bytes& f) { f[10] = 2; }},
        {"other magic", [](Bytes& f) { f[7] = '2'; }},
        {"one byte after the tag", [](Bytes& f) { f.push_back(0); }},
        {"tag one byte short", [](Bytes& f) { f.pop_back(); }},
        {"only the magic", [](Bytes& f) { f.resize(8); }},
        {"ten bytes", [](Bytes& f) { f.resize(10); }},
        {"salt length prefix changed", [](Bytes& f) { f[18] = 17; }},
        {"ciphertext length prefix changed", [](Bytes& f) { f[4231 + 7] ^= 1; }},
        {"empty", [](Bytes& f) { f.clear(); }},
    };
    for (const auto& [name, change] : cases) {
        Bytes bad = image;
        change(bad);
        EXPECT_FALSE(OuterPasses(bad)) << name;
        EXPECT_FALSE(Opens(bad)) << name;
    }
}

TEST_F(WalletFileTest, CiphertextLengthIsCappedBeforeItIsRead) {
    const Bytes fresh = Encode();
    for (const size_t length : {size_t{196608}, size_t{196609}}) {
        // Keeps the clear fields up to the ciphertext's prefix and adds complete but meaningless
        // fields after them. Both images are well framed, so the one byte above 196608 (192 KiB)
        // is what gets the second refused.
        Bytes image(fresh.begin(), fresh.begin() + 4231);
        AppendLengthPrefixed(image, Bytes(length, 0));
        AppendLengthPrefixed(image, Bytes(16, 0));
        EXPECT_EQ(OuterPasses(image), length == 196608) << length;
    }
}

TEST_F(WalletFileTest, ChangedClearBytesPassTheOuterLayerButNeverUnlock) {
    const Bytes image = Encode();
    // Salt, nonce, signing public key, KEM public key, ciphertext, tag.
    for (size_t at : {size_t{19}, size_t{43}, size_t{63}, size_t{2663}, size_t{4239}, image.size() - 1}) {
        Bytes bad = image;
        bad[at] ^= 0x40;
        EXPECT_TRUE(OuterPasses(bad)) << at;
        EXPECT_FALSE(Opens(bad)) << at;
    }
    WalletFileOuter outer;
    WalletFileSecrets secrets;
    EXPECT_FALSE(OpenWalletFile(image, TextBytes("correct horsf"), outer, secrets));
    EXPECT_TRUE(secrets.kemSecretKey.empty());
}

TEST_F(WalletFileTest, VersionTwoFileOpensWithEmptyHistory) {
    WalletFileSecrets secrets;
    // A leftover record: version 2 stores no history, so opening must empty the list and not
    // merely skip it.
    secrets.history.push_back(Record(5));
    const Bytes image = SealImage(2, signing_->publicKey, kem_->publicKey, Plaintext(2, kem_->secretKey, {}));
    ASSERT_TRUE(Opens(image, &secrets));
    EXPECT_TRUE(secrets.history.empty());
    // The plaintext's version must match the file's.
    EXPECT_FALSE(Opens(SealImage(3, signing_->publicKey, kem_->publicKey, Plaintext(2, kem_->secretKey, {}))));
}

TEST_F(WalletFileTest, VersionTwoWalletSavesAsVersionThree) {
    test::TempDir dir;
    const std::string path = dir.Sub("old.t7w");
    // This image is 12344 bytes, 8 less than the saved one below, because version 2 has no record
    // count.
    const Bytes image = SealImage(2, signing_->publicKey, kem_->publicKey, Plaintext(2, kem_->secretKey, {}));
    ASSERT_TRUE(Wallet::WriteFileBytes(path, image));
    Wallet wallet;
    ASSERT_TRUE(wallet.Open(path));
    ASSERT_TRUE(wallet.Unlock(kPassword));
    EXPECT_TRUE(wallet.History().empty());
    ASSERT_TRUE(wallet.Save(path, kPassword));
    Bytes saved;
    ASSERT_TRUE(Wallet::ReadFileBytes(path, saved));
    ASSERT_EQ(saved.size(), 12352u);
    EXPECT_EQ(saved[8], 3);
    EXPECT_TRUE(wallet.Unlock(kPassword));
}

TEST_F(WalletFileTest, PlaintextRefusals) {
    auto oneRecord = [](std::function<void(Bytes&)> change) {
        // A count of 1, then 90 zero bytes with direction and state raised to 1, their smallest
        // valid value. The change runs before the record joins the tail, so its offsets are
        // relative to the record.
        Bytes tail{0, 0, 0, 0, 0, 0, 0, 1};
        Bytes record(90, 0);
        record[32] = 1;
        record[33] = 1;
        change(record);
        tail.insert(tail.end(), record.begin(), record.end());
        return tail;
    };
    // The unchanged record has to open first; otherwise the refusals below could come from the way
    // the image is built and not from the altered part.
    const Bytes good = oneRecord([](Bytes&) {});
    ASSERT_TRUE(Opens(SealImage(3, signing_->publicKey, kem_->publicKey, Plaintext(3, kem_->secretKey, good))));

    Bytes trailing = good;
    trailing.push_back(0);
    Bytes amountOver = oneRecord([](Bytes& r) {
        uint64_t v = MAX_MONEY + 1;
        // Writes v most significant byte first into bytes 34 to 41, the amount field.
        for (int i = 7; i >= 0; --i, v >>= 8) r[34 + i] = static_cast<uint8_t>(v);
    });
    Bytes tooMany{0, 0, 0, 0, 0, 0, 0x03, 0xe9};  // 1001
    const std::vector<std::pair<const char*, Bytes>> tails = {
        {"one byte after the last record", trailing},
        {"direction 0", oneRecord([](Bytes& r) { r[32] = 0; })},
        {"direction 4", oneRecord([](Bytes& r) { r[32] = 4; })},
        {"state 0", oneRecord([](Bytes& r) { r[33] = 0; })},
        {"state 4", oneRecord([](Bytes& r) { r[33] = 4; })},
        {"amount 2100000000000001", amountOver},
        {"count above 1000", tooMany},
        {"record cut short", Bytes(good.begin(), good.end() - 1)},
        {"no count", {}},
    };
    for (const auto& [name, tail] : tails) {
        // The tag is valid for each of these images, so the refusal must come from parsing the
        // plaintext.
        EXPECT_FALSE(Opens(SealImage(3, signing_->publicKey, kem_->publicKey, Plaintext(3, kem_->secretKey, tail))))
            << name;
    }
}

TEST_F(WalletFileTest, SecretKeysThatDoNotMatchThePublicKeysFailTheKeyCheck) {
    const Bytes count(8, 0);
    // These images decrypt and parse. They fail because the secret keys are matched against the
    // clear public keys: here the KEM secret belongs to another pair, and below the signing public
    // key does.
    EXPECT_FALSE(Opens(SealImage(3, signing_->publicKey, kem_->publicKey, Plaintext(3, otherKem_->secretKey, count))));
    const SigningKeyPair other = MlDsa87GenerateKeyPair();
    EXPECT_FALSE(Opens(SealImage(3, other.publicKey, kem_->publicKey, Plaintext(3, kem_->secretKey, count))));
}

TEST(WalletFileBytesTest, ReadsWholeRegularFilesUpToTheLimit) {
    test::TempDir dir;
    auto write = [&](const std::string& name, size_t size) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read.
        std::ofstream(dir.Sub(name), std::ios::binary) << std::string(size, 'x');
        return dir.Sub(name);
    };
    Bytes out;
    EXPECT_TRUE(ReadWalletFileBytes(write("limit", 262144), out));
    EXPECT_EQ(out.size(), 262144u);
    // One byte over 262144 (256 KiB) is refused, and the buffer still full from the previous read
    // is emptied.
    EXPECT_FALSE(ReadWalletFileBytes(write("over", 262145), out));
    EXPECT_TRUE(out.empty());
    // An empty file reads successfully as no bytes; refusing it as a wallet is the parser's job.
    EXPECT_TRUE(ReadWalletFileBytes(write("empty", 0), out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(ReadWalletFileBytes(dir.Sub("missing"), out));
    EXPECT_FALSE(ReadWalletFileBytes(dir.Path().string(), out));
}

}  // namespace
}  // namespace tovu
