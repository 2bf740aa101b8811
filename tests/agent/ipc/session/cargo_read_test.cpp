// Reading a transaction's cargo through the session: the kept password unlocks the wallet for one read only,
// and every status of the read.
#include "agent/ipc/session/cargo_read.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/ipc/session/agent_wallet_session.h"
#include "core/hash.h"
#include "tests/agent/ipc/session/session_fixture.h"
#include "wallet/cargo_seal.h"
#include "wallet/encrypted_note.h"

namespace tovu {
namespace {

// The input names a made-up coin and carries no signature, since these reads need the cargo and
// the txid but no valid spend. The check is an EXPECT because gtest's ASSERT macros cannot be used
// in a function that returns a value.
Transaction CarryingCargo(ByteSpan payload, ByteSpan recipientKey) {
    Transaction tx;
    tx.inputs.push_back(TxInput{Hash256{}, 3, 0xffffffff});
    tx.outputs.push_back(TxOutput{1000, test::Recipient()});
    std::string error;
    EXPECT_TRUE(EncryptCargo(payload, recipientKey, tx.cargo, error)) << error;
    return tx;
}

using CargoReadTest = test::SessionTest;

TEST_F(CargoReadTest, TheKeptPasswordUnlocksForOneReadOnly) {
    const std::string text = "line one\tcol\r\nline two";
    const Transaction tx = CarryingCargo(TextBytes(text), test::SharedWalletTemplate().kemPublicKey);
    CargoReadResult result;
    // With no password kept the read is refused, yet the txid is already filled in, so a caller
    // can still say which transaction it asked about.
    EXPECT_EQ(session_.ReadCargo(tx, result), CargoReadStatus::WalletLocked);
    EXPECT_EQ(result.txid, ComputeTxid(tx));
    EXPECT_TRUE(result.plaintext.empty());

    // Only the second of two kept passwords is in force.
    session_.KeepPassword(TextBytes("a wrong password"));
    // A wrong kept password gives the same status as none at all.
    EXPECT_EQ(session_.ReadCargo(tx, result), CargoReadStatus::WalletLocked);
    EXPECT_TRUE(wallet_.IsLocked());
    session_.KeepPassword(test::AgentPassword());
    ASSERT_EQ(session_.ReadCargo(tx, result), CargoReadStatus::Ok);
    EXPECT_TRUE(wallet_.IsLocked());
    EXPECT_EQ(std::string(result.plaintext.begin(), result.plaintext.end()), text);
    // The size counts bytes of the plaintext, 22 for this text with its tab, CR and LF.
    EXPECT_EQ(result.size, text.size());
    EXPECT_EQ(result.format, kNoteFormatMlKem1024);
    EXPECT_TRUE(result.utf8);

    // No password is kept again before this second read: the one kept above serves it too,
    // although the wallet was locked in between. Bytes that are not printable text are still
    // delivered with Ok, and `utf8` tells the caller not to show them as text.
    const Bytes binary{0x01, 0x02};
    ASSERT_EQ(session_.ReadCargo(CarryingCargo(binary, test::SharedWalletTemplate().kemPublicKey), result),
              CargoReadStatus::Ok);
    EXPECT_EQ(result.plaintext, binary);
    EXPECT_FALSE(result.utf8);
}

TEST_F(CargoReadTest, NoCargoAndCargoForAnotherWallet) {
    session_.KeepPassword(test::AgentPassword());
    Transaction plain;
    plain.outputs.push_back(TxOutput{5, test::Recipient()});
    CargoReadResult result;
    // Leftovers of an earlier read, which the refused one below has to clear.
    result.plaintext = {9, 9};
    EXPECT_EQ(session_.ReadCargo(plain, result), CargoReadStatus::NoCargo);
    EXPECT_EQ(result.format, kNoteFormatNone);
    EXPECT_EQ(result.txid, ComputeTxid(plain));
    EXPECT_TRUE(result.plaintext.empty());

    const KemKeyPair other = MlKem1024KeyPair();
    // The password is right here, so the status comes from the foreign key, and the wallet must be
    // locked after this failed read as well.
    EXPECT_EQ(session_.ReadCargo(CarryingCargo(TextBytes("hi"), other.publicKey), result),
              CargoReadStatus::NotForThisWallet);
    EXPECT_TRUE(wallet_.IsLocked());
}

TEST_F(CargoReadTest, DecryptionNeedsTheWalletUnlocked) {
    const Transaction tx = CarryingCargo(TextBytes("x"), test::SharedWalletTemplate().kemPublicKey);
    CargoReadResult result;
    // This function takes the wallet as it finds it and uses no kept password; unlocking is the
    // session's part. A wallet that was never opened counts as locked.
    EXPECT_EQ(DecryptTransactionCargo(wallet_, tx, result), CargoReadStatus::WalletLocked);
    Wallet empty;
    EXPECT_EQ(DecryptTransactionCargo(empty, tx, result), CargoReadStatus::WalletLocked);
    ASSERT_TRUE(wallet_.Unlock(test::AgentPassword()));
    EXPECT_EQ(DecryptTransactionCargo(wallet_, tx, result), CargoReadStatus::Ok);
    wallet_.Lock();
}

}  // namespace
}  // namespace tovu
