#pragma once
// Free physical memory: what a large new allocation can get without pushing the system into swap; and the
// pages that back this process's own large allocations.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/address_range.h"

namespace tovu {

// MemAvailable of /proc/meminfo, or the kernel's free-RAM count when that file cannot be read, and no more than
// this process's cgroups leave (CgroupMemoryHeadroom). False when none of them is available.
bool QueryFreePhysicalMemory(uint64_t& freeBytes);

// The memory this process's cgroups still allow, from the texts of /proc/self/cgroup and /proc/self/mountinfo:
// in the unified hierarchy (memory.max, memory.current) and in a version 1 memory hierarchy where one is mounted
// (memory.limit_in_bytes, memory.usage_in_bytes), at the process's cgroup and every level above it that the mount
// shows, the least of limit minus usage; usage leaves out the page cache not used lately (inactive_file, or
// total_inactive_file, of memory.stat), which the kernel reclaims before it refuses memory. False when no level
// has a limit that can be read.
bool CgroupMemoryHeadroom(std::string_view cgroup, std::string_view mountinfo, uint64_t& bytes);

// The MemAvailable line of a /proc/meminfo text, in bytes. False when the line is missing or malformed.
bool ParseMemAvailable(std::string_view meminfo, uint64_t& bytes);

// The address ranges of a /proc/<pid>/maps text, in its order (ascending); lines without one are skipped.
std::vector<AddressRange> ParseMappedRanges(std::string_view maps);
// This process's mappings now; empty when they cannot be read.
std::vector<AddressRange> MappedRanges();
// What `after` maps that `before` (ascending, as MappedRanges gives it) did not: a new mapping, also where the
// kernel merged it into a neighbour that was there before.
std::vector<AddressRange> RangesMappedSince(std::span<const AddressRange> before, std::span<const AddressRange> after);

// Asks the kernel to back the pages holding `range` with transparent huge pages as they are first touched. False
// when it refuses the call; a kernel that has them switched off, for the system or this process, accepts it and
// still gives normal pages, which HugePageUseOf shows.
bool AdviseHugePages(AddressRange range);

// Drops this process's mapping of the pages of a read-only file mapping, which the next read maps again from the
// file's cached pages: pages read once no longer count in the process's resident memory. False when the kernel
// refuses the call.
bool ReleaseFilePages(AddressRange range);

// The mappings that overlap a range, as /proc/<pid>/smaps reports them.
struct HugePageUse {
    // Anonymous memory in transparent huge pages.
    uint64_t hugeBytes = 0;
    // Any of the mappings may be given transparent huge pages.
    bool eligible = false;
};
HugePageUse ParseHugePageUse(std::string_view smaps, AddressRange range);
// The same for this process now; nothing when /proc/self/smaps cannot be read.
HugePageUse HugePageUseOf(AddressRange range);

}  // namespace tovu
