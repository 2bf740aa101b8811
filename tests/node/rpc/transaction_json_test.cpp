// The fixed transaction object and cargo descriptor: member order, number and boolean forms, the coinbase's
// hidden inputs, addresses of commitment scripts only, and which byte strings make cargo present.
#include "node/rpc/transaction_json.h"

#include <gtest/gtest.h>

#include <string>

#include "core/address.h"
#include "core/hash.h"
#include "tests/support/fixtures.h"
#include "tests/support/regtest_chain.h"

namespace tovu {
namespace {

// Adds quotes without escaping, which suffices for the hex texts and addresses passed to it.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Repeat(const std::string& text, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += text;
    return out;
}

TEST(TransactionJson, CoinbaseShowsNoInputsAndItsHeightAsFee) {
    const Bytes script(32, 0x3c);
    const Transaction coinbase = test::RegtestCoinbase(57, script, 0, 2);
    // The transaction really has an input, so the empty "vin" expected below shows that the input
    // is left out, not that there was none.
    ASSERT_FALSE(coinbase.inputs.empty());
    // The same 32 bytes serve as output script and as commitment, so both outputs must show the
    // address encoded from it.
    Hash256 commitment{};
    commitment.fill(0x3c);
    const std::string address = EncodeAddress(NetworkType::Regtest, commitment);
    ASSERT_TRUE(address.starts_with("rt7")) << address;
    // The fee of 57 is the height given to RegtestCoinbase. Sizes and values are taken from the
    // transaction itself, so the text pins the form without fixing the serialized length.
    EXPECT_EQ(TransactionToJson(NetworkType::Regtest, coinbase, 0),
              "{\"txid\":" + Quoted(HexEncode(ComputeTxid(coinbase))) +
                  ",\"index\":0,\"coinbase\":true,\"size\":" + std::to_string(SerializeTransaction(coinbase).size()) +
                  ",\"fee\":57,\"vin\":[],\"vout\":[{\"n\":0,\"value\":" + std::to_string(coinbase.outputs[0].value) +
                  ",\"address\":" + Quoted(address) + "},{\"n\":1,\"value\":" +
                  std::to_string(coinbase.outputs[1].value) + ",\"address\":" + Quoted(address) +
                  "}],\"cargo\":{\"present\":false,\"format\":1,\"ciphertextsize\":0,\"kemsize\":0}}");
}

TEST(TransactionJson, SpendListsInputsInOrderAndAddressesOnlyForCommitmentScripts) {
    Transaction tx;
    Hash256 first{};
    first.fill(0xee);
    // A single differing first byte reveals the byte order: the text must be 0a followed by 31
    // times ee, which is the 62 letters e below. Reversed output would end in 0a.
    first[0] = 0x0a;  // stored order: the text starts with 0a
    Hash256 second{};
    second.fill(0x01);
    // The second txid sorts before the first, so the expected text also proves that inputs keep
    // their order. 4294967295 is the largest 32-bit index and must print unsigned. The third value
    // of each input does not appear in the object.
    tx.inputs = {TxInput{first, 7, 0xffffffff}, TxInput{second, 4294967295u, 0}};
    Hash256 commitment{};
    commitment.fill(0x99);
    // Scripts of 1, 32, 33 and 0 bytes: only the one of exactly 32 bytes gets an address, even
    // though the 33-byte one repeats the same byte. The zero value on it must still be printed.
    tx.outputs = {TxOutput{5, Bytes{0x51}}, TxOutput{0, Bytes(commitment.begin(), commitment.end())},
                  TxOutput{9, Bytes(33, 0x99)}, TxOutput{1, Bytes{}}};
    // The fee is larger than 32 bits can hold, so a narrowing on the way to the text would show.
    tx.fee = 123456789012ull;
    tx.cargo = test::CargoNote(77);
    // Key and signature are mere filler of a given length. The JSON form is built without
    // verifying them.
    tx.publicKey = Bytes(2592, 5);
    tx.signature = Bytes(4627, 6);

    const std::string mainAddress = EncodeAddress(NetworkType::Mainnet, commitment);
    ASSERT_TRUE(mainAddress.starts_with("t7")) << mainAddress;
    const std::string expected =
        "{\"txid\":" + Quoted(HexEncode(ComputeTxid(tx))) +
        ",\"index\":3,\"coinbase\":false,\"size\":" + std::to_string(SerializeTransaction(tx).size()) +
        ",\"fee\":123456789012,\"vin\":[{\"txid\":\"0a" + std::string(62, 'e') +
        "\",\"vout\":7},{\"txid\":" + Quoted(Repeat("01", 32)) +
        ",\"vout\":4294967295}],\"vout\":[{\"n\":0,\"value\":5,\"address\":null},{\"n\":1,\"value\":0,\"address\":" +
        Quoted(mainAddress) +
        "},{\"n\":2,\"value\":9,\"address\":null},{\"n\":3,\"value\":1,\"address\":null}],"
        "\"cargo\":{\"present\":true,\"format\":2,\"ciphertextsize\":77,\"kemsize\":1568}}";
    EXPECT_EQ(TransactionToJson(NetworkType::Mainnet, tx, 3), expected);
    // The size counts the signature: the object is the full form's.
    EXPECT_GT(SerializeTransaction(tx).size(), 2592u + 4627u);
}

TEST(TransactionJson, AnAddressThatCannotBeEncodedIsNull) {
    Transaction tx;
    tx.outputs = {TxOutput{1, Bytes(32, 0x44)}};
    // 9 names no network. The script has the right length for an address, so the null comes from
    // the failed encoding, and the rest of the object is still produced.
    const std::string json = TransactionToJson(static_cast<NetworkType>(9), tx, 1);
    EXPECT_NE(json.find("\"vout\":[{\"n\":0,\"value\":1,\"address\":null}]"), std::string::npos) << json;
}

TEST(CargoJson, PresenceFollowsTheFourByteStringsNotTheFormat) {
    struct Case {
        const char* name;
        EncryptedNote note;
        std::string expected;
    };
    // An untouched note has format 1, as the "none" case shows. Changing the format alone must
    // change the printed number but not make cargo present.
    EncryptedNote formatOnly;
    formatOnly.format = kNoteFormatMlKem1024;
    EncryptedNote ciphertextOnly;
    ciphertextOnly.ciphertext = Bytes(3, 1);
    EncryptedNote nonceOnly;
    nonceOnly.format = kNoteFormatMlKem1024;
    // A nonce alone makes cargo present although both printed sizes stay 0, so a reader of the
    // JSON cannot work out presence from the sizes.
    nonceOnly.nonce = Bytes(12, 1);
    EncryptedNote oddFormat;
    // The value must come out as the number 200, neither checked against known formats nor printed
    // as a character.
    oddFormat.format = 200;
    const Case cases[] = {
        {"none", EncryptedNote{}, "{\"present\":false,\"format\":1,\"ciphertextsize\":0,\"kemsize\":0}"},
        {"format byte only", formatOnly, "{\"present\":false,\"format\":2,\"ciphertextsize\":0,\"kemsize\":0}"},
        {"stored format as is", oddFormat, "{\"present\":false,\"format\":200,\"ciphertextsize\":0,\"kemsize\":0}"},
        {"ciphertext only", ciphertextOnly, "{\"present\":true,\"format\":1,\"ciphertextsize\":3,\"kemsize\":0}"},
        {"nonce only", nonceOnly, "{\"present\":true,\"format\":2,\"ciphertextsize\":0,\"kemsize\":0}"},
        {"full note", test::CargoNote(512), "{\"present\":true,\"format\":2,\"ciphertextsize\":512,\"kemsize\":1568}"},
    };
    for (const Case& c : cases) {
        Transaction tx;
        tx.cargo = c.note;
        EXPECT_EQ(CargoToJson(tx), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tovu
