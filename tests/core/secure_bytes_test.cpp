#include "core/secure_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tovu {
namespace {

// Whether every byte of the `size` bytes at `storage` is zero. The wipes keep their buffer, so the bytes past the
// new end are still the string's or vector's own storage.
bool AllZero(const void* storage, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(storage);
    return std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
}

TEST(WipeString, CleansTheWholeBufferAndKeepsItsCapacity) {
    struct Case {
        const char* name;
        std::string earlier;
        // Assigned over the earlier value before the wipe; a shorter one leaves the earlier tail in the buffer.
        const char* later;
    };
    const Case cases[] = {
        {"a long value", std::string(100, 's'), nullptr},
        {"a long password, then a short one", std::string(100, 's'), "short"},
        {"within the inline buffer", "secret-pw", "ab"},
    };
    for (const Case& c : cases) {
        std::string secret = c.earlier;
        if (c.later != nullptr) secret = c.later;
        const char* storage = secret.data();
        const size_t capacity = secret.capacity();
        WipeString(secret);
        EXPECT_TRUE(secret.empty()) << c.name;
        EXPECT_EQ(secret.capacity(), capacity) << c.name;
        ASSERT_EQ(secret.data(), storage) << c.name;
        EXPECT_EQ(secret.c_str()[0], '\0') << c.name;
        EXPECT_TRUE(AllZero(storage, capacity)) << c.name;
    }
}

TEST(WipeBytes, CleansTheBytesPastTheEndOfAShrunkVector) {
    Bytes image(100, 0xA5);
    image.resize(5);
    const uint8_t* storage = image.data();
    const size_t capacity = image.capacity();
    WipeBytes(image);
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(image.capacity(), capacity);
    ASSERT_EQ(image.data(), storage);
    EXPECT_TRUE(AllZero(storage, capacity));
}

}  // namespace
}  // namespace tovu
