/*
 * Checks how free memory, cgroup limits, mapped addresses and huge page use are read from the text
 * the Linux kernel offers, then the calls that change the pages of real mappings. The parsers get
 * fixed text, so their results do not depend on the machine; the huge page test first asks what
 * the system allows. An AddressRange includes its begin and excludes its end, and it is what the
 * map parser, the snapshot comparison and the page calls have in common.
 */
#include "core/platform/memory_status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/huge_pages.h"
#include "tests/support/temp_dir.h"

namespace tovu {
namespace {

// 2621440 kB times 1024 gives 2684354560 bytes. A tab separates as well as blanks do, and the last
// line needs no newline.
TEST(MemoryStatus, ReadsMemAvailableInBytes) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t bytes;
    } cases[] = {
        {"MemTotal:       32768000 kB\nMemFree:         1000 kB\nMemAvailable:    2621440 kB\nBuffers: 1 kB\n", true,
         2684354560},
        {"MemAvailable: 0 kB", true, 0},
        {"MemAvailable:\t17 kB\n", true, 17408},
        {"MemTotal: 5 kB\nMemFree: 4 kB\n", false, 0},  // kernels before MemAvailable
        {"XMemAvailable: 5 kB\n", false, 0},            // only a line that starts with the key counts
        {"MemAvailable: kB\n", false, 0},               // no number
        {"MemAvailable: 12 MB\n", false, 0},            // unknown unit
        {"MemAvailable: 12x kB\n", false, 0},
        {"MemAvailable: 18014398509481984 kB\n", false, 0},  // bytes beyond 64 bits
        {"MemAvailable: 99999999999999999999 kB\n", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t bytes = 0;
        EXPECT_EQ(ParseMemAvailable(c.text, bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

TEST(MemoryStatus, ThisMachineReportsFreeMemory) {
    uint64_t bytes = 0;
    ASSERT_TRUE(QueryFreePhysicalMemory(bytes));
    EXPECT_GT(bytes, 0u);
}

TEST(MemoryStatus, CgroupLimitsBoundTheFreeMemoryAtEveryLevelTheMountShows) {
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    const test::TempDir dir;
    // Unified hierarchy: a limit on /a, none of its own on /a/b, none at the root.
    dir.Write("unified/cgroup.controllers", "memory pids\n");
    dir.Write("unified/a/memory.max", "3221225472\n");
    dir.Write("unified/a/memory.current", "1073741824\n");
    // Only inactive_file is taken off the usage. Counting active_file too would shift the result
    // by one byte.
    dir.Write("unified/a/memory.stat", "anon 536870912\nactive_file 1\ninactive_file 536870912\n");
    // "max" is no limit, so a process in /a/b is bound by the figures of /a, and the usage at this
    // level does not matter.
    dir.Write("unified/a/b/memory.max", "max\n");
    dir.Write("unified/a/b/memory.current", "858993459\n");
    // Version 1 memory hierarchy: 2 GiB on /docker/x, the kernel's "unlimited" above it, some cache to reclaim.
    dir.Write("v1/memory.limit_in_bytes", "9223372036854771712\n");
    dir.Write("v1/memory.usage_in_bytes", "14000000000\n");
    dir.Write("v1/docker/memory.limit_in_bytes", "9223372036854771712\n");
    dir.Write("v1/docker/memory.usage_in_bytes", "1610612736\n");
    dir.Write("v1/docker/x/memory.limit_in_bytes", "2147483648\n");
    dir.Write("v1/docker/x/memory.usage_in_bytes", "1610612736\n");
    // The total_ figure, which includes child cgroups, is the one that counts: 2048 MiB less 1536
    // MiB plus 256 MiB is 768 MiB.
    dir.Write("v1/docker/x/memory.stat", "cache 1\ninactive_file 1\ntotal_inactive_file 268435456\n");
    // A mount that shows only the process's own cgroup, at a path with a blank; over its limit.
    dir.Write("own mount/memory.limit_in_bytes", "1073741824\n");
    // 4096 bytes over the limit: the headroom must stop at 0 and not wrap around. The blank before
    // the newline must not spoil the number.
    dir.Write("own mount/memory.usage_in_bytes", "1073745920 \n");
    // Unreadable figures count as no limit.
    dir.Write("bad/memory.max", "3G\n");
    dir.Write("bad/memory.current", "1\n");

    // In a mountinfo line the fourth field is the part of the hierarchy the mount shows and the
    // fifth is where it is mounted. The file system type follows the lone dash, which has to be
    // searched for because optional fields such as shared:5 may come before it.
    const std::string unified = "31 25 0:26 / " + dir.Sub("unified") + " rw,nosuid - cgroup2 cgroup2 rw\n";
    const std::string v1 = "40 36 0:36 / " + dir.Sub("v1") + " rw,relatime shared:5 - cgroup cgroup rw,memory\n";
    // The same directory as v1 but without the memory option, so only the options can tell that it
    // must be passed over.
    const std::string cpuOnly = "37 36 0:33 / " + dir.Sub("v1") + " rw,relatime - cgroup cgroup rw,cpu,cpuacct\n";
    // The kernel writes a blank in a path as \040, which has to be decoded to find the directory.
    // As the mount shows /docker/x, that cgroup's files lie at the mount point itself, and
    // /elsewhere cannot be seen through it.
    const std::string own = "41 36 0:37 /docker/x " + dir.Sub("own\\040mount") + " rw - cgroup cgroup rw,memory\n";
    const std::string bad = "31 25 0:26 / " + dir.Sub("bad") + " rw - cgroup2 cgroup2 rw\n";
    const std::string other = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
    struct Case {
        const char* name;
        // A line "0::path" names the place in the unified hierarchy; other lines hold a number,
        // the controllers and the path in a version 1 hierarchy.
        std::string cgroup;
        std::string mountinfo;
        bool found;
        uint64_t bytes;
    } cases[] = {
        // 3 GiB less 1 GiB used of which 512 MiB is cache to reclaim.
        {"unified, limit above", "0::/a/b\n", other + unified, true, 2560 * kMiB},
        {"unified, at the limited level", "0::/a\n", unified, true, 2560 * kMiB},
        {"unified, no limit", "0::/\n", unified, false, 0},
        // 2 GiB less 1.5 GiB used of which 256 MiB is cache.
        {"version 1", "5:cpu,cpuacct:/\n4:memory:/docker/x\n", cpuOnly + v1, true, 768 * kMiB},
        {"both, the least", "4:memory:/docker/x\n0::/a/b\n", unified + v1, true, 768 * kMiB},
        {"version 1, no limit", "4:memory:/\n", v1, true, 9223372036854771712ull - 14000000000ull},
        {"a mount of the own cgroup, over the limit", "4:memory:/docker/x\n", own, true, 0},
        {"cgroup outside the mount", "4:memory:/elsewhere\n", own, false, 0},
        {"memory not mounted", "4:memory:/docker/x\n", cpuOnly + other, false, 0},
        {"no memory hierarchy", "5:cpu,cpuacct:/docker/x\n", v1, false, 0},
        {"unreadable figures", "0::/\n", bad, false, 0},
        {"no cgroups", "", "", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t bytes = 0;
        EXPECT_EQ(CgroupMemoryHeadroom(c.cgroup, c.mountinfo, bytes), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(bytes, c.bytes) << c.name;
        }
    }
}

TEST(MemoryStatus, FindsWhatWasMappedBetweenTwoSnapshots) {
    // The line that does not parse and the one whose end lies below its start are dropped; the
    // rest keep their order.
    EXPECT_EQ(
        ParseMappedRanges("55c917193000-55c917195000 r--p 00000000 fe:00 10953202      /tmp/probe\n"
                          "not a mapping\n"
                          "7f27c033d000-7f27d033e000 rw-p 00000000 00:00 0 \n"
                          "7ffd02e02000-7ffd02de1000 rw-p 00000000 00:00 0          [backwards]\n"
                          "7ffd02de1000-7ffd02e02000 rw-p 00000000 00:00 0          [stack]"),
        (std::vector<AddressRange>{
            {0x55c917193000, 0x55c917195000}, {0x7f27c033d000, 0x7f27d033e000}, {0x7ffd02de1000, 0x7ffd02e02000}}));

    // The kernel may merge a new mapping into its neighbours, so comparing whole entries would
    // report too much. The old ranges are subtracted from the new ones instead: 0x1000-0x3000 less
    // 0x1000-0x2000 leaves 0x2000-0x3000, and one range over all three leaves the four pieces
    // around them.
    const std::vector<AddressRange> before = {{0x1000, 0x2000}, {0x5000, 0x6000}, {0x9000, 0xa000}};
    struct Case {
        const char* what;
        std::vector<AddressRange> after;
        std::vector<AddressRange> fresh;
    } cases[] = {
        {"nothing changed", before, {}},
        {"a mapping of its own",
         {{0x1000, 0x2000}, {0x3000, 0x4000}, {0x5000, 0x6000}, {0x9000, 0xa000}},
         {{0x3000, 0x4000}}},
        {"merged into the mapping below", {{0x1000, 0x3000}, {0x5000, 0x6000}, {0x9000, 0xa000}}, {{0x2000, 0x3000}}},
        {"merged with both neighbours", {{0x1000, 0x6000}, {0x9000, 0xa000}}, {{0x2000, 0x5000}}},
        {"merged into the mapping above", {{0x1000, 0x2000}, {0x4000, 0x6000}, {0x9000, 0xa000}}, {{0x4000, 0x5000}}},
        {"one over three", {{0x0, 0xb000}}, {{0x0, 0x1000}, {0x2000, 0x5000}, {0x6000, 0x9000}, {0xa000, 0xb000}}},
        {"one unmapped, nothing new", {{0x1000, 0x2000}, {0x9000, 0xa000}}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(RangesMappedSince(before, c.after), c.fresh) << c.what;
}

TEST(MemoryStatus, ReadsTheHugePagesOfTheMappingsARangeOverlaps) {
    // The first two mappings touch at 0x7f0000400000, and nothing is mapped between 0x7f0000500000
    // and 0x7f0000600000.
    const std::string smaps =
        "7f0000000000-7f0000400000 rw-p 00000000 00:00 0 \n"
        "Size:               4096 kB\n"
        "AnonHugePages:      2048 kB\n"
        "THPeligible:    1\n"
        "VmFlags: rd wr mr mw me ac hg \n"
        "7f0000400000-7f0000500000 r-xp 00000000 00:00 0 \n"
        "AnonHugePages:         0 kB\n"
        "THPeligible:    0\n"
        "7f0000600000-7f0000a00000 rw-p 00000000 00:00 0 \n"
        "AnonHugePages:      4096 kB\n"
        "THPeligible:    1\n";
    // A mapping counts in full as soon as the range overlaps it: 4 KiB inside the first report all
    // of its 2048 kB. The figures add up, 2048 + 0 + 4096 = 6144 kB for all three, and one
    // eligible mapping makes the answer eligible. Touching at an end is no overlap.
    struct Case {
        const char* what;
        AddressRange range;
        uint64_t hugeBytes;
        bool eligible;
    } cases[] = {
        {"inside the first", {0x7f0000001000, 0x7f0000002000}, 2048 * 1024, true},
        {"over the first two", {0x7f0000300000, 0x7f0000480000}, 2048 * 1024, true},
        {"the second alone, which starts where the first ends", {0x7f0000400000, 0x7f0000500000}, 0, false},
        {"the gap", {0x7f0000500000, 0x7f0000600000}, 0, false},
        {"all three", {0x7f0000000000, 0x7f0000a00000}, 6144 * 1024, true},
        {"empty", {}, 0, false},
    };
    for (const Case& c : cases) {
        const HugePageUse use = ParseHugePageUse(smaps, c.range);
        EXPECT_EQ(use.hugeBytes, c.hugeBytes) << c.what;
        EXPECT_EQ(use.eligible, c.eligible) << c.what;
    }
}

// Fresh anonymous memory, unmapped at the end.
class Mapping {
  public:
    explicit Mapping(size_t bytes) : bytes_(bytes) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // A constructor cannot use ASSERT_NE, which returns from its function. A failed mapping
        // leaves begin_ null instead, and the test has to ask Ok() before it calls Touch().
        EXPECT_NE(p, MAP_FAILED);
        if (p != MAP_FAILED) begin_ = static_cast<char*>(p);
    }
    ~Mapping() {
        if (begin_ != nullptr) munmap(begin_, bytes_);
    }
    // A copy would unmap the same memory a second time.
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    // Bytes [from, to) of the mapping.
    AddressRange Range(size_t from, size_t to) const {
        // Worked out on integers and not rounded, so a range may begin in the middle of a page.
        const auto at = reinterpret_cast<uintptr_t>(begin_);
        return {at + from, at + to};
    }
    // Anonymous memory gets its pages at the first write; before that there are no huge pages to
    // count.
    void Touch() { std::memset(begin_, 1, bytes_); }
    bool Ok() const { return begin_ != nullptr; }

  private:
    size_t bytes_;
    char* begin_ = nullptr;
};

TEST(MemoryStatus, AdvisedMemoryTakesHugePagesAndTheRestKeepsNormalOnes) {
    // Each half holds at least one whole 2 MiB huge page, wherever the mapping starts.
    constexpr size_t kBytes = size_t{8} << 20;
    Mapping memory(kBytes);
    ASSERT_TRUE(memory.Ok());
    // The advice has to come before the first write, when the kernel picks the page size. madvise
    // itself refuses an address that is not on a page boundary, so the function must adjust the
    // odd start.
    ASSERT_TRUE(AdviseHugePages(memory.Range(1, kBytes / 2))) << "a range need not start on a page";
    memory.Touch();
    // Advice on one half splits the mapping in the kernel's list, which is why the two halves can
    // report different figures.
    const HugePageUse advised = HugePageUseOf(memory.Range(0, kBytes / 2));
    const HugePageUse plain = HugePageUseOf(memory.Range(kBytes / 2, kBytes));
    if (test::AdvisedMemoryMayGetHugePages()) {
        EXPECT_TRUE(advised.eligible);
        EXPECT_GT(advised.hugeBytes, 0u);
    } else {
        EXPECT_EQ(advised.hugeBytes, 0u);
    }
    // In the "always" mode memory without advice may get huge pages too, so the plain half proves
    // nothing there.
    if (test::TransparentHugePageMode() != "always") {
        EXPECT_FALSE(plain.eligible);
        EXPECT_EQ(plain.hugeBytes, 0u);
    }
}

// The resident size in KiB of this process's mapping that starts at `begin`, from /proc/self/smaps.
long MappingRssKib(uintptr_t begin) {
    std::ifstream in("/proc/self/smaps");
    char start[32];
    // The dash belongs to the search text, so an address that merely begins with the same digits
    // does not match.
    std::snprintf(start, sizeof(start), "%lx-", static_cast<unsigned long>(begin));
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(start, 0) == 0) {
            // The figures of a mapping follow its address line, so the next Rss line is the right
            // one.
            found = true;
        } else if (found && line.rfind("Rss:", 0) == 0) {
            return std::stol(line.substr(4));
        }
    }
    // Not 0, so that a mapping that was not found cannot pass for one without resident pages.
    return -1;
}

TEST(MemoryStatus, ReleasedFilePagesLeaveTheProcessAndReadTheSameAgain) {
    constexpr size_t kBytes = size_t{1} << 20;
    test::TempDir dir;
    const std::string path = dir.Sub("mapped");
    std::string content(kBytes, '\0');
    // i * 7 repeats every 256 bytes and would make all pages equal. Adding the page number, 0 to
    // 255 in 1 MiB, gives each page its own content, so a page read back from the wrong place is
    // noticed.
    for (size_t i = 0; i < kBytes; ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
    std::ofstream(path, std::ios::binary) << content;
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The mapping keeps its own hold on the file, so the descriptor can be closed at once.
    void* p = mmap(nullptr, kBytes, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(p, MAP_FAILED);
    const auto begin = reinterpret_cast<uintptr_t>(p);
    // The comparison also reads every page in, which is what makes the resident size below greater
    // than 0.
    ASSERT_EQ(std::memcmp(p, content.data(), kBytes), 0);
    EXPECT_GT(MappingRssKib(begin), 0);

    EXPECT_TRUE(ReleaseFilePages(AddressRange{begin, begin + kBytes}));
    // Must be measured before the next comparison, which brings the pages back from the file.
    EXPECT_EQ(MappingRssKib(begin), 0);
    EXPECT_EQ(std::memcmp(p, content.data(), kBytes), 0);
    EXPECT_FALSE(ReleaseFilePages({}));
    munmap(p, kBytes);
}

TEST(MemoryStatus, RefusedAdviceLeavesNormalPages) {
    AddressRange unmapped;
    {
        Mapping gone(size_t{4} << 20);
        ASSERT_TRUE(gone.Ok());
        // Only the numbers outlive the block; the destructor has unmapped the memory behind them.
        unmapped = gone.Range(0, size_t{4} << 20);
    }
    EXPECT_FALSE(AdviseHugePages(unmapped));
    EXPECT_FALSE(AdviseHugePages({}));

    // Switched off for the process, the kernel takes the advice and gives normal pages all the same.
    const test::HugePagesRefused refused;
    constexpr size_t kBytes = size_t{8} << 20;
    Mapping memory(kBytes);
    ASSERT_TRUE(memory.Ok());
    // The result is left unchecked: what counts here is the kind of pages that come, not whether
    // the advice was taken.
    AdviseHugePages(memory.Range(0, kBytes));
    memory.Touch();
    const HugePageUse use = HugePageUseOf(memory.Range(0, kBytes));
    EXPECT_FALSE(use.eligible);
    EXPECT_EQ(use.hugeBytes, 0u);
}

}  // namespace
}  // namespace tovu
