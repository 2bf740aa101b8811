#pragma once
// A tripwire for secrets left in freed memory: while a watch is armed, every block the program gives back to the
// heap through operator delete is searched for the watched bytes before it is freed. The test binary replaces the
// global operator new and delete for this; unarmed they cost one flag read.
#include <cstddef>

#include "core/types.h"

namespace tovu::test {

class FreedMemoryWatch {
  public:
    // Arms the watch for `pattern` (1 to 64 bytes). One watch at a time.
    explicit FreedMemoryWatch(ByteSpan pattern);
    ~FreedMemoryWatch();
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

    // Whether a block freed since arming held the pattern.
    bool Seen() const;
    // Blocks inspected since arming, so a test can tell that the watch saw any frees at all.
    size_t Inspected() const;
};

}  // namespace tovu::test
