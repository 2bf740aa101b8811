/*
 * Checks how the wallet keeps its transaction history in step with its file. Each test starts with
 * a newly created wallet, and payments from it are signed for regtest. A record is added directly
 * with RecordOutgoingTransaction, or in two steps: PrepareHistoryUpdate seals the next file image
 * while the wallet is unlocked, and CommitHistoryUpdate later puts it in place. Memory and disk
 * must change together, so a refusal or a failed save leaves the history as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/amount.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "core/transaction_signature.h"
#include "tests/support/temp_dir.h"
#include "wallet/wallet.h"

namespace tovu {
namespace {

const ByteSpan kPassword = TextBytes("history pass");

class WalletHistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.Sub("my.t7w");
        ASSERT_TRUE(wallet_.Create(path_, kPassword));
        // The commitment that outputs to this wallet carry. Payment puts it in the change output,
        // which is how the wallet tells change from money leaving.
        ASSERT_TRUE(wallet_.OwnershipCommitment(self_));
    }

    // Pays `away` to another wallet, `change` back to this one, with the fee declared; signed by this wallet.
    Transaction Payment(uint64_t away, uint64_t change, uint64_t fee, uint8_t seed = 1) const {
        Transaction tx;
        // The seed is the first byte of the spent txid, so another seed gives another transaction
        // id even for equal amounts.
        tx.inputs.push_back(TxInput{Hash256{seed}, 0, 0xffffffff});
        tx.outputs.push_back(TxOutput{away, Bytes(32, 0xaa)});
        tx.outputs.push_back(TxOutput{change, Bytes(self_.begin(), self_.end())});
        tx.fee = fee;
        tx.publicKey = wallet_.SigningPublicKey();
        SigningKeyPair keys;
        EXPECT_TRUE(wallet_.ExportSigningKeys(keys));
        EXPECT_TRUE(SignTransaction(tx, keys.secretKey, RegtestParams()));
        return tx;
    }

    Bytes File() const {
        Bytes out;
        EXPECT_TRUE(Wallet::ReadFileBytes(path_, out));
        return out;
    }

    // A separate wallet reads the file, so this reports what was saved and not what wallet_ holds
    // in memory.
    WalletHistory Reloaded() const {
        Wallet reader;
        EXPECT_TRUE(reader.Open(path_));
        EXPECT_TRUE(reader.Unlock(kPassword));
        return reader.History();
    }

    static WalletHistory Records(size_t count) {
        WalletHistory history(count);
        for (size_t i = 0; i < count; ++i) {
            // The index is spread over two bytes, since one would repeat after 256: record 258
            // starts 2, 1.
            history[i].txid[0] = static_cast<uint8_t>(i);
            history[i].txid[1] = static_cast<uint8_t>(i >> 8);
            history[i].direction = kWalletDirectionIncoming;
            history[i].state = kWalletStateConfirmed;
            history[i].amount = i;
            history[i].height = i;
        }
        return history;
    }

    test::TempDir dir_;
    std::string path_;
    Wallet wallet_;
    Hash256 self_{};
};

TEST_F(WalletHistoryTest, RecordsWhatLeftTheWalletAndSavesIt) {
    const Transaction tx = Payment(30, 12, 3);
    ASSERT_TRUE(wallet_.RecordOutgoingTransaction(tx, kPassword, RegtestParams()));
    // The 12 in change comes back and the fee has its own field, so the amount is 30. Height and
    // block hash stay at their defaults while the payment is pending.
    WalletTransactionRecord expected;
    expected.txid = ComputeTxid(tx);
    expected.direction = kWalletDirectionOutgoing;
    expected.state = kWalletStatePending;
    expected.amount = 30;
    expected.fee = 3;
    EXPECT_EQ(wallet_.History(), WalletHistory{expected});
    EXPECT_EQ(Reloaded(), WalletHistory{expected});

    // A payment only to itself is still outgoing, with nothing leaving.
    ASSERT_TRUE(wallet_.RecordOutgoingTransaction(Payment(0, 50, 2, 2), kPassword, RegtestParams()));
    EXPECT_EQ(wallet_.History().back().amount, 0u);
}

TEST_F(WalletHistoryTest, RecordingTheSamePaymentTwiceWritesOnce) {
    const Transaction tx = Payment(30, 12, 3);
    ASSERT_TRUE(wallet_.RecordOutgoingTransaction(tx, kPassword, RegtestParams()));
    // A save draws a fresh salt and nonce, so identical bytes afterwards show that the second call
    // wrote nothing.
    const Bytes once = File();
    ASSERT_TRUE(wallet_.RecordOutgoingTransaction(tx, kPassword, RegtestParams()));
    EXPECT_EQ(File(), once);
    EXPECT_EQ(wallet_.History().size(), 1u);
}

TEST_F(WalletHistoryTest, RefusesUnverifiedPaymentsAndLockedWallets) {
    const Bytes before = File();
    Transaction tampered = Payment(30, 12, 3);
    tampered.signature[10] ^= 1;
    EXPECT_FALSE(wallet_.RecordOutgoingTransaction(tampered, kPassword, RegtestParams()));
    // Signed for regtest but checked against testnet: the signature is bound to its network.
    EXPECT_FALSE(wallet_.RecordOutgoingTransaction(Payment(30, 12, 3), kPassword, TestnetParams()));
    EXPECT_FALSE(wallet_.RecordOutgoingTransaction(Payment(30, 12, 3), {}, RegtestParams()));
    // Both outputs now go elsewhere, and each is within MAX_MONEY while their sum is one over. It
    // must be signed again after the change, or the refusal would come from the stale signature.
    Transaction overflowing = Payment(MAX_MONEY, 0, 0);
    overflowing.outputs[1] = TxOutput{1, Bytes(32, 0xbb)};
    SigningKeyPair keys;
    ASSERT_TRUE(wallet_.ExportSigningKeys(keys));
    ASSERT_TRUE(SignTransaction(overflowing, keys.secretKey, RegtestParams()));
    EXPECT_FALSE(wallet_.RecordOutgoingTransaction(overflowing, kPassword, RegtestParams()));
    // Signed before the lock, because Payment takes the secret key from this same wallet.
    const Transaction good = Payment(30, 12, 3);
    wallet_.Lock();
    EXPECT_FALSE(wallet_.RecordOutgoingTransaction(good, kPassword, RegtestParams()));
    EXPECT_TRUE(wallet_.History().empty());
    EXPECT_EQ(File(), before);
}

TEST_F(WalletHistoryTest, RecordIsTakenBackWhenTheSaveFails) {
    const Transaction tx = Payment(30, 12, 3);
    // The file's place is taken by a folder, which the save refuses to replace.
    std::filesystem::remove(path_);
    std::filesystem::create_directory(path_);
    EXPECT_FALSE(wallet_.RecordOutgoingTransaction(tx, kPassword, RegtestParams()));
    EXPECT_TRUE(wallet_.History().empty());
    // The failed save must not leave a temporary file inside the folder either.
    EXPECT_TRUE(std::filesystem::is_empty(path_));
}

TEST_F(WalletHistoryTest, FullHistoryTakesNoNewRecordButAcceptsAKnownOne) {
    const Transaction known = Payment(30, 12, 3);
    // 999 records plus the known one reach the limit of 1000. The known record has nothing but its
    // txid filled in, so the payment is recognised by that alone.
    WalletHistory full = Records(999);
    WalletTransactionRecord knownRecord;
    knownRecord.txid = ComputeTxid(known);
    full.push_back(knownRecord);
    ASSERT_TRUE(wallet_.ReplaceHistory(full, kPassword));
    const Bytes before = File();
    EXPECT_FALSE(wallet_.RecordOutgoingTransaction(Payment(5, 1, 1, 9), kPassword, RegtestParams()));
    EXPECT_TRUE(wallet_.RecordOutgoingTransaction(known, kPassword, RegtestParams()));
    EXPECT_EQ(File(), before);
    EXPECT_EQ(wallet_.History(), full);
}

TEST_F(WalletHistoryTest, ReplaceHistoryRestoresTheOldListWhenItCannotBeSaved) {
    const WalletHistory first = Records(3);
    ASSERT_TRUE(wallet_.ReplaceHistory(first, kPassword));
    EXPECT_EQ(Reloaded(), first);
    const Bytes before = File();
    EXPECT_FALSE(wallet_.ReplaceHistory(Records(1001), kPassword));
    // The list length is fine here; a single fee out of range in the last record must be enough to
    // refuse the whole replacement.
    WalletHistory badFee = Records(2);
    badFee[1].fee = MAX_MONEY + 1;
    EXPECT_FALSE(wallet_.ReplaceHistory(badFee, kPassword));
    EXPECT_EQ(wallet_.History(), first);
    EXPECT_EQ(File(), before);
}

TEST_F(WalletHistoryTest, PreparedUpdateCommitsOnceEvenAfterLock) {
    const Transaction tx = Payment(30, 12, 3);
    const Hash256 binding{7};
    const Bytes before = File();
    WalletHistoryUpdate update;
    // Preparing changes neither the file nor the history. It stores the digest of the current file
    // so that the commit can tell whether the file has changed since.
    ASSERT_TRUE(wallet_.PrepareHistoryUpdate(binding, tx, kPassword, update, RegtestParams()));
    EXPECT_EQ(File(), before);
    EXPECT_TRUE(wallet_.History().empty());
    EXPECT_FALSE(update.committed);
    EXPECT_EQ(update.fileDigest, ConsensusSha256(before));
    EXPECT_EQ(update.record.amount, 30u);

    // The new image is already sealed, so committing needs neither the password nor the secret
    // keys.
    wallet_.Lock();
    ASSERT_TRUE(wallet_.CommitHistoryUpdate(update, binding, tx));
    EXPECT_TRUE(update.committed);
    // The sealed image is dropped once it is written, and the same update cannot be committed
    // again.
    EXPECT_TRUE(update.sealedFile.empty());
    EXPECT_EQ(wallet_.History(), WalletHistory{update.record});
    EXPECT_EQ(Reloaded(), WalletHistory{update.record});
    EXPECT_FALSE(wallet_.CommitHistoryUpdate(update, binding, tx));
}

TEST_F(WalletHistoryTest, CommitRefusesAnotherBindingOrSignatureAndAChangedFile) {
    const Transaction tx = Payment(30, 12, 3);
    const Hash256 binding{7};
    WalletHistoryUpdate update;
    ASSERT_TRUE(wallet_.PrepareHistoryUpdate(binding, tx, kPassword, update, RegtestParams()));
    const Bytes before = File();
    EXPECT_FALSE(wallet_.CommitHistoryUpdate(update, Hash256{8}, tx));
    Transaction resigned = tx;
    resigned.signature[0] ^= 1;
    // The txid does not cover the signature, so comparing ids would miss this change. The commit
    // has to check more than the id.
    ASSERT_EQ(ComputeTxid(resigned), ComputeTxid(tx));
    EXPECT_FALSE(wallet_.CommitHistoryUpdate(update, binding, resigned));
    EXPECT_EQ(File(), before);

    // Another writer saves in between: its file stands and the update stays uncommitted.
    ASSERT_TRUE(wallet_.Save(path_, kPassword));
    const Bytes other = File();
    EXPECT_FALSE(wallet_.CommitHistoryUpdate(update, binding, tx));
    EXPECT_EQ(File(), other);
    EXPECT_FALSE(update.committed);
    EXPECT_TRUE(wallet_.History().empty());
}

TEST_F(WalletHistoryTest, PreparingForARecordedPaymentKeepsTheRecordAsItIs) {
    const Transaction tx = Payment(30, 12, 3);
    WalletHistory existing = Records(2);
    // Already confirmed at height 44: preparing must neither turn it back into a pending record
    // nor add a second one.
    WalletTransactionRecord confirmed;
    confirmed.txid = ComputeTxid(tx);
    confirmed.state = kWalletStateConfirmed;
    confirmed.amount = 30;
    confirmed.height = 44;
    existing.push_back(confirmed);
    ASSERT_TRUE(wallet_.ReplaceHistory(existing, kPassword));

    WalletHistoryUpdate update;
    ASSERT_TRUE(wallet_.PrepareHistoryUpdate(Hash256{1}, tx, kPassword, update, RegtestParams()));
    EXPECT_EQ(update.record, confirmed);
    ASSERT_TRUE(wallet_.CommitHistoryUpdate(update, Hash256{1}, tx));
    EXPECT_EQ(wallet_.History(), existing);
    EXPECT_EQ(Reloaded(), existing);
}

TEST_F(WalletHistoryTest, PrepareRefusesUnverifiedPaymentsAndLeavesTheUpdate) {
    Transaction tampered = Payment(30, 12, 3);
    tampered.signature[0] ^= 1;
    WalletHistoryUpdate update;
    // A marker value, to show that a refused prepare leaves the caller's update untouched.
    update.record.amount = 99;
    EXPECT_FALSE(wallet_.PrepareHistoryUpdate(Hash256{1}, tampered, kPassword, update, RegtestParams()));
    EXPECT_FALSE(wallet_.PrepareHistoryUpdate(Hash256{1}, Payment(30, 12, 3), kPassword, update, TestnetParams()));
    EXPECT_EQ(update.record.amount, 99u);
    EXPECT_TRUE(update.sealedFile.empty());
}

}  // namespace
}  // namespace tovu
