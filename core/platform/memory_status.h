#pragma once
// Free physical memory: what a large new allocation can get without pushing the system into swap.
#include <cstdint>
#include <string_view>

namespace tovu {

// MemAvailable of /proc/meminfo, or the kernel's free-RAM count when that file cannot be read. False when
// neither is available.
bool QueryFreePhysicalMemory(uint64_t& freeBytes);

// The MemAvailable line of a /proc/meminfo text, in bytes. False when the line is missing or malformed.
bool ParseMemAvailable(std::string_view meminfo, uint64_t& bytes);

}  // namespace tovu
