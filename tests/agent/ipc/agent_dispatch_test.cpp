// The agent's dispatch and methods in process: a real wallet, session and state store, and node hooks scripted by
// each test.
#include <gtest/gtest.h>

#include <memory>

#include "agent/ipc/agent_ipc_server.h"
#include "agent/ipc/session/agent_wallet_session.h"
#include "core/address.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "tests/agent/ipc/session/freed_memory_watch.h"
#include "tests/support/temp_dir.h"
#include "wallet/cargo_key.h"
#include "wallet/cargo_seal.h"
#include "wallet/wallet.h"

namespace tovu {
namespace {

// Creates and unlocks the suite's wallet, and is also one of the secrets searched for in freed
// memory by the last test.
const std::string kPassword = "correct horse";

// The span points into the string and owns nothing, so the string must outlive its use.
ByteSpan Span(const std::string& s) { return ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// The complete expected error reply. Comparing whole texts also pins member order and the absence
// of white space. The arguments are inserted unescaped, so they must not contain quotes or
// backslashes.
std::string ErrorOf(std::string_view id, std::string_view code, std::string_view message) {
    return R"({"version":1,"id":")" + std::string(id) + R"(","ok":false,"error":{"code":")" + std::string(code) +
           R"(","message":")" + std::string(message) + R"("}})";
}
// The success counterpart of ErrorOf. The result is raw JSON and is inserted without quotes, so it
// must already be a well-formed value.
std::string OkOf(std::string_view id, std::string_view result) {
    return R"({"version":1,"id":")" + std::string(id) + R"(","ok":true,"result":)" + std::string(result) + "}";
}

// A hash of one repeated byte, which is easy to find in a reply: Filled(0x21) prints as "21"
// thirty-two times.
Hash256 Filled(uint8_t b) {
    Hash256 h{};
    h.fill(b);
    return h;
}

// One wallet serves the whole suite, while session, store, server and tokens are made anew for
// each test. A test that changes the wallet must therefore undo the change. The hooks installed by
// SetUp read the fixture's members when they are called, so a test steers them by assigning now_,
// outputs_ or outputsOk_ at any point.
class AgentDispatchTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        wallet_ = new Wallet();
        ASSERT_TRUE(wallet_->Create(dir_->Sub("agent.t7w"), Span(kPassword)));
        // Tests start from a locked wallet. The address, the ownership commitment and the public
        // keys are read in this state, while history changes and cargo decryption need it
        // unlocked.
        wallet_->Lock();
    }
    static void TearDownTestSuite() {
        // The wallet goes first because its file lies in the temporary directory.
        delete wallet_;
        delete dir_;
    }

    // Builds from the bottom up: the session refers to the wallet, the store to the session, and
    // the server holds a plain pointer to the store.
    void SetUp() override {
        session_ = std::make_unique<AgentWalletSession>(*wallet_, AgentPolicy{});
        // The clock is a callback on now_, so a test lets time pass by adding to that member
        // instead of sleeping.
        store_ = std::make_unique<AgentStateStore>(
            *session_, "", [this] { return now_; }, "", NetworkType::Regtest, PreCommitHook{});
        // The broadcast hook refuses every transaction, so tx.submit cannot succeed with this
        // server. The remaining optional hooks stay unset until a test assigns them.
        server_ = std::make_unique<AgentSafeIpcServer>(
            store_.get(), NetworkType::Regtest, &ParamsForNetwork(NetworkType::Regtest),
            [this](std::vector<WalletOutput>& out) {
                // A false return plays a node that cannot list outputs, which differs from a node
                // that lists none.
                if (!outputsOk_) return false;
                out = outputs_;
                return true;
            },
            [](const Transaction&) { return BroadcastResult::NotBroadcast; },
            [this](const std::string& name) {
                rotated_ = name;
                return true;
            },
            IpcServerOptions{});
        // The numbers are capability bits: 1 reads, 2 prepares and cancels, 4 authorizes, 8
        // submits, and 17 is 16 + 1, administration together with reading. Tests pick a token by
        // its number.
        for (uint32_t caps : {1u, 2u, 4u, 8u, 17u}) {
            std::string token;
            ASSERT_TRUE(store_->IssueToken(caps, 3600, token));
            tokens_[caps] = token;
        }
        Hash256 commitment{};
        ASSERT_TRUE(wallet_->OwnershipCommitment(commitment));
        // Kept as Bytes so that Coin can mark its outputs as belonging to this wallet.
        commitment_ = Bytes(commitment.begin(), commitment.end());
    }

    // Sends one request with the token issued for caps, which must be one of the five values from
    // SetUp: another number would insert and send an empty token. The params are raw JSON, and the
    // default id "r" is the one the expected replies name.
    std::string Call(std::string_view method, std::string_view params, uint32_t caps = 1, std::string_view id = "r") {
        return server_->HandleRequest(R"({"version":1,"id":")" + std::string(id) + R"(","method":")" +
                                      std::string(method) + R"(","token":")" + tokens_[caps] + R"(","params":)" +
                                      std::string(params) + "}");
    }

    // A confirmed, spendable output of the test wallet. The id fills the txid and the output index
    // is left at its default, so coins used together need different ids to be different outpoints.
    WalletOutput Coin(uint64_t value, uint8_t id) {
        WalletOutput o;
        o.txid = Filled(id);
        o.value = value;
        o.ownerCommitment = commitment_;
        o.confirmed = true;
        o.spendable = true;
        return o;
    }

    // A well-formed regtest address from an arbitrary commitment, used as a recipient outside the
    // wallet.
    std::string OtherAddress() const {
        OwnershipCommitment other{};
        other.fill(0x5a);
        return EncodeAddress(NetworkType::Regtest, other);
    }

    static test::TempDir* dir_;
    static Wallet* wallet_;
    // The store's time in seconds, the unit in which token and proposal lifetimes are given.
    uint64_t now_ = 1000000;
    // Members are destroyed in reverse order, so the server goes before the store it points to,
    // and the store before its session. Keep these three in this order.
    std::unique_ptr<AgentWalletSession> session_;
    std::unique_ptr<AgentStateStore> store_;
    std::unique_ptr<AgentSafeIpcServer> server_;
    // Issued token texts by their capability number.
    std::map<uint32_t, std::string> tokens_;
    Bytes commitment_;
    std::vector<WalletOutput> outputs_;
    bool outputsOk_ = true;
    // The last name passed to the rotation hook, which shows that a request really reached it.
    std::string rotated_;
};

test::TempDir* AgentDispatchTest::dir_ = nullptr;
Wallet* AgentDispatchTest::wallet_ = nullptr;

// Fixes the order of the checks: token, then capability, then params. Each request but the admin
// read is wrong in a way that shows which check answers first.
TEST_F(AgentDispatchTest, ChecksTheTokenBeforeTheParams) {
    const std::string envelope = R"({"version":1,"id":"q","method":"wallet.info","token":")";
    // The token is one digit short and the params are unacceptable too; the reply speaks of the
    // token alone.
    EXPECT_EQ(server_->HandleRequest(envelope + std::string(63, 'a') + R"(","params":{"x":1}})"),
              ErrorOf("q", "unauthorized", "request denied"));
    // This token has the full 64 digits but was not issued. The answer equals the one for a
    // malformed token, so a caller cannot tell the two apart.
    EXPECT_EQ(server_->HandleRequest(envelope + std::string(64, 'a') + R"(","params":{}})"),
              ErrorOf("q", "unauthorized", "request denied"));
    // The read token meets a method it may not call. The unknown member "bogus" goes unmentioned
    // because the capability is tested before the params.
    EXPECT_EQ(Call("tx.prepare", R"({"bogus":1})", 1), ErrorOf("r", "capability_denied", "capability denied"));
    EXPECT_EQ(Call("policy.update", "{}", 2), ErrorOf("r", "capability_denied", "capability denied"));
    EXPECT_EQ(Call("wallet.info", "{}", 17).find(R"("ok":true)") != std::string::npos, true)
        << "the admin token reads too";
    // With a sufficient token the params are reached, and wallet.info accepts no members.
    EXPECT_EQ(Call("wallet.info", R"({"x":1})"), ErrorOf("r", "schema_error", "unexpected params"));
}

TEST_F(AgentDispatchTest, WalletFactsNeedTheNodesOutputs) {
    outputs_ = {Coin(700, 1), Coin(300, 2)};
    // Both coins stay confirmed but one cannot be spent, so the balance must report 700 + 300 =
    // 1000 confirmed and 700 spendable.
    outputs_[1].spendable = false;
    Hash256 c{};
    std::copy(commitment_.begin(), commitment_.end(), c.begin());
    EXPECT_EQ(Call("wallet.info", "{}"), OkOf("r", R"({"address":")" + wallet_->Address(NetworkType::Regtest) +
                                                       R"(","ownership_commitment":")" + HexEncode(c) + R"("})"));
    EXPECT_EQ(Call("wallet.balance", "{}"), OkOf("r", R"({"confirmed":1000,"spendable":700})"));
    // When the outputs cannot be read the method reports an error; a balance of zero would look
    // like a real answer.
    outputsOk_ = false;
    EXPECT_EQ(Call("wallet.balance", "{}"), ErrorOf("r", "internal_error", "wallet outputs unavailable"));
}

// Covers ordering, confirmation counts, paging and the fallback when the chain scan fails. The
// wallet's own history is empty here, so every entry comes from the scan hook.
TEST_F(AgentDispatchTest, HistoryMergesTheChainScanAndPages) {
    server_->historyChainScanHook = [](ByteSpan, HistoryChainScan& scan) {
        scan.tipHeight = 10;
        // The heights are out of order on purpose, so the descending order in the reply must come
        // from the agent. Each height also yields its hashes: 9 gives a txid of 0x09 bytes and a
        // block hash of 0x89 bytes.
        for (uint64_t h : {3, 9, 5}) {
            HistoryChainEntry e;
            e.txid = Filled(static_cast<uint8_t>(h));
            e.blockHash = Filled(static_cast<uint8_t>(0x80 + h));
            e.height = h;
            e.amount = h * 100;
            e.hasCargo = h == 9;
            scan.entries.push_back(e);
        }
        return true;
    };
    server_->historyChainInfoHook = [](const WalletTransactionRecord& r, HistoryChainInfo& info) {
        // Block times are known for height 5 alone; the other entries must show a null timestamp
        // and still be listed.
        if (r.height != 5) return false;
        info.timestampKnown = true;
        info.timestamp = 1234;
        return true;
    };
    const std::string all = Call("wallet.history", "{}");
    // Without params the page starts at offset 0 with a limit of 50, and count gives the total
    // before paging.
    EXPECT_NE(all.find(R"("count":3,"limit":50,"offset":0,"chain_refreshed":true)"), std::string::npos) << all;
    // Highest first; confirmations from the scan's tip when no height hook is set.
    const size_t h9 = all.find(R"("height":9)");
    const size_t h5 = all.find(R"("height":5)");
    const size_t h3 = all.find(R"("height":3)");
    ASSERT_NE(h9, std::string::npos);
    EXPECT_LT(h9, h5);
    EXPECT_LT(h5, h3);
    // The block itself counts as one confirmation: tip 10 and height 9 give 10 - 9 + 1 = 2.
    EXPECT_NE(all.find(R"("height":9,"blockhash":")" + HexEncode(Filled(0x89)) +
                       R"(","confirmations":2,"timestamp":null,"has_cargo":true})"),
              std::string::npos)
        << all;
    // By the same rule height 5 gives 10 - 5 + 1 = 6, and its known block time replaces the null.
    EXPECT_NE(all.find(R"("confirmations":6,"timestamp":1234,"has_cargo":false})"), std::string::npos) << all;

    // Once set, this hook takes precedence over the scan's tip of 10. At a chain height of 4 an
    // entry at height 5 has no meaningful count, so null is expected instead of a wrapped
    // subtraction.
    server_->chainHeightHook = [](uint64_t& h) {
        h = 4;
        return true;
    };
    // Offset 1 skips height 9, and limit 1 stops after height 5.
    const std::string page = Call("wallet.history", R"({"limit":1,"offset":1})");
    EXPECT_NE(page.find(R"("height":5,"blockhash")"), std::string::npos) << page;
    EXPECT_NE(page.find(R"("confirmations":null)"), std::string::npos) << "a height above the chain's" << page;
    EXPECT_NE(page.find(R"("returned":1})"), std::string::npos) << page;
    // An offset equal to the count yields an empty page with the total still shown, not an error.
    const std::string beyond = Call("wallet.history", R"({"offset":3})");
    EXPECT_NE(beyond.find(R"("count":3,"limit":50,"offset":3,"chain_refreshed":true,"transactions":[],"returned":0)"),
              std::string::npos)
        << beyond;
    // The limit must lie within 1 to 1000, and a number given as a string is refused.
    for (const char* bad : {R"({"limit":0})", R"({"limit":1001})", R"({"offset":"1"})"})
        EXPECT_EQ(Call("wallet.history", bad), ErrorOf("r", "schema_error", "invalid params")) << bad;
    // An unknown member has its own message, distinct from that for a known member with a bad
    // value.
    EXPECT_EQ(Call("wallet.history", R"({"page":1})"), ErrorOf("r", "schema_error", "unexpected params"));

    // A failed scan does not fail the request. The wallet's own records are served, here none, and
    // chain_refreshed turns false to say so.
    server_->historyChainScanHook = [](ByteSpan, HistoryChainScan&) { return false; };
    EXPECT_EQ(Call("wallet.history", "{}"),
              OkOf("r", R"({"count":0,"limit":50,"offset":0,"chain_refreshed":false,"transactions":[],"returned":0})"));
}

// Covers the default policy, the bounds of an update and the form in which recipients are stored.
// Recipients are 64-digit hex commitments, not addresses.
TEST_F(AgentDispatchTest, PolicyReadAndUpdate) {
    EXPECT_EQ(
        Call("policy.get", "{}"),
        OkOf("r", R"({"maximum_amount":2100000000000000,"maximum_fee":2100000000000000,"allowed_recipients":[]})"));
    const std::string a = std::string(64, 'A');
    const std::string b = std::string(64, '0');
    std::string many = "[";
    // Leaves the array open with 128 entries. One case adds another entry and is refused at 129;
    // the last one closes it and is accepted at 128.
    for (int i = 0; i < 128; ++i) many += std::string(i ? "," : "") + "\"" + a + "\"";
    struct Case {
        std::string params;
        std::string reply;
    };
    // Bounds are probed one past the edge: 2100000000000000 is the greatest amount or fee, so the
    // value ending in 1 fails. A maximum amount of 0 is refused, while a maximum fee of 0 is
    // accepted in the final case. That case must stay last, because the check after the loop reads
    // the policy it sets.
    const Case cases[] = {
        {R"({"maximum_amount":0,"maximum_fee":0,"allowed_recipients":[]})",
         ErrorOf("r", "schema_error", "invalid policy")},
        {R"({"maximum_amount":2100000000000001,"maximum_fee":0,"allowed_recipients":[]})",
         ErrorOf("r", "schema_error", "invalid policy")},
        {R"({"maximum_amount":1,"maximum_fee":2100000000000001,"allowed_recipients":[]})",
         ErrorOf("r", "schema_error", "invalid policy")},
        {R"({"maximum_amount":1,"maximum_fee":0,"allowed_recipients":[")" + OtherAddress() + R"("]})",
         ErrorOf("r", "schema_error", "invalid recipient")},
        {R"({"maximum_amount":1,"maximum_fee":0,"allowed_recipients":)" + many + ",\"" + a + "\"]}",
         ErrorOf("r", "schema_error", "invalid policy")},
        {R"({"maximum_amount":1,"maximum_fee":0})", ErrorOf("r", "schema_error", "invalid params")},
        {R"({"maximum_amount":5,"maximum_fee":0,"allowed_recipients":)" + many + "]}",
         OkOf("r", R"({"status":"updated"})")},
    };
    for (const Case& c : cases) EXPECT_EQ(Call("policy.update", c.params, 17), c.reply) << c.params;
    // The 128 equal entries collapse into one, and the upper-case digits come back in lower case.
    EXPECT_EQ(Call("policy.get", "{}"), OkOf("r", R"({"maximum_amount":5,"maximum_fee":0,"allowed_recipients":[")" +
                                                      std::string(64, 'a') + R"("]})"));
    ASSERT_EQ(Call("policy.update",
                   R"({"maximum_amount":9,"maximum_fee":1,"allowed_recipients":[")" + a + R"(",")" + b + R"("]})", 17),
              OkOf("r", R"({"status":"updated"})"));
    // The recipients were sent with the "A" entry first but come back with the zeros first: the
    // stored list is sorted and does not keep the request's order.
    EXPECT_EQ(Call("policy.get", "{}"), OkOf("r", R"({"maximum_amount":9,"maximum_fee":1,"allowed_recipients":[")" + b +
                                                      R"(",")" + std::string(64, 'a') + R"("]})"));
}

// Each case breaks one rule of tx.prepare, and the message shows which rule answered.
TEST_F(AgentDispatchTest, PrepareChecksItsParamsInOrder) {
    outputs_ = {Coin(100000, 1)};
    const std::string to = OtherAddress();
    const std::string key = FormatCargoKey(wallet_->KemPublicKey());
    // The members are written without braces so that a case can add its own; cases about the
    // recipient, amount or lifetime spell out the whole object.
    const std::string base = R"("recipient":")" + to + R"(","amount":1000,"ttl":60)";
    struct Case {
        std::string params;
        std::string reply;
    };
    // A cargo key needs cargo, cargo comes as text or hex but not both, and a fixed fee excludes a
    // priority. The lifetime spans 1 to 86400 seconds. A fee rate belongs to "custom" and must be
    // above zero. Cargo of 513 characters or 1026 hex digits is one byte over 512, while 1023
    // digits are malformed because the count is odd. An amount of 0 passes the params check and is
    // turned down later by the policy.
    const Case cases[] = {
        {"{" + base + R"(,"fee":10,"cargo_key":")" + key + R"("})", ErrorOf("r", "schema_error", "invalid params")},
        {"{" + base + R"(,"fee":10,"cargo":"a","cargo_hex":"00"})", ErrorOf("r", "schema_error", "invalid params")},
        {"{" + base + R"(,"fee":10,"fee_priority":"fast"})", ErrorOf("r", "schema_error", "invalid params")},
        {R"({"recipient":")" + to + R"(","amount":1000,"ttl":0,"fee":10})",
         ErrorOf("r", "schema_error", "invalid params")},
        {R"({"recipient":")" + to + R"(","amount":1000,"ttl":86401,"fee":10})",
         ErrorOf("r", "schema_error", "invalid params")},
        {R"({"recipient":")" + to + R"(","amount":2100000000000001,"ttl":5,"fee":10})",
         ErrorOf("r", "schema_error", "invalid params")},
        {R"({"recipient":"nope","amount":1,"ttl":5,"fee":10})", ErrorOf("r", "schema_error", "invalid params")},
        {"{" + base + R"(,"fee_priority":"custom"})", ErrorOf("r", "schema_error", "invalid params")},
        {"{" + base + R"(,"fee_priority":"fast","fee_rate":3})", ErrorOf("r", "schema_error", "invalid params")},
        {"{" + base + R"(,"fee_priority":"custom","fee_rate":0})", ErrorOf("r", "schema_error", "invalid params")},
        {"{" + base + R"(,"fee_priority":"Fast"})", ErrorOf("r", "schema_error", "invalid params")},
        {"{" + base + R"(,"fee":10,"cargo":")" + std::string(513, 'c') + R"(","cargo_key":")" + key + R"("})",
         ErrorOf("r", "schema_error", "cargo exceeds 512 bytes")},
        {"{" + base + R"(,"fee":10,"cargo_hex":")" + std::string(1026, '0') + R"(","cargo_key":")" + key + R"("})",
         ErrorOf("r", "schema_error", "cargo exceeds 512 bytes")},
        {"{" + base + R"(,"fee":10,"cargo_hex":")" + std::string(1023, '0') + R"(","cargo_key":")" + key + R"("})",
         ErrorOf("r", "schema_error", "invalid params")},
        {"{" + base + R"(,"fee":10,"cargo":"hi"})", ErrorOf("r", "schema_error", "cargo_key required")},
        {"{" + base + R"(,"fee":10,"cargo":"hi","cargo_key":"t71k00"})",
         ErrorOf("r", "schema_error", "invalid cargo key")},
        {R"({"recipient":")" + to + R"(","amount":0,"ttl":5,"fee":10})",
         ErrorOf("r", "policy_denied", "prepare denied")},
    };
    for (const Case& c : cases) EXPECT_EQ(Call("tx.prepare", c.params, 2), c.reply) << c.params;
    // The request itself is valid now, so the refusal comes from the outputs hook.
    outputsOk_ = false;
    EXPECT_EQ(Call("tx.prepare", "{" + base + R"(,"fee":10})", 2),
              ErrorOf("r", "internal_error", "wallet outputs unavailable"));
}

// Follows one proposal with a fixed fee through its states from prepared to cancelled, then a
// second one with an automatic fee up to its expiry.
TEST_F(AgentDispatchTest, PreparedProposalsReportTheirFeesAndStates) {
    outputs_ = {Coin(100000, 1), Coin(100000, 2)};
    const std::string to = OtherAddress();
    const std::string fixed =
        Call("tx.prepare", R"({"recipient":")" + to + R"(","amount":1000,"ttl":60,"fee":500})", 2);
    ASSERT_NE(fixed.find(R"("ok":true)"), std::string::npos) << fixed;
    EXPECT_NE(fixed.find(R"(,"status":"prepared","base_fee":500,"cargo_surcharge":0,"total_fee":500,)"
                         R"("cargo_encrypted_bytes":0,"cargo_surcharge_per_byte":0,"has_cargo":false}})"),
              std::string::npos)
        << fixed;
    // The searched key text, quotes and colon included, is 15 characters long, so the 64-digit id
    // starts 15 past its position.
    const std::string id = fixed.substr(fixed.find(R"("proposal_id":")") + 15, 64);
    EXPECT_EQ(Call("tx.status", R"({"proposal_id":")" + id + R"("})"),
              OkOf("r", R"({"status":"prepared","fee":500,"total_fee":500,"has_cargo":false,"cargo_encrypted_bytes":0,)"
                        R"("base_fee":500,"cargo_surcharge":0,"cargo_surcharge_per_byte":0})"));
    // The submit token is right but the proposal has not been authorized, so its state is what
    // blocks it.
    EXPECT_EQ(Call("tx.submit", R"({"proposal_id":")" + id + R"("})", 8),
              ErrorOf("r", "invalid_state", "proposal is not authorized"));
    // An overlong password is a schema error and is not reported as a failed authorization, unlike
    // the wrong one that follows.
    EXPECT_EQ(
        Call("tx.authorize", R"({"proposal_id":")" + id + R"(","password":")" + std::string(1025, 'p') + R"("})", 4),
        ErrorOf("r", "schema_error", "invalid params"));
    EXPECT_EQ(Call("tx.authorize", R"({"proposal_id":")" + id + R"(","password":"wrong"})", 4),
              ErrorOf("r", "unauthorized", "authorization failed"));
    // A wrong password does not use up the proposal; it stays prepared and the next attempt can
    // succeed.
    EXPECT_NE(Call("tx.status", R"({"proposal_id":")" + id + R"("})").find(R"("status":"prepared")"),
              std::string::npos);
    const std::string authorized =
        Call("tx.authorize", R"({"proposal_id":")" + id + R"(","password":")" + kPassword + R"("})", 4);
    // The proposal id and the txid are the same value, so authorizing does not change the id a
    // client already holds.
    EXPECT_EQ(authorized, OkOf("r", R"({"proposal_id":")" + id + R"(","txid":")" + id + R"("})"));
    EXPECT_EQ(Call("tx.authorize", R"({"proposal_id":")" + id + R"(","password":")" + kPassword + R"("})", 4),
              ErrorOf("r", "invalid_state", "proposal is not prepared"));
    // The node hook here refuses every broadcast: the proposal stays authorized.
    EXPECT_EQ(Call("tx.submit", R"({"proposal_id":")" + id + R"("})", 8),
              ErrorOf("r", "submission_failed", "submission failed"));
    // An authorized proposal can still be cancelled, and the prepare token is enough for it.
    EXPECT_EQ(Call("tx.cancel", R"({"proposal_id":")" + id + R"("})", 2), OkOf("r", R"({"status":"cancelled"})"));
    // A cancelled proposal reports its state alone, without the fee members shown while it was
    // prepared.
    EXPECT_EQ(Call("tx.status", R"({"proposal_id":")" + id + R"("})"), OkOf("r", R"({"status":"cancelled"})"));
    // A well-formed but unknown id is "not found"; the malformed one below fails the schema
    // instead.
    EXPECT_EQ(Call("tx.status", R"({"proposal_id":")" + std::string(64, 'e') + R"("})"),
              ErrorOf("r", "not_found", "proposal not found"));
    EXPECT_EQ(Call("tx.status", R"({"proposal_id":"xyz"})"), ErrorOf("r", "schema_error", "invalid params"));

    const std::string automatic =
        Call("tx.prepare", R"({"recipient":")" + to + R"(","amount":2000,"ttl":60,"fee_priority":"fast"})", 2);
    ASSERT_NE(automatic.find(R"("ok":true)"), std::string::npos) << automatic;
    // With a priority the reply carries "fee", "fee_rate" and "serialized_size" in place of the
    // fixed form's "base_fee" right after the status.
    EXPECT_NE(automatic.find(R"("status":"prepared","fee":)"), std::string::npos) << automatic;
    EXPECT_NE(automatic.find(R"(,"fee_rate":4,"serialized_size":)"), std::string::npos) << automatic;
    const std::string autoId = automatic.substr(automatic.find(R"("proposal_id":")") + 15, 64);
    const std::string status = Call("tx.status", R"({"proposal_id":")" + autoId + R"("})");
    EXPECT_NE(status.find(R"("cargo_surcharge":0,"cargo_surcharge_per_byte":0})"), std::string::npos) << status;

    // One second past the 60-second lifetime. The password sent next is wrong as well, yet the
    // reply says expired, so age is judged before the password.
    now_ += 61;
    EXPECT_EQ(Call("tx.authorize", R"({"proposal_id":")" + autoId + R"(","password":"x"})", 4),
              ErrorOf("r", "expired", "proposal expired"));
}

// Shows how the source of the cargo fee rate is reported in three situations. The single coin
// serves more than one successful prepare, so a prepared proposal does not reserve its coins.
TEST_F(AgentDispatchTest, CargoProposalsNameTheirFeeSource) {
    outputs_ = {Coin(100000, 1)};
    const std::string params = R"({"recipient":")" + OtherAddress() + R"(","amount":1000,"ttl":60,"fee":500,)" +
                               R"("cargo":"hello","cargo_key":")" + FormatCargoKey(wallet_->KemPublicKey()) + R"("})";
    // No fee hook is set yet: the proposal is still made and names its source as unavailable.
    const std::string unavailable = Call("tx.prepare", params, 2);
    EXPECT_NE(unavailable.find(R"("has_cargo":true,"cargo_fee_source":"unavailable"}})"), std::string::npos)
        << unavailable;
    EXPECT_NE(unavailable.find(R"("status":"prepared","fee":)"), std::string::npos) << unavailable;
    // A default NodeFeeInfo means the node was asked and gave nothing usable. Unlike the missing
    // hook, this refuses the request.
    server_->feeInfoHook = [] { return NodeFeeInfo{}; };
    EXPECT_EQ(Call("tx.prepare", params, 2), ErrorOf("r", "node_unavailable", "node fee policy unavailable"));
    // The second flag marks a node that lacks the fee method. That is accepted, under a source
    // name of its own.
    server_->feeInfoHook = [] { return NodeFeeInfo{false, true, 0}; };
    EXPECT_NE(Call("tx.prepare", params, 2).find(R"("cargo_fee_source":"node_without_getfeeinfo")"), std::string::npos);
}

// Covers the audit limit, revocation, rotation and the trace a refused action leaves.
TEST_F(AgentDispatchTest, AuditReadAndAdminMethods) {
    // The limit must be present and within 1 to 100. A value outside the range and a missing
    // member give different messages.
    EXPECT_EQ(Call("audit.read", R"({"limit":101})"), ErrorOf("r", "schema_error", "invalid limit"));
    EXPECT_EQ(Call("audit.read", R"({"limit":0})"), ErrorOf("r", "schema_error", "invalid limit"));
    EXPECT_EQ(Call("audit.read", R"({})"), ErrorOf("r", "schema_error", "invalid params"));
    EXPECT_EQ(Call("session.revoke", R"({"token":")" + std::string(63, 'a') + R"("})", 17),
              ErrorOf("r", "schema_error", "invalid token"));
    // Upper-case digits pass the length check but are refused at revocation, whereas the
    // lower-case text below succeeds although no such token was issued.
    EXPECT_EQ(Call("session.revoke", R"({"token":")" + std::string(64, 'A') + R"("})", 17),
              ErrorOf("r", "capability_denied", "revocation denied"));
    EXPECT_EQ(Call("session.revoke", R"({"token":")" + std::string(64, 'a') + R"("})", 17),
              OkOf("r", R"({"status":"revoked"})"));
    const std::string events = Call("audit.read", R"({"limit":100})");
    // The refused revocation is recorded too, with an all-zero proposal id because no proposal is
    // involved.
    EXPECT_NE(
        events.find(R"("action":"session-revoke","success":false,"proposal_id":")" + std::string(64, '0') + "\"}"),
        std::string::npos)
        << events;
    // Token names are matched by exact case: "Admin" is refused before the hook runs.
    EXPECT_EQ(Call("session.rotate", R"({"name":"Admin"})", 17), ErrorOf("r", "schema_error", "invalid token name"));
    EXPECT_EQ(Call("session.rotate", R"({"name":"admin"})", 17), OkOf("r", R"({"status":"rotated"})"));
    EXPECT_EQ(rotated_, "admin");
    // Revoking the read token cuts it off at once.
    EXPECT_EQ(Call("session.revoke", R"({"token":")" + tokens_[1] + R"("})", 17), OkOf("r", R"({"status":"revoked"})"));
    EXPECT_EQ(Call("policy.get", "{}", 1), ErrorOf("r", "unauthorized", "request denied"));
}

// Covers both ways of naming a transaction: its full hex in "tx", or a txid together with a block
// hash or a height.
TEST_F(AgentDispatchTest, CargoReadChecksItsParamsAndTheTransaction) {
    // The cargo section is left at its default, so reaching the "no_cargo" reply proves that the
    // hex was decoded and parsed.
    Transaction plain;
    plain.inputs.push_back(TxInput{Filled(1), 0});
    plain.outputs.push_back(TxOutput{5, Bytes(32, 1)});
    plain.publicKey = wallet_->SigningPublicKey();
    const std::string hex = HexEncode(SerializeTransaction(plain));
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string txid(64, 'a');
    struct Case {
        std::string params;
        std::string reply;
    };
    // An extra "00" is valid hex but leaves a byte after the transaction, while an extra "0" makes
    // the digit count odd and fails sooner. Giving both a block hash and a height is as wrong as
    // giving neither. The long height is 2 to the 64th, one more than an unsigned 64-bit number
    // holds. The complete lookup fails only because no lookup hook is set.
    const Case cases[] = {
        {R"({"tx":")" + hex + R"("})", ErrorOf("r", "no_cargo", "no_cargo")},
        {R"({"tx":")" + upper + R"("})", ErrorOf("r", "no_cargo", "no_cargo")},
        {R"({"tx":")" + hex + R"(00"})", ErrorOf("r", "malformed_payload", "invalid transaction")},
        {R"({"tx":")" + hex + R"(0"})", ErrorOf("r", "malformed_payload", "invalid tx hex")},
        {R"({"tx":""})", ErrorOf("r", "malformed_payload", "invalid tx hex")},
        {R"({"tx":12})", ErrorOf("r", "schema_error", "tx cannot be combined with txid/blockhash/height")},
        {R"({"tx":"00","height":1})", ErrorOf("r", "schema_error", "tx cannot be combined with txid/blockhash/height")},
        {R"({"txid":")" + txid + R"(","blockhash":")" + txid + R"(","height":1})",
         ErrorOf("r", "schema_error", "expected txid plus blockhash or height, or tx")},
        {R"({"txid":")" + txid + R"("})",
         ErrorOf("r", "schema_error", "expected txid plus blockhash or height, or tx")},
        {R"({"txid":")" + txid + R"(","blockhash":"zz"})", ErrorOf("r", "schema_error", "invalid blockhash")},
        {R"({"txid":")" + txid + R"(","height":18446744073709551616})", ErrorOf("r", "schema_error", "invalid height")},
        {R"({"txid":")" + txid + R"(","height":1})", ErrorOf("r", "node_unavailable", "node lookup unavailable")},
        {R"({"other":1})", ErrorOf("r", "schema_error", "unexpected params")},
    };
    for (const Case& c : cases) EXPECT_EQ(Call("cargo.read", c.params), c.reply) << c.params;

    // The node's transaction must carry the txid asked for, upper-case digits accepted.
    const std::string plainId = HexEncode(ComputeTxid(plain));
    server_->cargoLookupHook = [&](const CargoLookup& lookup, Transaction& tx, std::string&) {
        // The request below sends the txid in upper case, so this checks that the hook receives it
        // in lower case.
        EXPECT_EQ(lookup.txid, plainId);
        tx = plain;
        return true;
    };
    std::string upperId = plainId;
    for (char& c : upperId) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Call("cargo.read", R"({"txid":")" + upperId + R"(","height":3})"), ErrorOf("r", "no_cargo", "no_cargo"));
    // The changed fee gives the transaction another txid. An answer that does not hash to the
    // requested id is treated as not found.
    server_->cargoLookupHook = [&](const CargoLookup&, Transaction& tx, std::string&) {
        tx = plain;
        tx.fee = 1;
        return true;
    };
    EXPECT_EQ(Call("cargo.read", R"({"txid":")" + plainId + R"(","height":3})"),
              ErrorOf("r", "not_found", "transaction not found"));
}

}  // namespace
}  // namespace tovu

namespace tovu {
namespace {

// History records the wallet itself holds: one pending, one confirmed that the chain no longer names.
TEST_F(AgentDispatchTest, HistoryMarksWhatTheChainForgotAsOrphaned) {
    // State, height and block hash stay at their defaults, which the replies show as a pending
    // entry.
    WalletTransactionRecord pending;
    pending.txid = Filled(0x21);
    pending.amount = 11;
    WalletTransactionRecord gone;
    gone.txid = Filled(0x22);
    gone.state = kWalletStateConfirmed;
    gone.height = 4;
    gone.blockHash = Filled(0x44);
    gone.amount = 22;
    // Replacing the history takes an unlocked wallet as well as the password; it is locked again
    // at once so that the requests run as in the other tests.
    ASSERT_TRUE(wallet_->Unlock(Span(kPassword)));
    ASSERT_TRUE(wallet_->ReplaceHistory({pending, gone}, Span(kPassword)));
    wallet_->Lock();

    // Without a scan the wallet's own list comes newest first, as recorded.
    const std::string unscanned = Call("wallet.history", "{}");
    // The confirmed record was stored second and is listed first.
    EXPECT_LT(unscanned.find(HexEncode(Filled(0x22))), unscanned.find(HexEncode(Filled(0x21)))) << unscanned;
    EXPECT_NE(unscanned.find(R"("state":"confirmed","amount":22,"fee":0,"height":4,"blockhash":")"), std::string::npos)
        << unscanned;

    // A successful scan without entries differs from a failed one: the chain was read up to height
    // 7 and does not contain the record confirmed at height 4.
    server_->historyChainScanHook = [](ByteSpan, HistoryChainScan& scan) {
        scan.tipHeight = 7;
        return true;
    };
    const std::string scanned = Call("wallet.history", "{}");
    // The recorded height and block hash are withdrawn along with the state, since they name a
    // block the scan did not confirm.
    EXPECT_NE(scanned.find(R"("state":"orphaned","amount":22,"fee":0,"height":null,"blockhash":null,)"
                           R"("confirmations":null,"timestamp":null,"has_cargo":null})"),
              std::string::npos)
        << scanned;
    // A pending payment has 0 confirmations, whereas the orphaned one has null.
    EXPECT_NE(scanned.find(R"("state":"pending","amount":11,"fee":0,"height":null,"blockhash":null,)"
                           R"("confirmations":0,)"),
              std::string::npos)
        << scanned;
    // Unconfirmed entries come newest first: the orphaned one was recorded last.
    EXPECT_LT(scanned.find(HexEncode(Filled(0x22))), scanned.find(HexEncode(Filled(0x21)))) << scanned;

    // The wallet is shared by the suite, and other tests expect its history to be empty.
    ASSERT_TRUE(wallet_->Unlock(Span(kPassword)));
    ASSERT_TRUE(wallet_->ReplaceHistory({}, Span(kPassword)));
    wallet_->Lock();
}

// A transaction whose cargo is encrypted to the given key. Its input, output and public key are
// filler, which suffices because reading cargo parses the transaction without needing a valid
// spend. A failed encryption is reported here, but the transaction is still returned.
Transaction WithCargo(const Bytes& payload, ByteSpan kemPublicKey) {
    Transaction tx;
    tx.inputs.push_back(TxInput{Filled(3), 1});
    tx.outputs.push_back(TxOutput{9, Bytes(32, 2)});
    tx.publicKey = Bytes(2592, 7);
    std::string error;
    EXPECT_TRUE(EncryptCargo(payload, kemPublicKey, tx.cargo, error)) << error;
    return tx;
}

TEST_F(AgentDispatchTest, CargoReadDecryptsOnlyWithAKeptPassword) {
    // Seven bytes, five of which have a short JSON escape, so the reply checks the size and the
    // escaping together.
    const Bytes text = {'a', '"', '\\', '\t', '\r', '\n', 'z'};
    const Transaction tx = WithCargo(text, wallet_->KemPublicKey());
    const std::string params = R"({"tx":")" + HexEncode(SerializeTransaction(tx)) + R"("})";
    // The cargo is meant for this wallet, but without a kept password the session cannot unlock
    // it.
    EXPECT_EQ(Call("cargo.read", params), ErrorOf("r", "wallet_locked", "wallet_locked"));

    // From here on the session can unlock the wallet for a read by itself.
    session_->KeepPassword(Span(kPassword));
    EXPECT_EQ(Call("cargo.read", params),
              OkOf("r", R"({"txid":")" + HexEncode(ComputeTxid(tx)) + R"(","size":7,"format":2,"plaintext_hex":")" +
                            HexEncode(text) + R"(","utf8":true,"utf8_text":"a\"\\\t\r\nz","untrusted":true})"));
    EXPECT_TRUE(wallet_->IsLocked()) << "the wallet is locked again after the read";

    // Control bytes 1 and 2 are reported as not being text, and "utf8_text" is left out; the hex
    // form is present either way.
    const Transaction binary = WithCargo({1, 2}, wallet_->KemPublicKey());
    const std::string raw = Call("cargo.read", R"({"tx":")" + HexEncode(SerializeTransaction(binary)) + R"("})");
    EXPECT_NE(raw.find(R"("plaintext_hex":"0102","utf8":false,"untrusted":true})"), std::string::npos) << raw;

    // The kept password still opens the test wallet, so the refusal below stems from the key the
    // cargo was encrypted to.
    Wallet other;
    ASSERT_TRUE(other.Create(dir_->Sub("other.t7w"), Span(kPassword)));
    const Transaction foreign = WithCargo(text, other.KemPublicKey());
    EXPECT_EQ(Call("cargo.read", R"({"tx":")" + HexEncode(SerializeTransaction(foreign)) + R"("})"),
              ErrorOf("r", "not_for_this_wallet", "not_for_this_wallet"));
}

}  // namespace
}  // namespace tovu

namespace tovu {
namespace {

// Checks that the cargo part of an automatically chosen fee can still be read from tx.status after
// the prepare reply.
TEST_F(AgentDispatchTest, StatusOfAnAutomaticCargoProposalSplitsItsFee) {
    outputs_ = {Coin(1000000, 1)};
    // The node offers a rate of 3 per cargo byte, which must reappear in the status as the
    // surcharge per byte.
    server_->feeInfoHook = [] { return NodeFeeInfo{true, false, 3}; };
    const std::string prepared = Call("tx.prepare",
                                      R"({"recipient":")" + OtherAddress() +
                                          R"(","amount":1000,"ttl":60,"fee_priority":"slow","cargo":"hello",)" +
                                          R"("cargo_key":")" + FormatCargoKey(wallet_->KemPublicKey()) + R"("})",
                                      2);
    ASSERT_NE(prepared.find(R"("cargo_fee_source":"node"}})"), std::string::npos) << prepared;
    const std::string id = prepared.substr(prepared.find(R"("proposal_id":")") + 15, 64);
    const std::string status = Call("tx.status", R"({"proposal_id":")" + id + R"("})");
    EXPECT_NE(status.find(R"("has_cargo":true,"cargo_encrypted_bytes":)"), std::string::npos) << status;
    EXPECT_NE(status.find(R"("cargo_surcharge_per_byte":3})"), std::string::npos) << status << "\n" << prepared;
}


// An authorization request carries the authorize token and the wallet password; once it is answered neither is left
// in memory the agent gave back to the heap.
TEST_F(AgentDispatchTest, AuthorizationLeavesNoTokenOrPasswordInFreedMemory) {
    outputs_ = {Coin(100000, 1)};
    // Prepared once up front to learn the proposal id. The rounds below prepare the same payment
    // in fresh stores and reuse this id, which works because equal coins, recipient, amount and
    // fee give the same transaction.
    const std::string prepared =
        Call("tx.prepare", R"({"recipient":")" + OtherAddress() + R"(","amount":1000,"ttl":60,"fee":500})", 2);
    const std::string id = prepared.substr(prepared.find(R"("proposal_id":")") + 15, 64);
    const std::string request = R"({"version":1,"id":"a","method":"tx.authorize","token":")" + tokens_[4] +
                                R"(","params":{"password":")" + kPassword + R"(","proposal_id":")" + id + R"("}})";
    // Searching for a part of each secret also finds a copy whose remaining bytes have been
    // overwritten. Each secret gets a round of its own.
    for (const std::string& secret : {tokens_[4].substr(0, 24), kPassword.substr(1)}) {
        SCOPED_TRACE(secret);
        // The session lives on across the rounds, so its recorded spends are emptied to let the
        // single coin be used again.
        session_->ReplaceSpends({});
        // The previous server still points to the store replaced here, so no request may be sent
        // until a new server is in place.
        store_ = std::make_unique<AgentStateStore>(
            *session_, "", [this] { return now_; }, "", NetworkType::Regtest, PreCommitHook{});
        // Registers the existing token texts instead of issuing new ones, because the
        // authorization request already contains one of them.
        ASSERT_TRUE(store_->RegisterToken(tokens_[2], 2, 3600));
        ASSERT_TRUE(store_->RegisterToken(tokens_[4], 4, 3600));
        server_ = std::make_unique<AgentSafeIpcServer>(store_.get(), NetworkType::Regtest,
                                                       &ParamsForNetwork(NetworkType::Regtest),
                                                       [this](std::vector<WalletOutput>& out) {
                                                           out = outputs_;
                                                           return true;
                                                       },
                                                       BroadcastHook{}, TokenRotationHook{}, IpcServerOptions{});
        // The fresh store knows no proposals, so the payment is prepared again before it can be
        // authorized.
        ASSERT_NE(Call("tx.prepare", R"({"recipient":")" + OtherAddress() + R"(","amount":1000,"ttl":60,"fee":500})", 2)
                      .find(R"("ok":true)"),
                  std::string::npos);
        // Created right before the request, so the building of the request and the earlier calls
        // are not examined. The copies in tokens_, kPassword and the request are still allocated
        // and do not count as freed.
        test::FreedMemoryWatch watch(Span(secret));
        const std::string reply = server_->HandleRequest(request);
        EXPECT_NE(reply.find(R"("ok":true)"), std::string::npos) << reply;
        // Guards the next check: if no freed block had been inspected, not having seen the secret
        // would prove nothing.
        EXPECT_GT(watch.Inspected(), 0u);
        EXPECT_FALSE(watch.Seen());
    }
}

}  // namespace
}  // namespace tovu
