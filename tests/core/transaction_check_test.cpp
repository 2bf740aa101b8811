/*
 * Checks which code an ordinary transaction, a coinbase and a transaction's inputs get when one or
 * more rules are broken. Each table row starts from a fresh transaction and names the expected
 * code; rows that break two rules at once fix which of them is tested first, so reordering checks
 * in the code under test fails here. Several limits are tried on both sides, such as 4096 and 4097
 * outputs. The stand-alone checks let an empty input list and an excessive output sum pass; the
 * input table covers those with a map of spendable coins.
 */
#include "core/transaction_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/amount.h"
#include "core/chain_params.h"
#include "core/genesis.h"
#include "core/hash.h"
#include "core/transaction.h"
#include "tests/support/fixtures.h"
#include "tests/support/signing.h"

namespace tovu {
namespace {

using test::CargoNote;
using test::Signed;
using test::TestOwnerScript;
using test::UnsignedSpend;

// Pads the signature so that the full serialisation is exactly `total` bytes (a large one, so its length
// takes the 5-byte CompactSize form).
void PadToSize(Transaction& tx, size_t total) {
    tx.signature.clear();
    // The full form is the unsigned form less one byte, plus a 5-byte length and the signature. If
    // the unsigned form took 3000 bytes, a total of 2097152 would need 2097152 - 2999 - 5 =
    // 2094148 filler bytes. Signatures shorter than 65536 bytes have a shorter length prefix, so
    // the sum holds only for large totals.
    const size_t withoutSignature = SerializeUnsignedTransaction(tx).size() - 1;
    tx.signature.assign(total - withoutSignature - 5, 0x5a);
    // A failed ASSERT returns from this helper only; the calling test carries on with the wrongly
    // sized transaction.
    ASSERT_EQ(SerializeTransaction(tx).size(), total);
}

struct TxCase {
    const char* name;
    // Edits a transaction that is already well formed, so a row states only what it breaks.
    std::function<void(Transaction&)> change;
    ValidationCode expected;
};

// The rules in their order of evaluation: each case breaks one or more, and the first broken one decides.
TEST(TransactionRules, FirstBrokenRuleDecidesTheCode) {
    using V = ValidationCode;
    const TxCase cases[] = {
        {"well formed, signature not verified", [](Transaction&) {}, V::Valid},
        {"version 2 and signature type 7",
         [](Transaction& t) {
             // Type 7 is no accepted type either, so the expected code shows that the version is
             // tested before the signature type.
             t.version = 2;
             t.signatureType = 7;
         },
         V::UnsupportedVersion},
        {"signature type 0", [](Transaction& t) { t.signatureType = 0; }, V::BadSignature},
        {"signature type 2 with everything else broken",
         [](Transaction& t) {
             // Type 2 has a code of its own, unlike type 0, and it is settled before outputs,
             // cargo, key or signature are looked at.
             t.signatureType = 2;
             t.outputs.assign(4097, TxOutput{MAX_MONEY + 1, {}});
             t.publicKey.clear();
             t.signature.clear();
             t.cargo.format = 9;
         },
         V::FeatureNotActive},
        {"4097 outputs and no inputs",
         [](Transaction& t) {
             // An empty input list passes this check, as the "no inputs" row shows; it becomes
             // MissingInput only in CheckTransactionInputs.
             t.inputs.clear();
             t.outputs.assign(4097, t.outputs[0]);
         },
         V::SizeLimit},
        {"4097 inputs and no outputs",
         [](Transaction& t) {
             t.inputs.assign(4097, t.inputs[0]);
             // No outputs alone gives BadAmounts, so SizeLimit here means that the counts are
             // compared before the outputs are required.
             t.outputs.clear();
         },
         V::SizeLimit},
        {"4096 inputs and outputs",
         [](Transaction& t) {
             t.inputs.assign(4096, t.inputs[0]);
             t.outputs.assign(4096, t.outputs[0]);
         },
         V::Valid},
        {"no outputs", [](Transaction& t) { t.outputs.clear(); }, V::BadAmounts},
        {"no inputs", [](Transaction& t) { t.inputs.clear(); }, V::Valid},
        {"value above MAX_MONEY before a 31-byte script",
         [](Transaction& t) {
             // Both the value and the script length are wrong; within one output the value is
             // tested first.
             t.outputs[0] = TxOutput{MAX_MONEY + 1, Bytes(31, 1)};
         },
         V::BadAmounts},
        {"value MAX_MONEY with a 31-byte script",
         [](Transaction& t) {
             // MAX_MONEY itself is still in range, which leaves the script to decide.
             t.outputs[0] = TxOutput{MAX_MONEY, Bytes(31, 1)};
         },
         V::BadOwnership},
        {"bad script in an earlier output than a bad value",
         [](Transaction& t) {
             // The extra byte spoils output 0 and the value spoils output 1. BadOwnership shows
             // that outputs are walked one at a time, value then script, and not all values before
             // all scripts.
             t.outputs[0].script.push_back(0);
             t.outputs.push_back(TxOutput{MAX_MONEY + 1, Bytes(32, 1)});
         },
         V::BadOwnership},
        {"output sum above MAX_MONEY is not looked at",
         [](Transaction& t) {
             // Each value is in range on its own and the total of 2 * MAX_MONEY is ignored. The
             // input table expects BadAmounts for an excessive sum.
             t.outputs.assign(2, TxOutput{MAX_MONEY, Bytes(32, 1)});
         },
         V::Valid},
        {"empty note of format 2", [](Transaction& t) { t.cargo.format = kNoteFormatMlKem1024; },
         V::UnsupportedVersion},
        {"empty note of version 9 is fine", [](Transaction& t) { t.cargo.noteVersion = 9; }, V::Valid},
        {"note with an empty payload", [](Transaction& t) { t.cargo = CargoNote(0); }, V::Valid},
        {"note with a 512-byte payload", [](Transaction& t) { t.cargo = CargoNote(512); }, V::Valid},
        {"note with a 513-byte payload", [](Transaction& t) { t.cargo = CargoNote(513); }, V::SizeLimit},
        {"note with an 11-byte nonce",
         [](Transaction& t) {
             // A payload of 513 bytes alone gives SizeLimit. With the nonce one byte short as
             // well, BadCargo wins, so the field lengths are tested before the payload limit.
             t.cargo = CargoNote(513);
             t.cargo.nonce.pop_back();
         },
         V::BadCargo},
        {"note with a 1567-byte KEM ciphertext",
         [](Transaction& t) {
             t.cargo = CargoNote(10);
             t.cargo.kemCiphertext.pop_back();
         },
         V::BadCargo},
        {"note with a 15-byte tag",
         [](Transaction& t) {
             t.cargo = CargoNote(10);
             t.cargo.tag.pop_back();
         },
         V::BadCargo},
        {"note content under format 1",
         [](Transaction& t) {
             // The content is well shaped, but this format admits none, so the mismatch alone
             // makes it BadCargo.
             t.cargo = CargoNote(10);
             t.cargo.format = kNoteFormatNone;
         },
         V::BadCargo},
        {"note of version 2",
         [](Transaction& t) {
             // The note version counts only when there is content: an empty note of version 9
             // passes above, while this one does not.
             t.cargo = CargoNote(10);
             t.cargo.noteVersion = 2;
         },
         V::BadCargo},
        {"payload alone", [](Transaction& t) { t.cargo.ciphertext = {1}; }, V::BadCargo},
        {"bad cargo before an empty signature",
         [](Transaction& t) {
             // Either fault would be refused alone; the code shows that cargo comes before the key
             // and signature.
             t.cargo.nonce = {1};
             t.signature.clear();
         },
         V::BadCargo},
        {"empty public key", [](Transaction& t) { t.publicKey.clear(); }, V::BadSignature},
        {"empty signature, unverified", [](Transaction& t) { t.signature.clear(); }, V::BadSignature},
        {"2097152 bytes", [](Transaction& t) { PadToSize(t, 2097152); }, V::Valid},
        {"2097153 bytes", [](Transaction& t) { PadToSize(t, 2097153); }, V::SizeLimit},
    };
    for (const TxCase& c : cases) {
        Transaction tx = UnsignedSpend();
        // Filler of the length a real signature has. Verification is off in this table, so its
        // content never matters, but the signature must still be present.
        tx.signature = Bytes(4627, 0x33);
        c.change(tx);
        EXPECT_EQ(CheckTransaction(tx, RegtestParams(), false), c.expected) << c.name;
        // Read after the change, so rows with type 0, 2 or 7 skip the body check. For type 1 both
        // functions must agree on every row, the empty signature and the total size included.
        if (tx.signatureType == 1) {
            EXPECT_EQ(CheckTransactionBody(tx, RegtestParams(), false), c.expected) << c.name;
        }
    }
}

TEST(TransactionRules, VerifiesTheSignatureOnlyWhenAsked) {
    const Transaction good = Signed(UnsignedSpend(), TestnetParams());
    EXPECT_EQ(CheckTransaction(good, TestnetParams(), true), ValidationCode::Valid);
    // The same transaction fails under another network's parameters only because its signature is
    // verified; without that step nothing in it depends on the network.
    EXPECT_EQ(CheckTransaction(good, MainnetParams(), true), ValidationCode::BadSignature);
    EXPECT_EQ(CheckTransaction(good, MainnetParams(), false), ValidationCode::Valid);

    // A bad signature is caught before the size limit.
    Transaction oversized = good;
    // Padding also replaces the real signature with filler, so this one transaction breaks both
    // the signature rule and the size rule.
    PadToSize(oversized, 2097153);
    EXPECT_EQ(CheckTransaction(oversized, TestnetParams(), true), ValidationCode::BadSignature);
    EXPECT_EQ(CheckTransaction(oversized, TestnetParams(), false), ValidationCode::SizeLimit);
}

// Builds a coinbase that is valid at the given height. The fee field must equal the height, and
// above genesis the output needs a 32-byte script, because the genesis output is refused there.
Transaction Coinbase(uint64_t height) {
    Transaction tx = test::GenesisShapedCoinbase();
    tx.fee = height;
    if (height > 0) tx.outputs[0] = TxOutput{5000, Bytes(32, 0xc1)};
    return tx;
}

TEST(CoinbaseRules, FirstBrokenRuleDecidesTheCodeAtEachHeight) {
    using V = ValidationCode;
    struct Case {
        const char* name;
        uint64_t height;
        std::function<void(Transaction&)> change;
        ValidationCode expected;
    };
    const auto zeroOutput = [](Bytes script) {
        // The script is captured by value because the returned function runs later, when the
        // parameter no longer exists.
        return [script](Transaction& t) { t.outputs[0] = TxOutput{0, script}; };
    };
    Bytes text32(32, 'x'), text33(33, 'x'), text256(256, 'x'), text257(257, 'x');
    // Sets the leading marker byte. With it, and with a value of zero, genesis accepts texts of 33
    // to 256 bytes in total; 32 and 257 are the nearest refused lengths.
    for (Bytes* b : {&text32, &text33, &text256, &text257}) (*b)[0] = 0x6a;
    // Coinbase() copies the height into the fee, so the two still match in that row and only the
    // range of the height can be at fault.
    const uint64_t farHeight = MAX_MONEY + 1;

    const Case cases[] = {
        {"genesis shape", 0, [](Transaction&) {}, V::Valid},
        {"ordinary coinbase", 5, [](Transaction&) {}, V::Valid},
        {"version 2", 5, [](Transaction& t) { t.version = 2; }, V::UnsupportedVersion},
        {"two inputs and 4097 outputs", 5,
         [](Transaction& t) {
             // Too many outputs alone gives SizeLimit; BadCoinbase shows that the input count is
             // tested first.
             t.inputs.push_back(t.inputs[0]);
             t.outputs.assign(4097, t.outputs[0]);
         },
         V::BadCoinbase},
        {"no inputs", 5, [](Transaction& t) { t.inputs.clear(); }, V::BadCoinbase},
        {"4097 outputs with a wrong fee", 5,
         [](Transaction& t) {
             t.outputs.assign(4097, t.outputs[0]);
             // The wrong fee alone gives BadCoinbase, so the output count is tested before the
             // fee.
             t.fee = 4;
         },
         V::SizeLimit},
        {"fee 4 at height 5", 5, [](Transaction& t) { t.fee = 4; }, V::BadCoinbase},
        {"height above MAX_MONEY", farHeight, [](Transaction&) {}, V::BadCoinbase},
        {"signature type 2", 5, [](Transaction& t) { t.signatureType = 2; }, V::BadCoinbase},
        {"non-null previous txid", 5, [](Transaction& t) { t.inputs[0].prevTxid[0] = 1; }, V::BadCoinbase},
        {"previous index 0", 5, [](Transaction& t) { t.inputs[0].prevIndex = 0; }, V::BadCoinbase},
        {"sequence 0", 5, [](Transaction& t) { t.inputs[0].sequence = 0; }, V::BadCoinbase},
        {"no outputs", 5, [](Transaction& t) { t.outputs.clear(); }, V::BadCoinbase},
        {"public key", 5, [](Transaction& t) { t.publicKey = {1}; }, V::BadCoinbase},
        {"signature", 5, [](Transaction& t) { t.signature = {1}; }, V::BadCoinbase},
        {"value above MAX_MONEY with a 31-byte script", 5,
         [](Transaction& t) {
             // The value is tested before the script here too, but a coinbase reports
             // BadCoinbaseAmount where an ordinary transaction reports BadAmounts.
             t.outputs[0] = TxOutput{MAX_MONEY + 1, Bytes(31, 0)};
         },
         V::BadCoinbaseAmount},
        {"31-byte script", 5, [](Transaction& t) { t.outputs[0].script.pop_back(); }, V::BadOwnership},
        {"genesis marker above genesis", 5, zeroOutput({0x51}), V::BadOwnership},
        {"genesis value above MAX_MONEY", 0, [](Transaction& t) { t.outputs[0].value = MAX_MONEY + 1; },
         V::BadCoinbaseAmount},
        {"genesis value on the marker", 0, [](Transaction& t) { t.outputs[0].value = 1; }, V::Valid},
        {"genesis value on a text", 0,
         [text33](Transaction& t) {
             // The length is acceptable, so the value of 1 is what fails: a genesis text must
             // carry zero, while the genesis marker may carry a value.
             t.outputs[0] = TxOutput{1, text33};
         },
         V::BadCoinbase},
        {"genesis ordinary script", 0, zeroOutput(Bytes(32, 0xc1)), V::BadCoinbase},
        {"genesis text of 32 bytes", 0, zeroOutput(text32), V::BadCoinbase},
        {"genesis text of 33 bytes", 0, zeroOutput(text33), V::Valid},
        {"genesis text of 256 bytes", 0, zeroOutput(text256), V::Valid},
        {"genesis text of 257 bytes", 0, zeroOutput(text257), V::BadCoinbase},
        {"genesis marker alone", 0, zeroOutput({0x6a}), V::BadCoinbase},
        {"genesis text without marker", 0, zeroOutput({0x6b, 'x'}), V::BadCoinbase},
        {"genesis empty script", 0, zeroOutput({}), V::BadCoinbase},
        {"note of version 2", 5, [](Transaction& t) { t.cargo.noteVersion = 2; }, V::BadCargo},
        {"note with content", 0, [](Transaction& t) { t.cargo = CargoNote(0); }, V::BadCargo},
    };
    for (const Case& c : cases) {
        Transaction tx = Coinbase(c.height);
        c.change(tx);
        EXPECT_EQ(CheckCoinbase(tx, c.height), c.expected) << c.name;
        // The yes-or-no form must agree with the code on every row, so the two cannot drift apart.
        EXPECT_EQ(IsValidCoinbase(tx, c.height), c.expected == V::Valid) << c.name;
    }
    // The launched main network's genesis coinbase carries its 119-byte text.
    EXPECT_TRUE(IsValidCoinbase(BuildGenesisCoinbase(MainnetParams()), 0));
}

TEST(InputRules, FirstBrokenRuleDecidesTheCodeAndTheFee) {
    using V = ValidationCode;
    const Bytes mine = TestOwnerScript();
    Bytes other = mine;
    // One flipped bit is enough to make it another owner's script of the same length.
    other[0] ^= 1;
    const auto outpoint = [](uint8_t id) {
        Hash256 h{};
        h.fill(id);
        // The id fills the hash and is the index too, so outpoints with different ids differ in
        // both parts.
        return OutPoint{h, id};
    };
    const auto input = [](const OutPoint& o) { return TxInput{o.txid, o.index, 0xffffffff}; };
    struct Case {
        const char* name;
        std::vector<std::pair<OutPoint, Coin>> coins;
        std::vector<OutPoint> spends;
        std::vector<uint64_t> outputs;
        // A coinbase coin needs 100 blocks: from height 50 it is refused at 149 and accepted at
        // 150. The row with coin height 500 and spend height 49 guards the unsigned difference,
        // which would wrap to a huge age if subtracted without a comparison.
        uint64_t spendHeight;
        ValidationCode expected;
        uint64_t fee;  // when Valid
    };
    // The fields are value and script, then the height the coin was created at, then whether it
    // came from a coinbase.
    const Coin ten{{10, mine}, 1, false};
    const Coin five{{5, mine}, 1, false};
    const OutPoint a = outpoint(1), b = outpoint(2), missing = outpoint(3);
    // Rows with two faults fix the order: a coin is looked up before duplicates are reported, so a
    // missing coin named twice is MissingInput, and its owner is compared before its value is
    // ranged. The fee is inputs less outputs, such as 10 + 5 - 12 = 3.
    const Case cases[] = {
        {"exact spend", {{a, ten}}, {a}, {10}, 2, V::Valid, 0},
        {"fee from two coins", {{a, ten}, {b, five}}, {a, b}, {12}, 2, V::Valid, 3},
        {"outputs above inputs", {{a, ten}}, {a}, {11}, 2, V::BadAmounts, 0},
        {"no inputs", {{a, ten}}, {}, {10}, 2, V::MissingInput, 0},
        {"missing coin", {{a, ten}}, {a, missing}, {10}, 2, V::MissingInput, 0},
        {"same coin twice", {{a, ten}}, {a, a}, {10}, 2, V::DuplicateSpend, 0},
        {"same missing coin twice", {{a, ten}}, {missing, missing}, {10}, 2, V::MissingInput, 0},
        {"another key's coin", {{a, ten}, {b, {{5, other}, 1, false}}}, {a, b}, {10}, 2, V::BadOwnership, 0},
        {"another key's overflowing coin", {{a, {{MAX_MONEY + 1, other}, 1, false}}}, {a}, {10}, 2, V::BadOwnership, 0},
        {"commitment with a trailing byte",
         {{a,
           {{10,
             [&] {
                 Bytes s = mine;
                 // The first 32 bytes still match the owner, so a comparison of the prefix alone
                 // would wrongly accept this coin.
                 s.push_back(0);
                 return s;
             }()},
            1,
            false}}},
         {a},
         {10},
         2,
         V::BadOwnership,
         0},
        {"coinbase of height 50 at 149", {{a, {{10, mine}, 50, true}}}, {a}, {10}, 149, V::ImmatureCoinbase, 0},
        {"coinbase of height 50 at 150", {{a, {{10, mine}, 50, true}}}, {a}, {10}, 150, V::Valid, 0},
        {"coinbase spent below its height", {{a, {{10, mine}, 500, true}}}, {a}, {10}, 49, V::ImmatureCoinbase, 0},
        {"ordinary coin has no maturity", {{a, {{10, mine}, 500, false}}}, {a}, {10}, 0, V::Valid, 0},
        {"coin above MAX_MONEY", {{a, {{MAX_MONEY + 1, mine}, 1, false}}}, {a}, {1}, 2, V::BadAmounts, 0},
        {"input sum above MAX_MONEY",
         {{a, {{MAX_MONEY, mine}, 1, false}}, {b, five}},
         {a, b},
         {1},
         2,
         V::BadAmounts,
         0},
        {"output sum above MAX_MONEY", {{a, {{MAX_MONEY, mine}, 1, false}}}, {a}, {MAX_MONEY, 1}, 2, V::BadAmounts, 0},
        {"output above MAX_MONEY", {{a, ten}}, {a}, {MAX_MONEY + 1}, 2, V::BadAmounts, 0},
    };
    for (const Case& c : cases) {
        Transaction tx = UnsignedSpend();
        tx.fee = 999;  // not compared here
        tx.inputs.clear();
        for (const OutPoint& o : c.spends) tx.inputs.push_back(input(o));
        tx.outputs.clear();
        for (uint64_t v : c.outputs) tx.outputs.push_back(TxOutput{v, mine});
        const CoinMap coins(c.coins.begin(), c.coins.end());
        // A value no row expects as its fee. It must survive every failure, which proves that the
        // fee is written only on success.
        uint64_t fee = 777;
        EXPECT_EQ(CheckTransactionInputs(tx, coins, c.spendHeight, fee), c.expected) << c.name;
        EXPECT_EQ(fee, c.expected == V::Valid ? c.fee : 777) << c.name;
    }
}

}  // namespace
}  // namespace tovu
