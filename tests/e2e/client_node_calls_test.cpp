// The node client and the wallet programs' readers against a running tovud on the main network's genesis chain:
// the readers must accept the node's own replies, whose member order and value forms bind both sides.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/rpc/rpc_client.h"
#include "client/wallet_node_calls.h"
#include "core/transaction.h"
#include "tests/e2e/tovud_process.h"
#include "tests/support/temp_dir.h"

namespace tovu::test {
namespace {

const Bytes kUnknownCommitment(32, 0x6b);

class ClientNodeCalls : public SharedTovudSuite {
  protected:
    static RPCClient Client() { return RPCClient("127.0.0.1", node_->RpcPort(), 5000); }
};

TEST_F(ClientNodeCalls, ReadsTheNodesWalletReplies) {
    const RPCClient client = Client();
    std::string reply;

    ASSERT_EQ(client.Post(MakeListWalletUnspentRequest(kUnknownCommitment), reply), RPCCallStatus::Ok);
    std::vector<WalletOutput> outputs(1);
    WalletBalance balance{1, 1};
    ASSERT_TRUE(ParseListWalletUnspentReply(reply, kUnknownCommitment, outputs, balance)) << reply;
    EXPECT_TRUE(outputs.empty());
    EXPECT_EQ(balance.confirmed, 0u);
    EXPECT_EQ(balance.spendable, 0u);

    ASSERT_TRUE(client.Call(MakeScanWalletTransactionsRequest(kUnknownCommitment, 0, 16), reply));
    uint64_t tip = 9;
    uint64_t next = 9;
    std::vector<WalletScanTransaction> page(1);
    ASSERT_TRUE(ParseScanWalletTransactionsReply(reply, tip, next, page)) << reply;
    EXPECT_EQ(tip, 0u);
    EXPECT_EQ(next, 1u);
    EXPECT_TRUE(page.empty());

    const FeeInfoReply fees = RequestFeeInfo("127.0.0.1", node_->RpcPort());
    EXPECT_EQ(fees.status, FeeInfoStatus::Ok);
}

TEST_F(ClientNodeCalls, NodeRefusalsAreNeverReadAsResults) {
    const RPCClient client = Client();
    std::string reply;
    // An unsigned transaction without inputs: the node answers, but with an error.
    ASSERT_TRUE(client.Call(MakeSendRawTransactionRequest(Transaction{}), reply));
    std::string status;
    std::string txid;
    EXPECT_FALSE(ParseSendRawTransactionReply(reply, status, txid)) << reply;

    ASSERT_TRUE(client.Call(R"({"method":"listwalletunspent","ownershipcommitment":"00"})", reply));
    std::vector<WalletOutput> outputs;
    WalletBalance balance;
    EXPECT_FALSE(ParseListWalletUnspentReply(reply, kUnknownCommitment, outputs, balance)) << reply;
}

TEST_F(ClientNodeCalls, OneClientMakesManyCallsOnFreshConnections) {
    const RPCClient client = Client();
    for (int i = 0; i < 5; ++i) {
        std::string reply;
        ASSERT_EQ(client.Post(R"({"method":"getfeeinfo"})", reply), RPCCallStatus::Ok);
        EXPECT_TRUE(reply.starts_with("{\"result\":")) << reply;
    }
}

}  // namespace
}  // namespace tovu::test
