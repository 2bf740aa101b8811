// A payment of the agent's session on a regression-test chain: coins paid to the wallet in a mined block, a
// cargo proposal with its surcharge at the node's rate, authorization, a broadcast into the node's pool and a block
// that connects it; and a second proposal over the same coins that the pool then refuses.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "agent/ipc/session/agent_wallet_session.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "node/chain/mempool.h"
#include "tests/agent/ipc/session/session_fixture.h"
#include "tests/support/regtest_chain.h"
#include "tests/support/regtest_mature_chain.h"
#include "wallet/cargo_seal.h"
#include "wallet/encrypted_note.h"

namespace tovu {
namespace {

using RegtestSessionTest = test::SessionTest;

TEST_F(RegtestSessionTest, ACargoPaymentIsAcceptedByThePoolAndConnectsInABlock) {
    const test::MatureChain& mature = test::SharedMatureChain();
    ChainState chain = mature.chain;
    const uint64_t half = mature.coinValue / 2;
    const Transaction funding =
        test::SignedSpend({mature.coins.at(0)},
                          {TxOutput{half, test::Own()}, TxOutput{mature.coinValue - half - 1000, test::Own()}}, 1000);
    test::BlockRecipe funded;
    funded.transactions = {funding};
    ASSERT_EQ(test::Connect(chain, test::MakeNextBlock(chain, funded)), ValidationCode::Valid);

    // The wallet's coins as the node lists them.
    std::vector<WalletOutput> outputs;
    for (uint32_t i = 0; i < funding.outputs.size(); ++i) {
        WalletOutput coin;
        coin.txid = ComputeTxid(funding);
        coin.vout = i;
        coin.value = funding.outputs[i].value;
        coin.ownerCommitment = test::Own();
        coin.confirmed = true;
        coin.spendable = true;
        outputs.push_back(coin);
    }
    const WalletFacts facts = session_.Snapshot(NetworkType::Regtest, outputs);
    EXPECT_EQ(facts.spendableBalance, mature.coinValue - 1000);

    Mempool pool(kNodeMempoolLimits);
    std::mutex chainMutex;
    const BroadcastHook toPool = [&](const Transaction& tx) {
        return pool.AcceptTransaction(tx, chain, chainMutex) == MempoolAcceptCode::Accepted
                   ? BroadcastResult::Accepted
                   : BroadcastResult::NotBroadcast;
    };

    const KemKeyPair recipientKeys = MlKem1024KeyPair();
    EncryptedNote note;
    std::string error;
    ASSERT_TRUE(EncryptCargo(TextBytes("invoice 17"), recipientKeys.publicKey, note, error)) << error;
    ProposalSummary cargo;
    ProposalFees fees;
    ASSERT_TRUE(session_.BuildCargoAutoFee(outputs, test::BurnScript(), 100000, {kFeeLevelStandard, 2}, note,
                                           pool.cargoFeePerByte, cargo, fees));
    ProposalSummary rival;
    ASSERT_TRUE(session_.BuildFixedFee(outputs, test::BurnScript(), 90000, 5000, rival));
    EXPECT_EQ(rival.inputs.front(), cargo.inputs.front());

    Transaction signedTx;
    ASSERT_TRUE(session_.Authorize(cargo.proposalId, test::AgentPassword(), signedTx, RegtestParams()));
    ASSERT_EQ(session_.Submit(cargo.proposalId, toPool), SubmissionOutcome::Committed);
    EXPECT_TRUE(pool.Contains(cargo.proposalId));
    EXPECT_EQ(session_.Snapshot(NetworkType::Regtest, outputs).history.size(), 1u);

    // The rival spends the same coin: the pool refuses it, and it stays authorized for another try.
    Transaction rivalTx;
    ASSERT_TRUE(session_.Authorize(rival.proposalId, test::AgentPassword(), rivalTx, RegtestParams()));
    EXPECT_EQ(session_.Submit(rival.proposalId, toPool), SubmissionOutcome::Failed);
    ASSERT_EQ(session_.Spends().size(), 1u);
    EXPECT_FALSE(session_.Spends().front().inFlight);

    test::BlockRecipe next;
    next.transactions = {signedTx};
    ASSERT_EQ(test::Connect(chain, test::MakeNextBlock(chain, next)), ValidationCode::Valid);
    EXPECT_EQ(chain.Coins().count(OutPoint{cargo.proposalId, 0}), 1u);
}

}  // namespace
}  // namespace tovu
