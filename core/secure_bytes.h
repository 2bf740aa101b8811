#pragma once
// The one toolkit for secrets (passwords, secret keys, derived keys, shared secrets, tokens): a buffer type that
// cleanses every block it gives back to the heap, on destruction and on every reallocation alike, and the wipes of
// plain strings, vectors and fixed buffers that held a secret for a moment. All of them cleanse through Cleanse.
#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace tovu {

// Overwrites the bytes with zeros in a way the compiler keeps, unlike a memset before a free.
inline void Cleanse(void* data, size_t size) noexcept {
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

template <class T>
struct CleansingAllocator {
    using value_type = T;

    CleansingAllocator() noexcept = default;
    template <class U>
    CleansingAllocator(const CleansingAllocator<U>&) noexcept {}

    T* allocate(size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, size_t n) noexcept {
        Cleanse(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }

    template <class U>
    friend bool operator==(const CleansingAllocator&, const CleansingAllocator<U>&) noexcept {
        return true;
    }
};

using SecureBytes = std::vector<uint8_t, CleansingAllocator<uint8_t>>;

// Cleanses the contents and empties the buffer (its storage goes back to the heap, cleansed).
inline void Wipe(SecureBytes& bytes) noexcept {
    Cleanse(bytes.data(), bytes.size());
    bytes.clear();
    bytes.shrink_to_fit();
}

// For plain vectors that held something secret for a moment (a file image, a plaintext being parsed): the whole
// storage is cleansed, also what a longer earlier content left past the current end, and the vector emptied; the
// capacity stays. Growing within the capacity never reallocates, so the resize cannot throw.
inline void WipeBytes(Bytes& bytes) noexcept {
    bytes.resize(bytes.capacity());
    Cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

// The same for a string, whose buffer keeps the tail of a longer earlier value when a shorter one is assigned.
inline void WipeString(std::string& text) noexcept {
    text.resize(text.capacity());
    Cleanse(text.data(), text.size());
    text.clear();
}

inline SecureBytes ToSecureBytes(ByteSpan bytes) { return SecureBytes(bytes.begin(), bytes.end()); }

// The bytes of a text as given, without a terminator: how a password is handed to the key derivation.
inline ByteSpan TextBytes(std::string_view text) noexcept {
    return ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace tovu
