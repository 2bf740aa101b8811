#pragma once
// Buffers for secrets (passwords, secret keys, derived keys, shared secrets): every block the buffer gives back to
// the heap is cleansed first, on destruction and on every reallocation alike.
#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace tovu {

template <class T>
struct CleansingAllocator {
    using value_type = T;

    CleansingAllocator() noexcept = default;
    template <class U>
    CleansingAllocator(const CleansingAllocator<U>&) noexcept {}

    T* allocate(size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, size_t n) noexcept {
        if (p != nullptr && n != 0) OPENSSL_cleanse(p, n * sizeof(T));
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
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
    bytes.shrink_to_fit();
}

// For plain vectors that held something secret for a moment (a file image, a plaintext being parsed).
inline void WipeBytes(Bytes& bytes) noexcept {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

inline SecureBytes ToSecureBytes(ByteSpan bytes) { return SecureBytes(bytes.begin(), bytes.end()); }

// The bytes of a text as given, without a terminator: how a password is handed to the key derivation.
inline ByteSpan TextBytes(std::string_view text) noexcept {
    return ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace tovu
