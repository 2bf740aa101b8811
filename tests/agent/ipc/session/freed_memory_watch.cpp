/*
 * Routes the global new and delete of the test binary through malloc and free, and searches each
 * block for the watched bytes just before it is freed. A watch copies its pattern into a fixed
 * buffer and then raises a flag; from then on Release has Inspect count the block and record a
 * match, which the watch's two getters report. The pattern, flag and counters are shared by the
 * whole process, so a second watch would overwrite the first one's.
 */
#include "tests/agent/ipc/session/freed_memory_watch.h"

#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace tovu::test {
namespace {

constexpr size_t kMaxPattern = 64;

std::atomic<bool> armed{false};
std::atomic<bool> seen{false};
std::atomic<size_t> inspected{0};
// Static storage, so keeping the pattern allocates no block that would itself be searched on
// release. The bytes and their length are plain data, published to other threads by the release
// store to `armed`.
unsigned char pattern[kMaxPattern];
size_t patternLength = 0;

void Inspect(void* block) noexcept {
    if (block == nullptr || !armed.load(std::memory_order_acquire)) return;
    inspected.fetch_add(1, std::memory_order_relaxed);
    // The usable size can exceed the size asked for, so the slack at the end is searched too.
    const size_t usable = malloc_usable_size(block);
    if (memmem(block, usable, pattern, patternLength) != nullptr) seen.store(true, std::memory_order_relaxed);
}

}  // namespace

void* Allocate(size_t size) {
    for (;;) {
        // malloc may return null for size 0, but operator new must not, hence the 1.
        if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
        // The handler may free some memory, so the allocation is tried again after it returns.
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void Release(void* block) noexcept {
    Inspect(block);
    std::free(block);
}

FreedMemoryWatch::FreedMemoryWatch(ByteSpan watched) {
    patternLength = watched.size() < kMaxPattern ? watched.size() : kMaxPattern;
    memcpy(pattern, watched.data(), patternLength);
    seen.store(false);
    inspected.store(0);
    // Comes last, after the pattern and the counters are set. An empty pattern stays unarmed,
    // because memmem finds it in any block.
    armed.store(patternLength > 0, std::memory_order_release);
}

FreedMemoryWatch::~FreedMemoryWatch() { armed.store(false, std::memory_order_release); }

bool FreedMemoryWatch::Seen() const { return seen.load(); }

size_t FreedMemoryWatch::Inspected() const { return inspected.load(); }

}  // namespace tovu::test

// Replaced for the whole test binary: new through malloc, delete inspected, then freed.
void* operator new(size_t size) { return tovu::test::Allocate(size); }
void* operator new[](size_t size) { return tovu::test::Allocate(size); }
void operator delete(void* p) noexcept { tovu::test::Release(p); }
void operator delete[](void* p) noexcept { tovu::test::Release(p); }
void operator delete(void* p, size_t) noexcept { tovu::test::Release(p); }
void operator delete[](void* p, size_t) noexcept { tovu::test::Release(p); }
