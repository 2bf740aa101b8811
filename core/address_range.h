#pragma once
// A span of this process's address space.
#include <cstdint>

namespace tovu {

// [begin, end).
struct AddressRange {
    uintptr_t begin = 0;
    uintptr_t end = 0;

    uint64_t Bytes() const { return end > begin ? end - begin : 0; }
    friend bool operator==(const AddressRange&, const AddressRange&) = default;
};

}  // namespace tovu
