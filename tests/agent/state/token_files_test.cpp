/*
 * Takes tokens through their files: a start creates a missing file or takes over an existing one,
 * and a rotation swaps the token in the file and in the store together. The fixture's helpers run
 * these steps over the entries of `kTokenFiles`, inside the test's own folder. The failure tests
 * compare file bytes and token counts from before and after, because a refused operation must
 * leave both as they were. The last test calls the file reader and writer directly, without a
 * store.
 */
#include "agent/state/token_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/agent/state/store_fixture.h"

namespace tovu::test {
namespace {

namespace fs = std::filesystem;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class TokenFileTest : public StoreTest {
  protected:
    std::string File(std::string_view name) const { return dir_.Sub(std::string(name)); }

    // Stops at the first file that fails; files handled before it keep their tokens registered.
    bool BootstrapAll() {
        for (const auto& entry : kTokenFiles) {
            if (!store_->BootstrapTokenFile(entry.capabilities, File(entry.fileName))) return false;
        }
        return true;
    }

    // A failed read is recorded as a test failure but does not end the test, so the caller goes on
    // with whatever text came back.
    std::string TokenIn(std::string_view name) const {
        std::string token;
        EXPECT_TRUE(ReadTokenFile(File(name), token));
        return token;
    }

    // The name is looked up first, so an unknown one returns false before the store is called. The
    // right to rotate comes from the token in the admin file, which must therefore have been
    // bootstrapped.
    bool Rotate(std::string_view name) {
        const auto entry = TokenFileForRotation(name);
        return entry && store_->RotateTokenFile(entry->capabilities, File(entry->fileName), File(kAdminTokenFileName));
    }
};

TEST_F(TokenFileTest, FirstStartCreatesTheFilesAndTheNextTakesThemOver) {
    ASSERT_TRUE(BootstrapAll());
    for (const auto& entry : kTokenFiles) {
        struct stat st {};
        ASSERT_EQ(::lstat(File(entry.fileName).c_str(), &st), 0);
        // 64 digits and one line feed.
        EXPECT_EQ(st.st_size, 65);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Newly created tokens are logged as issued, under "authentication"; tokens taken over from
    // files after the restart are logged as "bootstrap". The two counts tell the paths apart.
    EXPECT_EQ(Events("authentication", true), 5u);
    const std::string read = TokenIn("read.token");
    const std::string admin = TokenIn("admin.token");

    // Tokens must not outlive the store: if the new one still knew them, registering the same
    // texts from the files would be refused as duplicates.
    store_.reset();
    Open();
    ASSERT_TRUE(BootstrapAll());
    EXPECT_EQ(Events("bootstrap", true), 5u);
    EXPECT_EQ(TokenIn("read.token"), read);
    EXPECT_EQ(store_->CheckToken(read, kCapabilityRead), TokenCheckResult::Ok);
    EXPECT_EQ(store_->CheckToken(read, kCapabilityAdmin), TokenCheckResult::CapabilityDenied);
    EXPECT_EQ(store_->CheckToken(admin, kCapabilityAdmin), TokenCheckResult::Ok);
    EXPECT_EQ(store_->CheckToken(admin, kCapabilityRead), TokenCheckResult::Ok);
    EXPECT_EQ(store_->CheckToken(TokenIn("submit.token"), kCapabilitySubmit), TokenCheckResult::Ok);
}

TEST_F(TokenFileTest, MalformedOrUntrustedFileFailsTheStartAndIsLeftAlone) {
    const std::string digits(64, 'a');
    struct Case {
        const char* name;
        std::string content;
        mode_t mode;
    } cases[] = {
        {"crlf", digits + "\r\n", 0600},
        {"no line feed", digits, 0600},
        {"upper case", std::string(64, 'A') + "\n", 0600},
        {"short", digits.substr(1) + "\n", 0600},
        {"trailing", digits + "\n\n", 0600},
        {"group readable", digits + "\n", 0640},
    };
    // Each case departs from the accepted form in one respect, so a failure points to a single
    // rule.
    for (const auto& c : cases) {
        const std::string path = File("read.token");
        WriteAll(path, Text(c.content));
        ::chmod(path.c_str(), c.mode);
        EXPECT_FALSE(store_->BootstrapTokenFile(kCapabilityRead, path)) << c.name;
        EXPECT_EQ(ReadAll(path), Text(c.content)) << c.name;
        struct stat st {};
        ::lstat(path.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
    }
    // The link's target is a well-formed file with mode 0600, which leaves the link itself as the
    // only ground for refusal.
    WriteAll(File("real.token"), Text(digits + "\n"));
    // The last case left a file under this name, and a symlink cannot be created over an existing
    // one.
    fs::remove(File("read.token"));
    fs::create_symlink(File("real.token"), File("read.token"));
    EXPECT_FALSE(store_->BootstrapTokenFile(kCapabilityRead, File("read.token")));
    EXPECT_EQ(store_->TokenCount(), 0u);
}

TEST_F(TokenFileTest, TheSameTokenInTwoFilesFailsTheStart) {
    ASSERT_TRUE(store_->BootstrapTokenFile(kCapabilityRead, File("read.token")));
    // Copies all 65 bytes into a file with mode 0600, so format and permissions pass and only the
    // duplicate token can fail the call.
    WriteAll(File("prepare.token"), ReadAll(File("read.token")));
    EXPECT_FALSE(store_->BootstrapTokenFile(kCapabilityPrepare, File("prepare.token")));
}

TEST_F(TokenFileTest, RotationReplacesTheTokenAndRevokesTheOld) {
    ASSERT_TRUE(BootstrapAll());
    const std::string oldSubmit = TokenIn("submit.token");
    now_ += 1000;
    ASSERT_TRUE(Rotate("submit"));
    const std::string newSubmit = TokenIn("submit.token");
    EXPECT_NE(newSubmit, oldSubmit);
    EXPECT_EQ(store_->CheckToken(oldSubmit, kCapabilitySubmit), TokenCheckResult::Unauthorized);
    EXPECT_EQ(store_->CheckToken(newSubmit, kCapabilitySubmit), TokenCheckResult::Ok);
    // The replacement carries the capabilities of its file's entry and no others.
    EXPECT_EQ(store_->CheckToken(newSubmit, kCapabilityRead), TokenCheckResult::CapabilityDenied);
    EXPECT_FALSE(fs::exists(File("submit.token.rotate.tmp")));

    // The admin file authorises its own replacement.
    const std::string oldAdmin = TokenIn("admin.token");
    ASSERT_TRUE(Rotate("admin"));
    EXPECT_EQ(store_->CheckToken(oldAdmin, kCapabilityAdmin), TokenCheckResult::Unauthorized);
    EXPECT_EQ(store_->CheckToken(TokenIn("admin.token"), kCapabilityAdmin), TokenCheckResult::Ok);

    // A full day from the rotation, not from the start.
    now_ += 86399;
    // The clock is now 1000 + 86399 = 87399 seconds past the start. The rotated token ends at
    // 87400, while a token from the start can last to 86400 at most.
    EXPECT_EQ(store_->CheckToken(newSubmit, kCapabilitySubmit), TokenCheckResult::Ok);
    EXPECT_EQ(store_->CheckToken(TokenIn("read.token"), kCapabilityRead), TokenCheckResult::Unauthorized);
}

TEST_F(TokenFileTest, UnknownRotationNamesTouchNothing) {
    ASSERT_TRUE(BootstrapAll());
    const Bytes read = ReadAll(File("read.token"));
    const size_t tokens = store_->TokenCount();
    // Names must match exactly: a capital letter, a trailing space or the file name in place of
    // the rotation name is unknown.
    for (const char* name : {"Read", "wallet", "", "read.token", "admin "}) {
        EXPECT_FALSE(Rotate(name)) << name;
    }
    EXPECT_EQ(ReadAll(File("read.token")), read);
    EXPECT_EQ(store_->TokenCount(), tokens);
}

TEST_F(TokenFileTest, StaleTemporaryFileFailsTheRotationAndRevokesTheIssuedToken) {
    ASSERT_TRUE(BootstrapAll());
    const Bytes read = ReadAll(File("read.token"));
    // Token files are never written over, so a leftover temporary file blocks the rotation after
    // the new token has been issued.
    WriteAll(File("read.token.rotate.tmp"), Text("stale"));
    const size_t tokens = store_->TokenCount();
    EXPECT_FALSE(Rotate("read"));
    EXPECT_EQ(ReadAll(File("read.token")), read);
    EXPECT_EQ(ReadAll(File("read.token.rotate.tmp")), Text("stale"));
    // The count balances because the issued token was revoked again, which the single revoke event
    // confirms; the old token stays in use.
    EXPECT_EQ(store_->TokenCount(), tokens);
    EXPECT_EQ(Events("session-revoke", true), 1u);
}

TEST_F(TokenFileTest, FileChangedDuringTheRotationIsKeptAndTheIssuedTokenRevoked) {
    ASSERT_TRUE(BootstrapAll());
    // Well formed on purpose, so the rotation must fail because the content changed, not because
    // it cannot be read.
    const Bytes theirs = Text(std::string(64, 'f') + "\n");
    // The clock is read while the new token is issued, between the two reads of the file.
    onClock_ = [&] {
        // The clock may be read more than once; the comparison makes only the first call replace
        // the file.
        if (ReadAll(File("read.token")) != theirs) WriteAll(File("read.token"), theirs);
    };
    const size_t tokens = store_->TokenCount();
    EXPECT_FALSE(Rotate("read"));
    // The hook refers to the local `theirs`, which is gone before the fixture and its store are
    // destroyed.
    onClock_ = nullptr;
    EXPECT_EQ(ReadAll(File("read.token")), theirs);
    EXPECT_FALSE(fs::exists(File("read.token.rotate.tmp")));
    EXPECT_EQ(store_->TokenCount(), tokens);
}

TEST(TokenFileFormatTest, WritesExactlyTheDigitsAndALineFeedAndNeverOverwrites) {
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0700);
    const std::string path = dir.Sub("t.token");
    EXPECT_FALSE(WriteTokenFile(path, std::string(63, 'a')));
    // Succeeds only if the refused 63-digit write above created no file.
    ASSERT_TRUE(WriteTokenFile(path, std::string(64, 'b')));
    EXPECT_EQ(ReadAll(path), Text(std::string(64, 'b') + "\n"));
    EXPECT_FALSE(WriteTokenFile(path, std::string(64, 'c')));
    // Filled beforehand to show that a failed read clears the output instead of leaving an old
    // token in it.
    std::string token = "left over";
    EXPECT_FALSE(ReadTokenFile(dir.Sub("absent.token"), token));
    EXPECT_TRUE(token.empty());
}

}  // namespace
}  // namespace tovu::test
