/*
 * Moves numbers between the two forms one byte at a time.
 */
#include "core/uint256.h"

namespace tovu {

using boost::multiprecision::cpp_int;

cpp_int Uint256ToBigInt(const Hash256& number) {
    cpp_int value = 0;
    // From the top byte down: bytes 2, 1 and then zeros give 1 * 256 + 2 = 258.
    for (size_t i = number.size(); i-- > 0;) {
        value <<= 8;
        value += number[i];
    }
    return value;
}

Hash256 BigIntToUint256(const cpp_int& value) {
    Hash256 out{};
    if (value < 0) return out;
    cpp_int rest = value;
    for (uint8_t& byte : out) {
        byte = static_cast<uint8_t>(rest & 0xff);
        rest >>= 8;
    }
    return out;
}

}  // namespace tovu
