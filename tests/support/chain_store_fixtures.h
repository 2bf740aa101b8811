#pragma once
// Small values shared by the chain store tests, and the store's result codes as numbers in failure messages.
#include <cstdint>
#include <ostream>
#include <string_view>

#include "core/types.h"
#include "node/chain/chain_store.h"

namespace tovu {

inline void PrintTo(StoreReadResult r, std::ostream* os) { *os << static_cast<int>(r); }
inline void PrintTo(ChainSchemaState s, std::ostream* os) { *os << static_cast<int>(s); }
inline void PrintTo(StoreContents c, std::ostream* os) { *os << static_cast<int>(c); }
inline void PrintTo(MigrationResult r, std::ostream* os) { *os << static_cast<int>(r); }

}  // namespace tovu

namespace tovu::test {

// A hash of 32 equal bytes.
inline Hash256 HashOf(uint8_t fill) {
    Hash256 h;
    h.fill(fill);
    return h;
}

inline Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace tovu::test
