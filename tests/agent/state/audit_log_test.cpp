/*
 * Checks the audit log from the text of one line up to the file on disk. Loading parses the file
 * into a bounded ring and sets the next id from the largest one kept; appending adds an event,
 * drops one if the ring is full, and rewrites the whole file by way of a ".tmp" neighbour. A log
 * therefore has to be loaded before it is appended to if earlier events are to survive. An empty
 * path gives a ring without a file, which the eviction tests use for speed.
 */
#include "agent/state/audit_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;

// This is the text form of an all-zero Hash256, as written for events without a proposal.
const std::string kZeros(64, '0');

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream closes at the end of its statement, so the text is on file before the mode
// changes. The mode is set explicitly because the umask would otherwise decide it, and the log
// ignores a file with mode 0644.
void WriteText(const std::string& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// The id is read leniently: leading blanks, a plus sign and trailing letters pass, and -1 wraps to
// UINT64_MAX, while 2^64 is out of range and refused. The other fields are strict: an action of at
// most 128 characters, which may be empty, a flag of exactly 0 or 1, and 64 lowercase hex digits.
TEST(AuditLineTest, AcceptsAndRefusesFieldsAsTheFileHasAlwaysBeenRead) {
    const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    struct Case {
        std::string line;
        bool accepted;
        uint64_t id;
    } cases[] = {
        {"7|100|read|1|" + kZeros, true, 7},
        {"  +7|100|read|0|" + hex, true, 7},
        {"7abc|100|read|1|" + kZeros, true, 7},
        {"-1|100|read|1|" + kZeros, true, UINT64_MAX},
        {"18446744073709551615|1||1|" + kZeros, true, UINT64_MAX},
        {"18446744073709551616|1|read|1|" + kZeros, false, 0},
        {"|100|read|1|" + kZeros, false, 0},
        {"x|100|read|1|" + kZeros, false, 0},
        {"7|100|" + std::string(128, 'a') + "|1|" + kZeros, true, 7},
        {"7|100|" + std::string(129, 'a') + "|1|" + kZeros, false, 0},
        {"7|100|read|2|" + kZeros, false, 0},
        {"7|100|read|01|" + kZeros, false, 0},
        {"7|100|read||" + kZeros, false, 0},
        {"7|100|read|1|" + std::string(63, '0'), false, 0},
        {"7|100|read|1|" + std::string(65, '0'), false, 0},
        {"7|100|read|1|" + std::string(63, '0') + "A", false, 0},
        {"7|100|read|1|", false, 0},
        {"7|100|read|1", false, 0},
    };
    for (const auto& c : cases) {
        AuditEvent e;
        EXPECT_EQ(ParseAuditLine(c.line, e), c.accepted) << c.line;
        // The id is compared for accepted lines only; what a refused line leaves in the event is
        // not part of the contract.
        if (c.accepted) {
            EXPECT_EQ(e.id, c.id) << c.line;
        }
    }
}

TEST(AuditFileTest, MagicLineAndLineEnds) {
    const std::string body = "1|10|read|1|" + kZeros + "\n2|11|prepare|0|" + kZeros;  // last line without LF
    // The parser takes LF or CRLF and a last line without an ending, but the magic line must match
    // exactly, so one trailing space rejects the file. An empty result stands both for a rejected
    // file and for one without events.
    EXPECT_EQ(ParseAuditLog("T7AUDIT1\n" + body).size(), 2u);
    EXPECT_EQ(ParseAuditLog("T7AUDIT1\r\n1|10|read|1|" + kZeros + "\r\n2|11|prepare|0|" + kZeros + "\r\n").size(), 2u);
    EXPECT_TRUE(ParseAuditLog("T7AUDIT1 \n" + body).empty());
    EXPECT_TRUE(ParseAuditLog("T7AUDIT2\n" + body).empty());
    EXPECT_TRUE(ParseAuditLog("").empty());
    EXPECT_TRUE(ParseAuditLog("T7AUDIT1").empty());
}

// The count includes the magic line, so a file with n events gives n + 1.
size_t LineCount(const std::string& path) {
    const std::string text = ReadText(path);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

class AuditLogTest : public ::testing::Test {
  protected:
    void SetUp() override { ::chmod(dir_.Path().c_str(), 0700); }
    const test::TempDir& Dir() const { return dir_; }

    test::TempDir dir_;
    // Members are initialised in the order of declaration, so dir_ has to stay above path_, which
    // is built from it.
    std::string path_ = dir_.Sub("audit.log");
};

TEST_F(AuditLogTest, WritesTheRingAndReadsItBack) {
    Hash256 proposal{};
    proposal[0] = 0xab;
    {
        // The inner scope ends the first log before the file is read, so the second one can know
        // only what reached the disk.
        AuditLog log(path_);
        log.Load();
        log.Append("authentication", false, Hash256{}, 500);
        log.Append("prepared", true, proposal, 501);
    }
    EXPECT_EQ(ReadText(path_),
              "T7AUDIT1\n1|500|authentication|0|" + kZeros + "\n2|501|prepared|1|ab" + std::string(62, '0') + "\n");
    EXPECT_FALSE(fs::exists(path_ + ".tmp"));

    AuditLog again(path_);
    again.Load();
    ASSERT_EQ(again.Events().size(), 2u);
    EXPECT_EQ(again.Events()[1].proposalId, proposal);
    EXPECT_EQ(again.NextId(), 3u);
}

TEST_F(AuditLogTest, KeepsTheLastThousandAndContinuesAfterTheirLargestId) {
    std::string text = "T7AUDIT1\n";
    // The first 500 lines carry larger ids than any of the last 1000: they must not count once dropped.
    for (int i = 0; i < 1500; ++i) {
        const uint64_t id = i < 500 ? 1000000 + i : 10 + i;
        text += std::to_string(id) + "|1|read|1|" + kZeros + "\n";
    }
    WriteText(path_, text);
    AuditLog log(path_);
    log.Load();
    ASSERT_EQ(log.Events().size(), 1000u);
    EXPECT_EQ(log.Events().front().id, 510u);
    EXPECT_EQ(log.NextId(), 1510u);
}

TEST_F(AuditLogTest, AppendingPastTheCapacityDropsTheOldest) {
    // Each append flushes a whole rewrite to disk, so the ring is filled from a file and overflowed by one append.
    std::string text = "T7AUDIT1\n";
    for (int i = 1; i <= 1000; ++i) text += std::to_string(i) + "|1|read|1|" + kZeros + "\n";
    WriteText(path_, text);
    AuditLog log(path_);
    log.Load();
    log.Append("read", true, Hash256{}, 2);
    EXPECT_EQ(LineCount(path_), 1001u);
    const std::string after = ReadText(path_);
    // The line break before and the bar after limit the match to id 1, so ids such as 10 or 1001
    // do not trigger it.
    EXPECT_EQ(after.find("\n1|"), std::string::npos);
    EXPECT_EQ(after.rfind("T7AUDIT1\n2|1|read|1|", 0), 0u);
    EXPECT_NE(after.find("\n1001|2|read|1|"), std::string::npos);
    ASSERT_EQ(log.Newest(100).size(), 100u);
    // Newest returns its events oldest first: the last 100 of ids 2 to 1001 start at 902. Asking
    // for more than the ring holds returns the whole ring.
    EXPECT_EQ(log.Newest(100).front().id, 902u);
    EXPECT_EQ(log.Newest(5000).size(), 1000u);
}

// A window polls the agent every 3 seconds and each poll is a "read": over an hour that is 1200 reads, more than
// the ring holds. The authorisations, submissions and refusals of that hour must all survive them.
TEST(AuditRingTest, AnHourOfPollingKeepsEveryOtherEventOfThatHour) {
    AuditLog log("");  // the ring alone; the file always holds exactly the ring
    std::vector<std::string> others;
    for (uint64_t second = 0; second < 3600; second += 3) {
        log.Append("read", true, Hash256{}, second);
        // This adds 24 events to the 1200 reads, at seconds 0, 150 and so on up to 3450. With room
        // for 1000, the ring must drop 224 reads and keep 976.
        if (second % 150 == 0) {
            const char* action = second % 300 == 0 ? "authorization" : "capability-denied";
            log.Append(action, second % 300 == 0, Hash256{}, second);
            others.push_back(action + std::string("@") + std::to_string(second));
        }
    }
    const std::deque<AuditEvent>& ring = log.Events();
    ASSERT_EQ(ring.size(), kAuditRingCapacity);
    std::vector<std::string> kept;
    uint64_t reads = 0;
    for (const AuditEvent& e : ring) {
        if (e.action == "read") {
            ++reads;
        } else {
            kept.push_back(e.action + "@" + std::to_string(e.timestamp));
        }
    }
    EXPECT_EQ(kept, others);
    EXPECT_EQ(reads, kAuditRingCapacity - others.size());
    // The reads that stay are the newest ones, and the ring stays in the order of the events.
    EXPECT_EQ(ring.back().action, "read");
    EXPECT_EQ(ring.back().timestamp, 3597u);
    // Reads are removed from between other events, so the check on ascending ids shows that the
    // rest keep their places.
    EXPECT_TRUE(std::is_sorted(ring.begin(), ring.end(), [](const auto& a, const auto& b) { return a.id < b.id; }));
}

TEST(AuditRingTest, TheOldestReadLeavesFirstAndTheOldestEventOnceNoReadIsLeft) {
    AuditLog log("");
    log.Append("prepared", true, Hash256{}, 1);
    log.Append("read", true, Hash256{}, 2);
    // 998 authorisations bring the ring to exactly 1000. The submission then pushes out the read
    // with id 2, and the cancel, finding no read left, pushes out id 1.
    for (size_t i = 2; i < kAuditRingCapacity; ++i) log.Append("authorization", true, Hash256{}, 3);
    log.Append("submission", true, Hash256{}, 4);
    ASSERT_EQ(log.Events().size(), kAuditRingCapacity);
    EXPECT_EQ(log.Events()[0].id, 1u);  // the read, younger than it, left instead
    EXPECT_EQ(log.Events()[1].id, 3u);
    log.Append("cancel", true, Hash256{}, 5);
    EXPECT_EQ(log.Events().front().id, 3u);
    EXPECT_EQ(log.Events().back().action, "cancel");
}

TEST_F(AuditLogTest, UntrustedFileIsNeitherReadNorWritten) {
    const std::string original = "T7AUDIT1\n1|1|read|1|" + kZeros + "\n";
    WriteText(path_, original, 0644);
    AuditLog log(path_);
    log.Load();
    EXPECT_TRUE(log.Events().empty());
    // The refused file does not stop recording: the event enters the ring in memory while the disk
    // stays as it was.
    log.Append("read", true, Hash256{}, 2);
    EXPECT_EQ(ReadText(path_), original);
    EXPECT_EQ(log.Events().size(), 1u);

    const std::string link = Dir().Sub("linked.log");
    fs::create_symlink(path_, link);
    AuditLog linked(link);
    linked.Append("read", true, Hash256{}, 2);
    // Two checks are needed: a rewrite that renames over the path would replace the link, and one
    // that follows it would change the target.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadText(path_), original);
}

TEST_F(AuditLogTest, StaleTemporaryFileStopsRewritesUntilRemoved) {
    AuditLog log(path_);
    log.Append("read", true, Hash256{}, 1);
    WriteText(path_ + ".tmp", "left over");
    // An existing ".tmp" is not overwritten, so these two events reach only the ring and the file
    // keeps its magic line and first event.
    log.Append("read", true, Hash256{}, 2);
    log.Append("read", true, Hash256{}, 3);
    EXPECT_EQ(LineCount(path_), 2u);
    EXPECT_EQ(ReadText(path_ + ".tmp"), "left over");
    fs::remove(path_ + ".tmp");
    log.Append("read", true, Hash256{}, 4);
    // Each rewrite puts out the whole ring, so the first one to succeed also brings back the two
    // events missed: four events and the magic line.
    EXPECT_EQ(LineCount(path_), 5u);
}

}  // namespace
}  // namespace tovu
