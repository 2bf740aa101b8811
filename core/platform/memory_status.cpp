#include "core/platform/memory_status.h"

#include <sys/sysinfo.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace tovu {

namespace {
constexpr std::string_view kMemAvailableKey = "MemAvailable:";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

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
    size_t lineStart = 0;
    while (lineStart < meminfo.size()) {
        size_t lineEnd = meminfo.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = meminfo.size();
        std::string_view line = meminfo.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (!line.starts_with(kMemAvailableKey)) continue;

        line.remove_prefix(kMemAvailableKey.size());
        while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
        uint64_t kib = 0;
        size_t digits = 0;
        for (; digits < line.size() && line[digits] >= '0' && line[digits] <= '9'; ++digits) {
            const uint64_t d = static_cast<uint64_t>(line[digits] - '0');
            if (kib > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
            kib = kib * 10 + d;
        }
        if (digits == 0) return false;
        line.remove_prefix(digits);
        while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
        if (line != "kB") return false;
        if (kib > std::numeric_limits<uint64_t>::max() / 1024) return false;
        bytes = kib * 1024;
        return true;
    }
    return false;
}

bool QueryFreePhysicalMemory(uint64_t& freeBytes) {
    std::ifstream in("/proc/meminfo");
    if (in) {
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (ParseMemAvailable(text, freeBytes)) return true;
    }
    return SysinfoFreeRam(freeBytes);
}

}  // namespace tovu
