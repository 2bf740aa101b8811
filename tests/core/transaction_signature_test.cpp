/*
 * Checks ML-DSA-87 signing on raw messages first, then the signing of transactions built on it. A
 * transaction's signature covers a preimage made of a fixed tag, the network id and the unsigned
 * form, so it holds for one network and breaks when a covered field changes. The txid leaves the
 * signature out, and signing again does not alter it. Failure is reported by an empty signature
 * from MlDsa87Sign and by false from SignTransaction, and the tests pin what each failure leaves
 * behind.
 */
#include "core/transaction_signature.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/bytes.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "core/ml_dsa87.h"
#include "core/transaction.h"
#include "tests/support/signing.h"

namespace tovu {
namespace {

using test::Signed;
using test::TestKeyPair;
using test::UnsignedSpend;

// Fixes the byte lengths that other code and fixtures rely on: 2592 for the public key, 4896 for
// the secret key and 4627 for the signature, which carries type 1.
TEST(MlDsa87, KeyPairAndSignatureHaveTheSchemeSizes) {
    const SigningKeyPair& pair = TestKeyPair();
    EXPECT_EQ(pair.publicKey.size(), 2592u);
    EXPECT_EQ(pair.secretKey.size(), 4896u);
    const Bytes message = {1, 2, 3};
    const TypedSignature sig = MlDsa87Sign(message, pair);
    EXPECT_EQ(sig.type, 1);
    ASSERT_EQ(sig.signature.size(), 4627u);
    EXPECT_TRUE(MlDsa87Verify(message, sig, pair.publicKey));
    EXPECT_FALSE(MlDsa87Verify(Bytes{1, 2, 4}, sig, pair.publicKey));
}

TEST(MlDsa87, RefusesWrongLengthsAndTypesWithoutVerifying) {
    const SigningKeyPair& pair = TestKeyPair();
    const Bytes message = {9};
    const TypedSignature good = MlDsa87Sign(message, pair);
    ASSERT_TRUE(MlDsa87Verify(message, good, pair.publicKey));

    TypedSignature shortSig = good;
    shortSig.signature.pop_back();
    TypedSignature longSig = good;
    longSig.signature.push_back(0);
    TypedSignature otherType = good;
    // The signature bytes stay correct and only the type differs, so the refusal must come from
    // the type.
    otherType.type = 2;
    const Bytes shortKey(pair.publicKey.begin(), pair.publicKey.end() - 1);
    EXPECT_FALSE(MlDsa87Verify(message, shortSig, pair.publicKey));
    EXPECT_FALSE(MlDsa87Verify(message, longSig, pair.publicKey));
    EXPECT_FALSE(MlDsa87Verify(message, otherType, pair.publicKey));
    EXPECT_FALSE(MlDsa87Verify(message, good, shortKey));

    // Signing needs both halves of the pair at their exact sizes.
    SigningKeyPair noPublic{{}, pair.secretKey};
    // One byte short of 4896. The result below still has type 1, so a caller must detect failure
    // by the empty signature and not by the type.
    SigningKeyPair shortSecret{pair.publicKey, SecureBytes(pair.secretKey.begin(), pair.secretKey.end() - 1)};
    EXPECT_TRUE(MlDsa87Sign(message, noPublic).signature.empty());
    EXPECT_EQ(MlDsa87Sign(message, shortSecret).type, 1);
    EXPECT_TRUE(MlDsa87Sign(message, shortSecret).signature.empty());
}

TEST(TransactionSigning, PreimageIsTagNetworkIdAndUnsignedForm) {
    Transaction tx = Signed(UnsignedSpend());
    const Bytes preimage = TransactionSigningPreimage(tx, TestnetParams());
    const Bytes unsignedTx = SerializeUnsignedTransaction(tx);
    ASSERT_EQ(preimage.size(), 20 + unsignedTx.size());
    // The tag is 15 characters and a zero byte. The explicit length of 16 keeps that zero, which
    // building a string from the literal alone would drop.
    EXPECT_EQ(std::string(preimage.begin(), preimage.begin() + 16), std::string("Tovu/tx-sign/v1\0", 16));
    Bytes id;
    // Written with the project's own serializer, so the test compares the id in the same byte
    // order. The layout is 16 + 4 = 20 bytes before the unsigned form.
    WriteU32(id, TestnetParams().networkId);
    EXPECT_EQ(Bytes(preimage.begin() + 16, preimage.begin() + 20), id);
    EXPECT_EQ(Bytes(preimage.begin() + 20, preimage.end()), unsignedTx);
    // The signature bytes are outside the preimage.
    tx.signature.clear();
    EXPECT_EQ(TransactionSigningPreimage(tx, TestnetParams()), preimage);
}

TEST(TransactionSigning, SignatureVerifiesOnlyOnItsOwnNetwork) {
    const ChainParams* const networks[] = {&MainnetParams(), &PrelaunchMainnetParams(), &TestnetParams(),
                                           &RegtestParams()};
    for (const ChainParams* signer : networks) {
        const Transaction tx = Signed(UnsignedSpend(), *signer);
        for (const ChainParams* verifier : networks) {
            // Compares addresses, which identify the network. Of the 16 pairs only the 4 with the
            // same signer and verifier may succeed.
            EXPECT_EQ(VerifyTransactionSignature(tx, *verifier), signer == verifier)
                << signer->networkId << " verified under " << verifier->networkId;
        }
    }
}

TEST(TransactionSigning, ChangingAnyCoveredFieldBreaksTheSignature) {
    Transaction base = UnsignedSpend();
    // The note is filled in before signing, so the cargo is covered by the signature and the
    // payload row has a byte to flip.
    base.cargo.format = kNoteFormatMlKem1024;
    base.cargo.kemCiphertext = Bytes(1568, 1);
    base.cargo.nonce = Bytes(12, 2);
    base.cargo.tag = Bytes(16, 3);
    base.cargo.ciphertext = Bytes(40, 4);
    base = Signed(base);
    ASSERT_TRUE(VerifyTransactionSignature(base, RegtestParams()));

    struct Case {
        const char* name;
        std::function<void(Transaction&)> change;
    };
    // Rows that assign a constant work only while it differs from the fixture's value; otherwise
    // nothing changes and the checks below fail.
    const Case cases[] = {
        {"input index", [](Transaction& t) { t.inputs[0].prevIndex = 1; }},
        {"input txid", [](Transaction& t) { t.inputs[0].prevTxid[31] ^= 1; }},
        {"sequence", [](Transaction& t) { t.inputs[0].sequence = 0; }},
        {"output value", [](Transaction& t) { t.outputs[0].value += 1; }},
        {"output script", [](Transaction& t) { t.outputs[0].script[0] ^= 1; }},
        {"declared fee", [](Transaction& t) { t.fee = 1; }},
        {"cargo payload", [](Transaction& t) { t.cargo.ciphertext[0] ^= 1; }},
        {"public key", [](Transaction& t) { t.publicKey[100] ^= 1; }},
        {"version", [](Transaction& t) { t.version = 2; }},
    };
    const Hash256 txid = ComputeTxid(base);
    for (const Case& c : cases) {
        Transaction tx = base;
        c.change(tx);
        EXPECT_FALSE(VerifyTransactionSignature(tx, RegtestParams())) << c.name;
        // The txid must move with each of these fields as well, the public key included, so it
        // commits to the same content as the signature.
        EXPECT_NE(ComputeTxid(tx), txid) << c.name;
    }
}

TEST(TransactionSigning, FailedSigningKeepsTypeOneAndTheOldSignature) {
    Transaction tx = UnsignedSpend();
    tx.signatureType = 2;
    tx.signature = {7, 7, 7};
    // Not empty, so signing gets past the early refusal and fails later. By then the type has been
    // set to 1, but the old signature is replaced only on success.
    const Bytes shortSecret(TestKeyPair().secretKey.begin(), TestKeyPair().secretKey.end() - 1);
    EXPECT_FALSE(SignTransaction(tx, shortSecret, RegtestParams()));
    EXPECT_EQ(tx.signatureType, 1);
    EXPECT_EQ(tx.signature, (Bytes{7, 7, 7}));

    // Refused up front: nothing is touched.
    Transaction noKey = UnsignedSpend();
    // A missing public key or an empty secret is refused before the type is written, so the 2 set
    // here must remain.
    noKey.publicKey.clear();
    noKey.signatureType = 2;
    EXPECT_FALSE(SignTransaction(noKey, TestKeyPair().secretKey, RegtestParams()));
    EXPECT_EQ(noKey.signatureType, 2);
    Transaction noSecret = UnsignedSpend();
    noSecret.signatureType = 2;
    EXPECT_FALSE(SignTransaction(noSecret, Bytes{}, RegtestParams()));
    EXPECT_EQ(noSecret.signatureType, 2);
}

TEST(TransactionSigning, SignatureFromAnotherKeyDoesNotVerify) {
    const SigningKeyPair other = MlDsa87GenerateKeyPair();
    Transaction tx = UnsignedSpend();
    // Signing succeeds although the secret does not belong to the transaction's public key:
    // SignTransaction does not compare the two. Only verification shows the mismatch, so true from
    // signing does not mean that the result verifies.
    EXPECT_TRUE(SignTransaction(tx, other.secretKey, RegtestParams()));
    EXPECT_FALSE(VerifyTransactionSignature(tx, RegtestParams()));
}

TEST(TransactionSigning, NeverVerifiesWithoutKeyOrSignatureOrWithTypeTwo) {
    const Transaction good = Signed(UnsignedSpend());
    Transaction typeTwo = good;
    typeTwo.signatureType = 2;
    Transaction noKey = good;
    noKey.publicKey.clear();
    Transaction noSig = good;
    noSig.signature.clear();
    // Each copy differs from a valid transaction in one respect, so each refusal has a single
    // cause.
    for (const Transaction* tx : {&typeTwo, &noKey, &noSig}) {
        EXPECT_FALSE(VerifyTransactionSignature(*tx, RegtestParams()));
    }
}

TEST(TransactionSigning, SigningTwiceKeepsTheTxidAndBothSignaturesVerify) {
    const Transaction first = Signed(UnsignedSpend());
    // Signs a transaction that already carries a signature; the old one must not enter the new
    // preimage or the txid.
    const Transaction second = Signed(first);
    EXPECT_TRUE(VerifyTransactionSignature(first, RegtestParams()));
    EXPECT_TRUE(VerifyTransactionSignature(second, RegtestParams()));
    EXPECT_EQ(ComputeTxid(first), ComputeTxid(second));
    // Even the transaction that was never signed has this txid, so it can be known before signing.
    EXPECT_EQ(ComputeTxid(first), ComputeTxid(UnsignedSpend()));
}

}  // namespace
}  // namespace tovu
