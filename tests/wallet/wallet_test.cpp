/*
 * Checks the life of a wallet file and of the object that holds it: creating, opening, unlocking,
 * locking, saving, backing up, changing the password and restoring. Each fixture test starts with
 * a newly created, unlocked wallet in its own directory, and often opens a second object on the
 * same file to see what really reached the disk. Object state, file bytes and the directory
 * listing are checked together, so that a failed call is shown to leave neither half-loaded keys
 * nor stray files.
 */
#include "wallet/wallet.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/dir_listing.h"
#include "tests/support/temp_dir.h"

namespace tovu {
namespace {

const ByteSpan kPassword = TextBytes("pass phrase");
// Same length as the right password and different only in the last letter, so a comparison of
// length or prefix alone would not pass these tests.
const ByteSpan kWrongPassword = TextBytes("pass phrasf");

// Lists the whole directory, so a temporary file left behind by a write makes the comparison fail.
std::vector<std::string> Names(const test::TempDir& dir) { return test::DirectoryNames(dir.Path()); }

Bytes FileBytes(const std::string& path) {
    Bytes out;
    EXPECT_TRUE(Wallet::ReadFileBytes(path, out));
    return out;
}

// A round trip that needs the secret key. Encrypting takes only the public key, so on a loaded but
// locked wallet it is the decryption that fails.
bool CanOpenNotes(const Wallet& wallet) {
    EncryptedNote note;
    Bytes plaintext;
    return EncryptNote(Bytes{1, 2, 3}, wallet.KemPublicKey(), note) && wallet.DecryptNote(note, plaintext) &&
           plaintext == Bytes{1, 2, 3};
}

// An empty object also reports itself as locked; IsLoaded is what separates it from a wallet that
// was opened but not unlocked.
void ExpectEmpty(const Wallet& wallet) {
    EXPECT_FALSE(wallet.IsLoaded());
    EXPECT_TRUE(wallet.IsLocked());
    EXPECT_TRUE(wallet.Path().empty());
    EXPECT_TRUE(wallet.SigningPublicKey().empty());
    EXPECT_TRUE(wallet.KemPublicKey().empty());
    EXPECT_TRUE(wallet.History().empty());
    EXPECT_EQ(wallet.Address(NetworkType::Mainnet), "");
    SigningKeyPair pair;
    EXPECT_FALSE(wallet.ExportSigningKeys(pair));
}

class WalletTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.Sub("my.t7w");
        // A fatal failure in SetUp keeps the test body from running on a wallet that does not
        // exist.
        ASSERT_TRUE(created_.Create(path_, kPassword));
    }
    test::TempDir dir_;
    std::string path_;
    Wallet created_;
};

TEST(WalletStateTest, NewObjectIsEmptyAndLocked) { ExpectEmpty(Wallet{}); }

TEST_F(WalletTest, CreateWritesAnOwnerOnlyFileAndLeavesTheWalletUnlocked) {
    EXPECT_TRUE(created_.IsLoaded());
    EXPECT_FALSE(created_.IsLocked());
    EXPECT_EQ(created_.Path(), path_);
    // 2592 bytes is the fixed length of an ML-DSA-87 public key.
    EXPECT_EQ(created_.SigningPublicKey().size(), 2592u);
    EXPECT_EQ(created_.KemPublicKey().size(), 1568u);
    EXPECT_EQ(created_.Address(NetworkType::Mainnet).rfind("t71", 0), 0u);
    EXPECT_TRUE(CanOpenNotes(created_));
    // A new wallet always gives a file of this exact length, so an unintended change of the file
    // layout is noticed here.
    EXPECT_EQ(FileBytes(path_).size(), 12352u);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"my.t7w"});
}

TEST_F(WalletTest, CreateRefusalsLeaveTheWalletEmptyAndTheDiskAsItWas) {
    const Bytes before = FileBytes(path_);
    Wallet wallet;
    // Loads a wallet first, so that the refused Create below is seen to drop what the object held
    // before.
    ASSERT_TRUE(wallet.Open(path_));
    EXPECT_FALSE(wallet.Create(dir_.Sub("other.t7w"), {}));
    ExpectEmpty(wallet);
    EXPECT_FALSE(wallet.Create("", kPassword));
    EXPECT_FALSE(wallet.Create(dir_.Sub("trailing\\"), kPassword));
    ExpectEmpty(wallet);
    // An existing wallet file is never replaced by new keys.
    EXPECT_FALSE(wallet.Create(path_, kPassword));
    ExpectEmpty(wallet);
    EXPECT_EQ(FileBytes(path_), before);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"my.t7w"});
}

TEST_F(WalletTest, CreateNeverReplacesAFileThatAppearsWhileTheNewKeysAreSealed) {
    const std::string path = dir_.Sub("raced.t7w");
    Wallet wallet;
    // Starts as true, so the false expected at the end can only have come from Create.
    bool created = true;
    std::thread creator([&] { created = wallet.Create(path, kPassword); });
    // Sealing the new keys costs a key derivation of far more than this; another program takes the name meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // O_EXCL makes this fail if Create has already put its file there. The race then did not
    // happen and the test is skipped.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // The thread must be joined before leaving, because destroying a joinable std::thread ends
        // the program.
        creator.join();
        GTEST_SKIP() << "the creation finished before the other file could be made";
    }
    ASSERT_EQ(::write(fd, "theirs", 6), 6);
    ::close(fd);
    // `created` and `wallet` belong to the other thread until this join; reading them earlier
    // would be a data race.
    creator.join();
    EXPECT_FALSE(created);
    ExpectEmpty(wallet);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs");
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"my.t7w", "raced.t7w"}));
}

TEST_F(WalletTest, OpenShowsPublicFactsAndUnlockNeedsTheRightPassword) {
    Wallet wallet;
    ASSERT_TRUE(wallet.Open(path_));
    EXPECT_TRUE(wallet.IsLoaded());
    EXPECT_TRUE(wallet.IsLocked());
    // Address and keys are readable without a password, so they must be stored outside the part
    // that the password protects.
    EXPECT_EQ(wallet.Address(NetworkType::Testnet), created_.Address(NetworkType::Testnet));
    EXPECT_EQ(wallet.KemPublicKey(), created_.KemPublicKey());
    EXPECT_FALSE(CanOpenNotes(wallet));

    EXPECT_FALSE(wallet.Unlock(kWrongPassword));
    EXPECT_FALSE(wallet.Unlock({}));
    EXPECT_TRUE(wallet.IsLocked());
    ASSERT_TRUE(wallet.Unlock(kPassword));
    EXPECT_FALSE(wallet.IsLocked());
    SigningKeyPair mine, theirs;
    ASSERT_TRUE(wallet.ExportSigningKeys(mine));
    ASSERT_TRUE(created_.ExportSigningKeys(theirs));
    // Equal secret keys show that the file gives back the very keys that Create made, not merely a
    // usable pair.
    EXPECT_EQ(mine.secretKey, theirs.secretKey);
    EXPECT_TRUE(CanOpenNotes(wallet));

    // A wrong password on an unlocked wallet changes nothing.
    EXPECT_FALSE(wallet.Unlock(kWrongPassword));
    EXPECT_FALSE(wallet.IsLocked());
    EXPECT_TRUE(CanOpenNotes(wallet));
}

TEST_F(WalletTest, LockKeepsPublicFactsAndStopsSecretWork) {
    const std::string address = created_.Address(NetworkType::Mainnet);
    created_.Lock();
    EXPECT_TRUE(created_.IsLoaded());
    EXPECT_TRUE(created_.IsLocked());
    EXPECT_EQ(created_.Address(NetworkType::Mainnet), address);
    EXPECT_TRUE(created_.History().empty());
    EXPECT_FALSE(CanOpenNotes(created_));
    TypedSignature signature;
    EXPECT_FALSE(created_.Sign(Bytes{1}, signature));
    // The right password is not enough to save: the object must hold its secrets, and a locked one
    // has none to write.
    EXPECT_FALSE(created_.Save(path_, kPassword));
    ASSERT_TRUE(created_.Unlock(kPassword));
    ASSERT_TRUE(created_.Sign(Bytes{1}, signature));
    EXPECT_TRUE(MlDsa87Verify(Bytes{1}, signature, created_.SigningPublicKey()));
}

TEST_F(WalletTest, FailedOpenEmptiesAnUnlockedWallet) {
    // A failed Open does not fall back to the wallet that was loaded before; its keys are gone
    // from the object.
    EXPECT_FALSE(created_.Open(dir_.Sub("missing.t7w")));
    ExpectEmpty(created_);
    // The temporary stream closes at the end of this statement, so the text is on disk before Open
    // reads it.
    std::ofstream(dir_.Sub("junk.t7w"), std::ios::binary) << "T7WLT001 but nothing else";
    EXPECT_FALSE(created_.Open(dir_.Sub("junk.t7w")));
    ExpectEmpty(created_);
}

TEST_F(WalletTest, CloseAndMoveLeaveAnEmptyObject) {
    Wallet moved(std::move(created_));
    // The standard usually leaves a moved-from object unspecified, but here it must be empty, with
    // no copy of the secrets left in it.
    ExpectEmpty(created_);
    EXPECT_TRUE(CanOpenNotes(moved));
    moved.Close();
    ExpectEmpty(moved);
}

TEST_F(WalletTest, SaveRefusesPathsThatNameNoPlainFileBeforeWriting) {
    std::filesystem::create_directory(dir_.Sub("folder"));
    const std::vector<std::string> before = Names(dir_);
    for (const std::string& path : {dir_.Sub("a:b.t7w"), dir_.Sub("."), dir_.Sub("folder"), dir_.Sub("folder/"),
                                    dir_.Sub("x\\"), dir_.Sub("folder/..")}) {
        EXPECT_FALSE(created_.Save(path, kPassword)) << path;
    }
    EXPECT_EQ(Names(dir_), before);
    // The listing above does not look inside the folder, so a file written there needs its own
    // check.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.Sub("folder")));
}

TEST_F(WalletTest, SaveReplacesTheFileWithAFreshImage) {
    const Bytes before = FileBytes(path_);
    // No old password is asked for: an unlocked object can write its keys under a new one, and the
    // old one then stops working for the file.
    ASSERT_TRUE(created_.Save(path_, TextBytes("another")));
    EXPECT_NE(FileBytes(path_), before);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"my.t7w"});
    Wallet wallet;
    ASSERT_TRUE(wallet.Open(path_));
    EXPECT_FALSE(wallet.Unlock(kPassword));
    EXPECT_TRUE(wallet.Unlock(TextBytes("another")));
}

TEST_F(WalletTest, BackupCopiesTheFileButNeverOntoItsOwnPathText) {
    const Bytes before = FileBytes(path_);
    EXPECT_FALSE(created_.BackupTo(path_));
    EXPECT_FALSE(created_.BackupTo(""));
    ASSERT_TRUE(created_.BackupTo(dir_.Sub("copy.t7w")));
    // A backup is a plain copy of the file bytes and is not sealed again, so the same password
    // opens it.
    EXPECT_EQ(FileBytes(dir_.Sub("copy.t7w")), before);
    // Another spelling of the same file goes through the temporary file and leaves the same bytes.
    ASSERT_TRUE(created_.BackupTo(dir_.Path().string() + "/./my.t7w"));
    EXPECT_EQ(FileBytes(path_), before);
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"copy.t7w", "my.t7w"}));
    ExpectEmpty(Wallet{});
    EXPECT_FALSE(Wallet{}.BackupTo(dir_.Sub("none.t7w")));
}

TEST_F(WalletTest, ChangePasswordNeedsTheOldOne) {
    EXPECT_FALSE(created_.ChangePassword(kWrongPassword, TextBytes("new one")));
    EXPECT_FALSE(created_.ChangePassword(kPassword, {}));
    // Still succeeds with the old password, which shows that the two refused attempts did not
    // change it.
    ASSERT_TRUE(created_.ChangePassword(kPassword, TextBytes("new one")));
    Wallet wallet;
    ASSERT_TRUE(wallet.Open(path_));
    EXPECT_FALSE(wallet.Unlock(kPassword));
    EXPECT_TRUE(wallet.Unlock(TextBytes("new one")));
}

TEST_F(WalletTest, RestoreTakesAnotherWalletsFileAndKeys) {
    Wallet other;
    ASSERT_TRUE(other.Create(dir_.Sub("other.t7w"), kPassword));
    // Unlike a failed Open, a failed restore leaves the current wallet loaded and unlocked.
    EXPECT_FALSE(created_.RestoreFrom(dir_.Sub("other.t7w"), kWrongPassword));
    EXPECT_FALSE(created_.IsLocked());
    ASSERT_TRUE(created_.RestoreFrom(dir_.Sub("other.t7w"), kPassword));
    // The object keeps its own path: the other wallet's content replaces this file, and the source
    // stays a separate file.
    EXPECT_EQ(created_.Path(), path_);
    EXPECT_FALSE(created_.IsLocked());
    EXPECT_EQ(created_.Address(NetworkType::Mainnet), other.Address(NetworkType::Mainnet));
    EXPECT_EQ(FileBytes(path_), FileBytes(dir_.Sub("other.t7w")));
}

}  // namespace
}  // namespace tovu
