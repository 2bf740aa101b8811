/*
 * Checks how a recipient's text becomes commitment bytes, how a wallet writes its own commitment
 * as hex, and how a transaction's direction is chosen. One sample commitment is encoded as an
 * address for two networks and as hex, and each form is decoded again. The wallet test does the
 * same round trip with a real wallet file that stays locked throughout.
 */
#include "client/recipient.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "client/transaction_direction.h"
#include "core/address.h"
#include "tests/support/temp_dir.h"
#include "wallet/wallet.h"

namespace tovu {
namespace {

// The bytes run from 0xa0 to 0xbf, all different, so a swapped or dropped byte shows. Each has a
// letter among its hex digits, which gives the upper-case test something to change.
OwnershipCommitment SampleCommitment() {
    OwnershipCommitment c{};
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(0xa0 + i);
    return c;
}

TEST(DecodeRecipient, TakesAnAddressOfItsOwnNetworkOrSixtyFourHexDigits) {
    const OwnershipCommitment commitment = SampleCommitment();
    const Bytes expected(commitment.begin(), commitment.end());
    const std::string mainAddress = EncodeAddress(NetworkType::Mainnet, commitment);
    const std::string testAddress = EncodeAddress(NetworkType::Testnet, commitment);
    ASSERT_FALSE(mainAddress.empty());
    std::string upperHex = HexEncode(commitment);
    for (char& ch : upperHex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        const char* name;
        std::string text;
        NetworkType network;
        bool ok;
    };
    // An address is tied to its network, but plain hex names none and passes on both networks
    // tried. Dropping the first of 64 digits leaves 63, which cannot form whole bytes.
    const Case cases[] = {
        {"main address on the main network", mainAddress, NetworkType::Mainnet, true},
        {"main address on the test network", mainAddress, NetworkType::Testnet, false},
        {"main address on the regression-test network", mainAddress, NetworkType::Regtest, false},
        {"test address on the test network", testAddress, NetworkType::Testnet, true},
        {"test address on the main network", testAddress, NetworkType::Mainnet, false},
        {"hex on the main network", HexEncode(commitment), NetworkType::Mainnet, true},
        {"upper-case hex on the test network", upperHex, NetworkType::Testnet, true},
        {"63 hex digits", HexEncode(commitment).substr(1), NetworkType::Mainnet, false},
        {"address with a changed character", mainAddress.substr(0, mainAddress.size() - 1) + "q", NetworkType::Mainnet,
         false},
        {"empty", "", NetworkType::Mainnet, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker byte shows that a refused text leaves the output as it was.
        Bytes out = {0x42};
        ASSERT_EQ(DecodeRecipient(c.text, c.network, out), c.ok);
        EXPECT_EQ(out, c.ok ? expected : Bytes{0x42});
    }
}

TEST(OwnershipCommitmentHex, IsTheWalletsOwnScriptAndDecodesBackWhileLocked) {
    test::TempDir dir;
    const std::string path = dir.Sub("my.t7w");
    const std::string password = "pw";
    const ByteSpan passwordBytes(reinterpret_cast<const uint8_t*>(password.data()), password.size());
    {
        // The creating wallet is gone before the file is opened again, so the second one starts
        // locked and never sees the password.
        Wallet created;
        ASSERT_TRUE(created.Create(path, passwordBytes));
    }
    Wallet wallet;
    ASSERT_TRUE(wallet.Open(path));
    ASSERT_TRUE(wallet.IsLocked());
    const std::string hex = OwnershipCommitmentHex(wallet);
    ASSERT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    Hash256 commitment{};
    ASSERT_TRUE(wallet.OwnershipCommitment(commitment));
    EXPECT_EQ(hex, HexEncode(commitment));
    // The wallet turns its own text back into bytes before asking the node for its coins.
    Bytes decoded;
    ASSERT_TRUE(DecodeRecipient(hex, NetworkType::Mainnet, decoded));
    EXPECT_EQ(decoded, Bytes(commitment.begin(), commitment.end()));
    Bytes fromAddress;
    // The network changes the address text, not the commitment inside it.
    ASSERT_TRUE(DecodeRecipient(wallet.Address(NetworkType::Testnet), NetworkType::Testnet, fromAddress));
    EXPECT_EQ(fromAddress, decoded);
}

TEST(ClassifyDirection, SenderAndPaymentToOthersDecide) {
    EXPECT_EQ(ClassifyDirection(false, 0), kWalletDirectionIncoming);
    // Without the wallet as sender, the amount paid to others plays no part.
    EXPECT_EQ(ClassifyDirection(false, 5), kWalletDirectionIncoming);
    EXPECT_EQ(ClassifyDirection(true, 0), kWalletDirectionSelf);
    EXPECT_EQ(ClassifyDirection(true, 1), kWalletDirectionOutgoing);
    // The numbers are pinned too, so that reordering the constants fails here.
    EXPECT_EQ(kWalletDirectionIncoming, 1);
    EXPECT_EQ(kWalletDirectionOutgoing, 2);
    EXPECT_EQ(kWalletDirectionSelf, 3);
}

}  // namespace
}  // namespace tovu
