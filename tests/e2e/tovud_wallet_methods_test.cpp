// The wallet-serving methods and the rich list of a running tovud on the main network's genesis chain, over its
// RPC port: the replies for a commitment that owns nothing, the rich list of the genesis coins, and the parameter
// refusals.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/address.h"
#include "core/types.h"
#include "tests/e2e/tovud_process.h"
#include "tests/support/temp_dir.h"

namespace tovu::test {
namespace {

// Refusals are compared as whole replies, so an extra member or a different order would fail the
// test too.
std::string Error(const std::string& code) { return "{\"error\":\"" + code + "\"}"; }

// The fill is fixed, so the hex and the addresses built from separate calls all stand for the same
// commitment.
OwnershipCommitment UnknownCommitment() {
    OwnershipCommitment c{};
    c.fill(0x6b);
    return c;
}

// One node for the whole suite: every test only reads the genesis chain.
class TovudWalletMethods : public SharedTovudSuite {
  protected:
    // `members` is raw JSON text without a leading comma. "\"count\":250" with getrichlist sends
    // {"method":"getrichlist","count":250}, and an empty string leaves the comma out as well.
    static std::string Call(const std::string& method, const std::string& members) {
        return node_->Call("{\"method\":\"" + method + "\"" + (members.empty() ? "" : "," + members) + "}");
    }
};

TEST_F(TovudWalletMethods, AnUnknownCommitmentOwnsNothingOnTheGenesisChain) {
    const std::string commitment = "\"ownershipcommitment\":\"" + HexEncode(UnknownCommitment()) + "\"";
    EXPECT_EQ(Call("listwalletunspent", commitment), "{\"result\":{\"height\":0,\"outputs\":[]}}");

    // With the tip at height 0 the next height to scan is 1. The same reply is expected with no
    // start height, with 0 and with 1, so starting one past the tip is an empty result and not an
    // error.
    const std::string emptyScan = "{\"result\":{\"tipheight\":0,\"tiphash\":\"" + std::string(kMainnetGenesisHex) +
                                  "\",\"nextheight\":1,\"transactions\":[]}}";
    EXPECT_EQ(Call("scanwallettransactions", commitment), emptyScan);
    // 16 is the largest block count accepted; the refusal test below sends 17.
    EXPECT_EQ(Call("scanwallettransactions", commitment + ",\"startheight\":0,\"maxblocks\":16"), emptyScan);
    EXPECT_EQ(Call("scanwallettransactions", commitment + ",\"startheight\":1"), emptyScan);

    const std::string address = EncodeAddress(NetworkType::Mainnet, UnknownCommitment());
    ASSERT_TRUE(address.starts_with("t7"));
    // The text stops before the closing braces so that both replies can share it: one closes at
    // once, the other first adds the empty utxos list that listutxos asks for.
    const std::string balance =
        "{\"result\":{\"address\":\"" + address + "\",\"balance\":0,\"utxocount\":0,\"height\":0";
    EXPECT_EQ(Call("getaddressbalance", "\"address\":\"" + address + "\""), balance + "}}");
    EXPECT_EQ(Call("getaddressbalance", "\"address\":\"" + address + "\",\"listutxos\":true"),
              balance + ",\"utxos\":[]}}");
}

TEST_F(TovudWalletMethods, TheGenesisCoinsHoldNoAddress) {
    // The genesis coinbase's two outputs, a one-byte script and the genesis text, are coins but no commitments.
    const std::string empty = "{\"result\":{\"height\":0,\"totaladdresses\":0,\"totalutxos\":2,\"entries\":[]}}";
    // The two coins show up in totalutxos although no entry lists them. The count may be left out,
    // and 250 is the highest value taken, as 251 is refused below.
    EXPECT_EQ(Call("getrichlist", ""), empty);
    EXPECT_EQ(Call("getrichlist", "\"count\":250"), empty);
}

TEST_F(TovudWalletMethods, RefusesBadParametersWithTheirCodes) {
    const std::string hex = HexEncode(UnknownCommitment());
    const std::string commitment = "\"ownershipcommitment\":\"" + hex + "\"";
    // This address and the commitment above are well formed, so a row that adds a bad optional
    // parameter to one of them can fail only on that parameter.
    const std::string address = "\"address\":\"" + EncodeAddress(NetworkType::Mainnet, UnknownCommitment()) + "\"";
    // `members` goes to Call as it stands, and `error` is the bare code that Error wraps into the
    // full reply.
    struct Case {
        std::string method;
        std::string members;
        std::string error;
    };
    // A required member of the wrong type counts as missing, while an optional one of the wrong
    // type is invalid. The bad commitments are one byte short, of the right length with a digit
    // that is not hex, and one byte too long. In the memo row "startheight" occurs only as another
    // member's value, and the request is still refused instead of falling back to the default. The
    // bad addresses are one for another network and a bare prefix. The counts 0 and 251 lie just
    // outside the accepted range.
    const Case cases[] = {
        {"listwalletunspent", "", "missing-ownershipcommitment"},
        {"listwalletunspent", "\"ownershipcommitment\":1", "missing-ownershipcommitment"},
        {"listwalletunspent", "\"ownershipcommitment\":\"" + hex.substr(2) + "\"", "invalid-ownershipcommitment"},
        {"listwalletunspent", "\"ownershipcommitment\":\"" + hex.substr(1) + "z\"", "invalid-ownershipcommitment"},
        {"scanwallettransactions", "", "missing-ownershipcommitment"},
        {"scanwallettransactions", "\"ownershipcommitment\":\"" + hex + "00\"", "invalid-ownershipcommitment"},
        {"scanwallettransactions", commitment + ",\"startheight\":\"0\"", "invalid-startheight"},
        {"scanwallettransactions", commitment + ",\"memo\":\"startheight\"", "invalid-startheight"},
        {"scanwallettransactions", commitment + ",\"maxblocks\":0", "invalid-maxblocks"},
        {"scanwallettransactions", commitment + ",\"maxblocks\":17", "invalid-maxblocks"},
        {"getaddressbalance", "", "missing-address"},
        {"getaddressbalance", "\"address\":[]", "missing-address"},
        {"getaddressbalance", "\"address\":\"" + EncodeAddress(NetworkType::Regtest, UnknownCommitment()) + "\"",
         "invalid-address"},
        {"getaddressbalance", "\"address\":\"t7\"", "invalid-address"},
        {"getaddressbalance", address + ",\"listutxos\":\"true\"", "invalid-listutxos"},
        {"getaddressbalance", address + ",\"listutxos\":0", "invalid-listutxos"},
        {"getrichlist", "\"count\":0", "invalid-count"},
        {"getrichlist", "\"count\":251", "invalid-count"},
        {"getrichlist", "\"count\":\"10\"", "invalid-count"},
    };
    // A mismatch does not stop the loop, and the printed method and members tell which row failed.
    for (const Case& c : cases) EXPECT_EQ(Call(c.method, c.members), Error(c.error)) << c.method << " " << c.members;
}

}  // namespace
}  // namespace tovu::test
