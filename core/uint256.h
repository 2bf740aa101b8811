#pragma once
// Bridge between 32-byte little-endian numbers (byte 31 most significant) and arbitrary-precision integers.
#include <boost/multiprecision/cpp_int.hpp>

#include "core/types.h"

namespace tovu {

boost::multiprecision::cpp_int Uint256ToBigInt(const Hash256& number);
// The low 256 bits of a non-negative value; 32 zero bytes for a negative one.
Hash256 BigIntToUint256(const boost::multiprecision::cpp_int& value);

}  // namespace tovu
