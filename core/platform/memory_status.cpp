#include "core/platform/memory_status.h"

#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "core/decimal_text.h"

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
    size_t end = 0;
    if (!ReadDecimalDigits(line, end, value)) return false;
    rest = line.substr(end);
    return true;
}

bool Overlap(AddressRange a, AddressRange b) { return a.begin < b.end && b.begin < a.end; }

// Splits `text` at runs of blanks.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && IsBlank(text[at])) ++at;
        size_t end = at;
        while (end < text.size() && !IsBlank(text[end])) ++end;
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// A mountinfo path field, whose blanks and backslashes the kernel writes as a backslash and three octal digits.
std::string UnescapeMountPath(std::string_view field) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// `item` is one of the entries of the comma-separated `list`.
bool ListHas(std::string_view list, std::string_view item) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(start, end - start) == item) return true;
        start = end + 1;
    }
    return false;
}

// A whole file that holds one decimal number, blanks and a line end around it allowed.
bool ReadNumberFile(const std::string& path, uint64_t& value) {
    const std::string text = ReadWholeFile(path.c_str());
    std::string word;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n') word.push_back(c);
    }
    return word.size() <= 20 && ParseDecimalU64(word, value);
}

// One memory cgroup hierarchy, as this process sees it: the kind of its files and where its cgroup lies.
struct CgroupFiles {
    const char* limit;
    const char* usage;
    // The memory.stat line of page cache not used lately, which the kernel reclaims before it refuses memory.
    std::string_view inactiveFile;
    // "max" in the limit file: no limit at that level.
    bool maxMeansNone;
};

constexpr CgroupFiles kCgroupV2{"memory.max", "memory.current", "inactive_file", true};
constexpr CgroupFiles kCgroupV1{"memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file", false};

// The room under the limit of the cgroup directory `dir`; false when it has no limit that can be read.
bool LevelHeadroom(const std::string& dir, const CgroupFiles& files, uint64_t& room) {
    uint64_t limit = 0;
    uint64_t usage = 0;
    if (!ReadNumberFile(dir + "/" + files.limit, limit) || !ReadNumberFile(dir + "/" + files.usage, usage)) {
        return false;
    }
    uint64_t inactive = 0;
    ForEachLine(ReadWholeFile((dir + "/memory.stat").c_str()), [&](std::string_view line) {
        uint64_t value = 0;
        std::string_view rest;
        if (FieldValue(line, files.inactiveFile, value, rest) && rest.empty()) inactive = value;
    });
    usage -= std::min(usage, inactive);
    room = limit > usage ? limit - usage : 0;
    return true;
}

// The least room at the cgroup `relative` ("" or "/a/b") below the mount point `top`, and at each level above it.
bool HierarchyHeadroom(const std::string& top, std::string relative, const CgroupFiles& files, uint64_t& room) {
    bool found = false;
    for (;;) {
        uint64_t level = 0;
        if (LevelHeadroom(top + relative, files, level)) {
            room = found ? std::min(room, level) : level;
            found = true;
        }
        if (relative.empty()) return found;
        relative.erase(relative.rfind('/'));
    }
}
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

bool CgroupMemoryHeadroom(std::string_view cgroup, std::string_view mountinfo, uint64_t& bytes) {
    // This process's cgroup in the unified hierarchy ("0::/path") and in a version 1 memory hierarchy
    // ("4:memory:/path").
    std::string_view unifiedPath, memoryPath;
    bool unified = false, memory = false;
    ForEachLine(cgroup, [&](std::string_view line) {
        const size_t first = line.find(':');
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) return;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (id == "0" && controllers.empty()) {
            unified = true;
            unifiedPath = path;
        } else if (ListHas(controllers, "memory")) {
            memory = true;
            memoryPath = path;
        }
    });
    bool found = false;
    ForEachLine(mountinfo, [&](std::string_view line) {
        const std::vector<std::string_view> words = Words(line);
        const auto separator = std::find(words.begin(), words.end(), std::string_view("-"));
        if (words.size() < 5 || separator == words.end() || words.end() - separator < 4) return;
        const std::string_view type = separator[1];
        const std::string_view options = separator[3];
        const CgroupFiles* files = nullptr;
        std::string_view path;
        if (type == "cgroup2" && unified) {
            files = &kCgroupV2;
            path = unifiedPath;
        } else if (type == "cgroup" && memory && ListHas(options, "memory")) {
            files = &kCgroupV1;
            path = memoryPath;
        }
        if (files == nullptr) return;
        // The mount shows the hierarchy from `root` down; a cgroup outside it is not to be found here.
        std::string root = UnescapeMountPath(words[3]);
        std::string top = UnescapeMountPath(words[4]);
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        while (top.size() > 1 && top.back() == '/') top.pop_back();
        std::string relative(path);
        if (root != "/") {
            if (relative != root && !relative.starts_with(root + "/")) return;
            relative.erase(0, root.size());
        }
        while (!relative.empty() && relative.back() == '/') relative.pop_back();
        if (!relative.empty() && relative.front() != '/') return;
        uint64_t room = 0;
        if (!HierarchyHeadroom(top, relative, *files, room)) return;
        bytes = found ? std::min(bytes, room) : room;
        found = true;
    });
    return found;
}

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
    uint64_t system = 0;
    const bool systemKnown = (!text.empty() && ParseMemAvailable(text, system)) || SysinfoFreeRam(system);
    // A container's limit binds before the machine's memory does.
    uint64_t room = 0;
    const bool roomKnown =
        CgroupMemoryHeadroom(ReadWholeFile("/proc/self/cgroup"), ReadWholeFile("/proc/self/mountinfo"), room);
    if (!systemKnown && !roomKnown) return false;
    freeBytes = systemKnown && roomKnown ? std::min(system, room) : (systemKnown ? system : room);
    return true;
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
