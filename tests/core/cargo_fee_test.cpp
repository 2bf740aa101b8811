/*
 * Checks the extra fee a transaction owes for its encrypted note: the serialised size of the note
 * times a rate per byte. One table drives presence, size, surcharge and the sufficiency test
 * together, so the four functions cannot drift apart unnoticed.
 */
#include "core/cargo_fee.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/transaction.h"
#include "tests/support/fixtures.h"

namespace tovu {
namespace {

using test::CargoNote;

// The output is there to show that only the note is charged for: without a note the size stays 0
// despite the output.
Transaction WithNote(const EncryptedNote& note) {
    Transaction tx;
    tx.outputs.push_back(TxOutput{1, Bytes(32, 1)});
    tx.cargo = note;
    return tx;
}

TEST(CargoFee, ChargesPerByteOfTheSerialisedNote) {
    constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* name;
        EncryptedNote note;
        uint64_t feePerByte;
        uint64_t size;
        uint64_t surcharge;
    };
    EncryptedNote nonceOnly;
    nonceOnly.nonce = {1};
    // Setting the format alone does not make a note count as cargo.
    EncryptedNote emptyFormat2;
    emptyFormat2.format = kNoteFormatMlKem1024;
    // The length prefix is part of the size: 512 payload bytes give 1604 + 512 + 2 = 2118, as
    // their length needs three bytes instead of one. In the last case 1604 * 2^60 exceeds 64 bits,
    // so the charge saturates at the maximum instead of wrapping to a small fee.
    const Case cases[] = {
        {"no cargo", EncryptedNote{}, 50, 0, 0},
        {"empty note of format 2", emptyFormat2, 50, 0, 0},
        {"empty payload", CargoNote(0), 1, 1604, 1604},
        {"100-byte payload", CargoNote(100), 50, 1704, 85200},
        {"512-byte payload", CargoNote(512), 2, 2118, 4236},
        {"rate 0", CargoNote(100), 0, 1704, 0},
        {"format byte not consulted", nonceOnly, 1, SerializeEncryptedNote(nonceOnly).size(), 6},
        {"overflowing product", CargoNote(0), 0x1000000000000000, 1604, kAllOnes},
    };
    // A fee of exactly the surcharge suffices and one base unit less does not; an overflowing charge leaves only
    // the all-ones fee.
    for (const Case& c : cases) {
        const Transaction tx = WithNote(c.note);
        EXPECT_EQ(HasCargo(tx), c.size != 0) << c.name;
        EXPECT_EQ(CargoSize(tx), c.size) << c.name;
        EXPECT_EQ(CargoSurcharge(tx, c.feePerByte), c.surcharge) << c.name;
        EXPECT_TRUE(CargoFeeSufficient(tx, c.surcharge, c.feePerByte)) << c.name;
        // With a surcharge of 0, subtracting one would wrap to the largest fee, which is
        // sufficient.
        if (c.surcharge > 0) {
            EXPECT_FALSE(CargoFeeSufficient(tx, c.surcharge - 1, c.feePerByte)) << c.name;
        }
    }
}

}  // namespace
}  // namespace tovu
