#include "core/platform/memory_status.h"

#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace tovu {

namespace {
constexpr std::string_view kMemAvailableKey = "MemAvailable:";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string ReadWholeFile(const char* path) {
    std::ifstream in(path);
    if (!in) return {};
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Calls `line` for every line of `text`, without its line end.
template <typename Line>
void ForEachLine(std::string_view text, Line line) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        line(text.substr(start, end - start));
        start = end + 1;
    }
}

// Hexadecimal digits at the front of `text`, which are taken off; false when there are none or too many.
bool TakeHex(std::string_view& text, uintptr_t& value) {
    value = 0;
    size_t n = 0;
    for (; n < text.size(); ++n) {
        const char c = text[n];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            break;
        }
        if (value > (std::numeric_limits<uintptr_t>::max() >> 4)) return false;
        value = (value << 4) | static_cast<uintptr_t>(digit);
    }
    text.remove_prefix(n);
    return n > 0;
}

// "begin-end " at the start of a maps or smaps line names a mapping; smaps' field lines ("Size:  4 kB") do not.
bool MappingRangeOf(std::string_view line, AddressRange& range) {
    if (!TakeHex(line, range.begin) || line.empty() || line.front() != '-') return false;
    line.remove_prefix(1);
    return TakeHex(line, range.end) && !line.empty() && line.front() == ' ' && range.begin < range.end;
}

// The decimal number after `key` on a field line such as "AnonHugePages:   2048 kB"; `rest` is what follows it.
bool FieldValue(std::string_view line, std::string_view key, uint64_t& value, std::string_view& rest) {
    if (!line.starts_with(key)) return false;
    line.remove_prefix(key.size());
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    value = 0;
    size_t digits = 0;
    for (; digits < line.size() && line[digits] >= '0' && line[digits] <= '9'; ++digits) {
        const uint64_t d = static_cast<uint64_t>(line[digits] - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
        value = value * 10 + d;
    }
    rest = line.substr(digits);
    return digits > 0;
}

bool Overlap(AddressRange a, AddressRange b) { return a.begin < b.end && b.begin < a.end; }

// Free RAM alone understates what is available (reclaimable page cache is not counted), but it is what old
// kernels without MemAvailable offer.
bool SysinfoFreeRam(uint64_t& bytes) {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return false;
    const uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
    const uint64_t freeRam = info.freeram;
    if (freeRam > std::numeric_limits<uint64_t>::max() / unit) return false;
    bytes = freeRam * unit;
    return true;
}
}  // namespace

bool ParseMemAvailable(std::string_view meminfo, uint64_t& bytes) {
    bool seen = false;
    bool ok = false;
    ForEachLine(meminfo, [&](std::string_view line) {
        if (seen || !line.starts_with(kMemAvailableKey)) return;
        seen = true;
        uint64_t kib = 0;
        std::string_view unit;
        if (!FieldValue(line, kMemAvailableKey, kib, unit)) return;
        while (!unit.empty() && IsBlank(unit.front())) unit.remove_prefix(1);
        if (unit != "kB" || kib > std::numeric_limits<uint64_t>::max() / 1024) return;
        bytes = kib * 1024;
        ok = true;
    });
    return ok;
}

bool QueryFreePhysicalMemory(uint64_t& freeBytes) {
    const std::string text = ReadWholeFile("/proc/meminfo");
    if (!text.empty() && ParseMemAvailable(text, freeBytes)) return true;
    return SysinfoFreeRam(freeBytes);
}

std::vector<AddressRange> ParseMappedRanges(std::string_view maps) {
    std::vector<AddressRange> ranges;
    ForEachLine(maps, [&](std::string_view line) {
        AddressRange range;
        if (MappingRangeOf(line, range)) ranges.push_back(range);
    });
    return ranges;
}

std::vector<AddressRange> MappedRanges() { return ParseMappedRanges(ReadWholeFile("/proc/self/maps")); }

std::vector<AddressRange> RangesMappedSince(std::span<const AddressRange> before, std::span<const AddressRange> after) {
    std::vector<AddressRange> fresh;
    for (const AddressRange& now : after) {
        uintptr_t from = now.begin;
        for (const AddressRange& old : before) {
            if (old.end <= from || !Overlap(old, now)) continue;
            if (old.begin > from) fresh.push_back({from, old.begin});
            from = std::max(from, old.end);
            if (from >= now.end) break;
        }
        if (from < now.end) fresh.push_back({from, now.end});
    }
    return fresh;
}

namespace {

// madvise over the whole pages that hold `range`.
bool AdvisePages(AddressRange range, int advice) {
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (range.Bytes() == 0 || pageSize <= 0) return false;
    const uintptr_t page = static_cast<uintptr_t>(pageSize);
    const uintptr_t begin = range.begin / page * page;
    const uintptr_t end = (range.end - 1) / page * page + page;
    return madvise(reinterpret_cast<void*>(begin), end - begin, advice) == 0;
}

}  // namespace

bool AdviseHugePages(AddressRange range) { return AdvisePages(range, MADV_HUGEPAGE); }

bool ReleaseFilePages(AddressRange range) { return AdvisePages(range, MADV_DONTNEED); }

HugePageUse ParseHugePageUse(std::string_view smaps, AddressRange range) {
    HugePageUse use;
    bool inRange = false;
    ForEachLine(smaps, [&](std::string_view line) {
        AddressRange mapping;
        if (MappingRangeOf(line, mapping)) {
            inRange = Overlap(mapping, range);
            return;
        }
        if (!inRange) return;
        uint64_t value = 0;
        std::string_view unit;
        if (FieldValue(line, "AnonHugePages:", value, unit)) {
            use.hugeBytes += value * 1024;
        } else if (FieldValue(line, "THPeligible:", value, unit) && value != 0) {
            use.eligible = true;
        }
    });
    return use;
}

HugePageUse HugePageUseOf(AddressRange range) { return ParseHugePageUse(ReadWholeFile("/proc/self/smaps"), range); }

}  // namespace tovu
