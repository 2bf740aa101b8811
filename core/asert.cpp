#include "core/asert.h"

#include "core/chain_params.h"
#include "core/pow.h"
#include "core/uint256.h"

namespace tovu {

namespace {
using boost::multiprecision::cpp_int;

constexpr int64_t kRadix = 65536;
constexpr int64_t kMaxExponent = int64_t{1} << 24;  // 256 half-lives either way

// floor(a / b) for b > 0; cpp_int division truncates towards zero.
cpp_int FloorDiv(const cpp_int& a, const cpp_int& b) {
    cpp_int q = a / b;
    if (a < 0 && q * b != a) --q;
    return q;
}
}  // namespace

bool ComputeAsertBits(uint32_t anchorBits, uint64_t anchorReferenceTime, uint64_t currentTime, uint64_t heightDelta,
                      const ChainParams& params, uint32_t& bits) {
    bits = 0;
    Hash256 anchorTarget, limitTarget;
    if (!CompactToTarget(anchorBits, anchorTarget) || !CompactToTarget(params.powLimitBits, limitTarget)) return false;
    if (params.targetSpacing == 0 || params.asertHalfLife == 0) return false;
    const cpp_int anchor = Uint256ToBigInt(anchorTarget);
    const cpp_int limit = Uint256ToBigInt(limitTarget);

    const cpp_int timeError =
        cpp_int(currentTime) - (cpp_int(anchorReferenceTime) + cpp_int(heightDelta) * cpp_int(params.targetSpacing));
    cpp_int exponent = FloorDiv(timeError * kRadix, cpp_int(params.asertHalfLife));
    if (exponent > kMaxExponent) exponent = kMaxExponent;
    if (exponent < -kMaxExponent) exponent = -kMaxExponent;

    // After the clamp the exponent fits comfortably in 64 bits.
    const int64_t e = exponent.convert_to<int64_t>();
    const int64_t shifts = (e >= 0) ? e / kRadix : -((-e + kRadix - 1) / kRadix);
    const cpp_int frac = e - kRadix * shifts;

    // Cubic approximation of 65536 * 2^(frac / 65536), rounded to the nearest integer.
    const cpp_int factor = kRadix + ((cpp_int(195766423245049ULL) * frac + cpp_int(971821376) * frac * frac +
                                      cpp_int(5127) * frac * frac * frac + (cpp_int(1) << 47)) >>
                                     48);

    // The 16-bit drop comes before the power-of-two step, so low bits never survive a left shift.
    cpp_int next = (anchor * factor) >> 16;
    if (shifts >= 0) {
        next <<= static_cast<unsigned>(shifts);
    } else {
        next >>= static_cast<unsigned>(-shifts);
    }
    if (next == 0) next = 1;
    if (next > limit) next = limit;
    return TargetToCompact(BigIntToUint256(next), bits);
}

}  // namespace tovu
