#pragma once
// The first input byte of the p2p_payloads target, modulo kPayloadReaderCount, picks the reader; the rest of the
// input is what that reader gets.
#include <cstdint>

namespace tovu::fuzz {

enum class PayloadReader : uint8_t {
    FrameHeader,
    Hello,
    Locator,
    Inv,
    GetData,
    TxInv,
    GetTx,
    Headers,
    Blocks,
    Addr,
    Subver,
    Block,
    Tx,
};
inline constexpr uint8_t kPayloadReaderCount = static_cast<uint8_t>(PayloadReader::Tx) + 1;

}  // namespace tovu::fuzz
