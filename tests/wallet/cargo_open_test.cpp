/*
 * Takes cargo through its whole way on the receiving side: files are packed, sealed into a
 * transaction's cargo field, opened again with OpenCargo and, in the last test, written to disk.
 * The tests share one unlocked wallet and its directory, made once before the first test and read
 * but not changed by the tests. Each of the three results, Opened, NotOpened and NoCargo, is
 * checked together with what happens to the output list.
 */
#include "wallet/cargo_open.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/secure_bytes.h"
#include "tests/support/temp_dir.h"
#include "wallet/cargo_seal.h"
#include "wallet/cargo_unload.h"

namespace tovu {
namespace {

Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

// One unlocked wallet for the suite: creating it runs the password key derivation, the slow part.
class OpenCargoTest : public ::testing::Test {
  protected:
    // The directory comes first because the wallet's file is created inside it. A failed assertion
    // here ends the set-up early.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<test::TempDir>();
        wallet_ = std::make_unique<Wallet>();
        ASSERT_TRUE(wallet_->Create(dir_->Sub("my.t7w"), TextBytes("pass")));
    }
    // The reverse order of the set-up: the wallet goes before the directory that holds its file.
    static void TearDownTestSuite() {
        wallet_.reset();
        dir_.reset();
    }

    // Seals raw bytes without packing them, so a test can send a payload that PackCargo would not
    // produce. A failed seal is reported but does not stop the test.
    static Transaction Carrying(ByteSpan payload, ByteSpan recipient) {
        Transaction tx;
        std::string error;
        EXPECT_TRUE(EncryptCargo(payload, recipient, tx.cargo, error)) << error;
        return tx;
    }
    static Transaction CarryingFiles(const std::vector<CargoFile>& files) {
        CargoPayload payload;
        std::string error;
        EXPECT_TRUE(PackCargo(files, payload, error)) << error;
        return Carrying(payload, wallet_->KemPublicKey());
    }

    static std::unique_ptr<test::TempDir> dir_;
    static std::unique_ptr<Wallet> wallet_;
};
std::unique_ptr<test::TempDir> OpenCargoTest::dir_;
std::unique_ptr<Wallet> OpenCargoTest::wallet_;

// Outputs start with this entry, so an empty list afterwards proves that OpenCargo cleared it.
const std::vector<CargoFile> kStale = {{"stale", Bytes{1}}};

TEST_F(OpenCargoTest, OpensCargoSealedToThisWalletInPackedOrder) {
    const std::vector<CargoFile> files = {{"z.txt", B("zed")}, {"a.bin", Bytes{0, 0xff}}, {"empty", {}}};
    std::vector<CargoFile> out = kStale;
    EXPECT_EQ(OpenCargo(*wallet_, CarryingFiles(files), out), CargoOpenResult::Opened);
    EXPECT_EQ(out, files);

    // An empty payload opens to no files; raw bytes without the magic arrive as one file.
    out = kStale;
    EXPECT_EQ(OpenCargo(*wallet_, Carrying({}, wallet_->KemPublicKey()), out), CargoOpenResult::Opened);
    EXPECT_TRUE(out.empty());
    // This call reuses the list the previous one left empty; the exact comparison below still
    // catches a surplus entry.
    EXPECT_EQ(OpenCargo(*wallet_, Carrying(B("just bytes"), wallet_->KemPublicKey()), out), CargoOpenResult::Opened);
    EXPECT_EQ(out, (std::vector<CargoFile>{{"cargo.bin", B("just bytes")}}));
}

TEST_F(OpenCargoTest, ReportsCargoItCannotOpen) {
    const KemKeyPair other = MlKem1024KeyPair();
    // An empty key would make the sealing below fail, and the first refused transaction would then
    // carry no cargo at all.
    ASSERT_FALSE(other.publicKey.empty());
    const Transaction mine = CarryingFiles({{"a", B("x")}});

    std::vector<Transaction> refused;
    refused.push_back(Carrying(B("for someone else"), other.publicKey));
    // A pointer to member picks one field at a time, and each copy gets a single flipped bit in
    // that field. Indexing byte 0 of the ciphertext is valid because the packed payload holds 10
    // bytes: 5 of header, then 1 + 1 + 2 + 1 for the entry.
    for (Bytes EncryptedNote::*field :
         {&EncryptedNote::kemCiphertext, &EncryptedNote::nonce, &EncryptedNote::tag, &EncryptedNote::ciphertext}) {
        Transaction damaged = mine;
        (damaged.cargo.*field)[0] ^= 0x01;
        refused.push_back(damaged);
    }
    Transaction shortKem = mine;
    shortKem.cargo.kemCiphertext.pop_back();
    refused.push_back(shortKem);
    Transaction wrongFormat = mine;
    wrongFormat.cargo.format = kNoteFormatNone;
    refused.push_back(wrongFormat);

    // The index in a failure message names the case: 0 is sealed to another key, 1 to 4 are the
    // flipped fields in loop order, 5 is the short KEM ciphertext and 6 the wrong format.
    for (size_t i = 0; i < refused.size(); ++i) {
        std::vector<CargoFile> out = kStale;
        EXPECT_EQ(OpenCargo(*wallet_, refused[i], out), CargoOpenResult::NotOpened) << i;
        EXPECT_TRUE(out.empty()) << i;
    }
}

TEST_F(OpenCargoTest, NeedsAnUnlockedWalletOnlyWhenThereIsCargo) {
    // A second object on the same file: it stays locked while the suite's wallet remains unlocked.
    Wallet locked;
    ASSERT_TRUE(locked.Open(wallet_->Path()));
    ASSERT_TRUE(locked.IsLocked());
    const Transaction withCargo = CarryingFiles({{"a", B("x")}});
    Transaction without;
    // Only the KEM ciphertext decides: leftovers in the other fields are not cargo.
    without.cargo.ciphertext = Bytes(4, 1);

    for (const Wallet* wallet : {&locked, wallet_.get()}) {
        std::vector<CargoFile> out = kStale;
        EXPECT_EQ(OpenCargo(*wallet, without, out), CargoOpenResult::NoCargo);
        EXPECT_TRUE(out.empty());
    }
    std::vector<CargoFile> out = kStale;
    EXPECT_EQ(OpenCargo(locked, withCargo, out), CargoOpenResult::NotOpened);
    EXPECT_TRUE(out.empty());
    // A wallet that was never created or opened gives the same answer as a locked one.
    EXPECT_EQ(OpenCargo(Wallet{}, withCargo, out), CargoOpenResult::NotOpened);
}

TEST_F(OpenCargoTest, UnloadsForeignCargoIntoItsFolderOnly) {
    // A payload built by hand, as another client might send it, with names that try to leave the folder.
    const std::string payload = std::string("T7C1\x02", 5) + "\x0a../../evil" + std::string("\x02\x00", 2) + "hi" +
                                "\x03..." + std::string("\x01\x00", 2) + "!";
    // The two names come in as "../../evil" (length byte 0x0a, 10 characters) and "..." (length
    // byte 3), followed by contents of 2 and 1 bytes. Opening turns them into "evil" and
    // "cargo.bin".
    std::vector<CargoFile> files;
    ASSERT_EQ(OpenCargo(*wallet_, Carrying(B(payload), wallet_->KemPublicKey()), files), CargoOpenResult::Opened);

    test::TempDir target;
    // Two levels below the target on purpose: "../../evil", if followed from here, would land in
    // the target itself and show up in the recursive listing.
    const std::filesystem::path folder = target.Path() / "cargo" / "tx";
    uint64_t counter = 0;
    std::string error;
    ASSERT_TRUE(WriteCargoFiles(folder.string(), files, counter, error));
    EXPECT_EQ(counter, 2u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target.Path()))
        names.push_back(std::filesystem::relative(entry.path(), target.Path()).string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cargo", "cargo/tx", "cargo/tx/cargo.bin", "cargo/tx/evil"}));
    std::ifstream in(folder / "evil", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hi");
}

}  // namespace
}  // namespace tovu
