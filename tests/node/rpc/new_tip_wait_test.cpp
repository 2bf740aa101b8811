/*
 * Exercises the waitfornewblock call against a FakeChain, which lends its mutex, tip, block counts
 * and sync flags to an RPCServer through RPCTipServices. A caller names the tip it knows and gets
 * a reply when the tip differs, a notification or Stop arrives, or the timeout runs out.
 * Single-caller cases use Dispatch in the test thread, while those with sleeping waiters start the
 * server and send requests from other threads. Replies are compared as whole texts. Time limits
 * leave a wide margin, yet stay far below the 20 or 30 seconds that a missed wake would cost.
 */
#include "node/rpc/new_tip_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "node/rpc/rpc_reply.h"
#include "node/rpc/rpc_server.h"
#include "tests/node/rpc/rpc_test_client.h"

namespace tovu {
namespace {

using Clock = std::chrono::steady_clock;

// Repeats one byte, 0x10 + height, so height 5 gives 0x15 throughout and height 6 gives 0x16. The
// sum is cut to a byte, which makes hashes repeat after 256 heights.
Hash256 HashAt(uint64_t height) {
    Hash256 h{};
    h.fill(static_cast<uint8_t>(0x10 + height));
    return h;
}

// A chain of blocks 0..tipHeight whose block at height h holds h+1 transactions, h%2 of them with cargo.
struct FakeChain {
    std::mutex mutex;
    uint64_t tipHeight = 5;
    // Runs inside the tip read, with the chain mutex held, after the tip was copied out.
    std::function<void()> afterTipRead;

    RPCTipServices Services() {
        RPCTipServices s;
        // The server gets a pointer to the mutex and lambdas that capture this, so the chain has
        // to outlive it. The tests therefore declare the chain before the server.
        s.chainMutex = &mutex;
        s.readTip = [this](Hash256& hash, uint64_t& height) {
            hash = HashAt(tipHeight);
            height = tipHeight;
            // The exchange empties the member before the hook runs, so a second tip read does not
            // move the tip again. The outputs were filled above, so the caller still gets the old
            // tip.
            if (afterTipRead) std::exchange(afterTipRead, nullptr)();
            return true;
        };
        s.readBlockCounts = [this](uint64_t height, uint64_t& txCount, uint64_t& cargoCount) {
            if (height > tipHeight) return false;
            txCount = height + 1;
            cargoCount = height % 2;
            return true;
        };
        s.readSyncFlags = [](bool& synced, bool& miningReady) {
            synced = true;
            miningReady = false;
        };
        return s;
    }
};

// The counts are arguments because they do not follow from the height alone: the reply has zeros
// unless the request named a tip other than the current one. The two flags match what
// readSyncFlags sets.
std::string Reply(uint64_t height, uint64_t txCount, uint64_t cargoCount) {
    return MakeResultReply("{\"height\":" + std::to_string(height) + ",\"bestblockhash\":\"" +
                           FormatHash256Hex(HashAt(height)) + "\",\"synced\":true,\"miningready\":false,\"txcount\":" +
                           std::to_string(txCount) + ",\"cargocount\":" + std::to_string(cargoCount) + "}");
}

std::string WaitRequest(const std::string& members) {
    return "{\"method\":\"waitfornewblock\"" + (members.empty() ? "" : "," + members) + "}";
}

std::string TipMember(uint64_t height) { return "\"tip\":\"" + FormatHash256Hex(HashAt(height)) + "\""; }

TEST(WaitForNewBlock, RepliesAtOnceUnlessGivenTheCurrentTip) {
    FakeChain chain;
    RPCServer server(chain.Services(), {});
    // Upper-case digits are valid hex and match no block here, so this counts as a different tip
    // and not as a malformed one.
    const std::string unknownTip = "\"tip\":\"" + std::string(64, 'F') + "\"";
    struct Case {
        std::string members;
        std::string reply;
    };
    const Case cases[] = {
        {"\"timeout\":20000", Reply(5, 0, 0)},
        {TipMember(3) + ",\"timeout\":20000", Reply(5, 6, 1)},
        {unknownTip + ",\"timeout\":20000", Reply(5, 6, 1)},
        {TipMember(5) + ",\"timeout\":0", Reply(5, 0, 0)},
        // A tip that is not a string counts as no tip.
        {"\"tip\":7,\"timeout\":20000", Reply(5, 0, 0)},
    };
    for (const Case& c : cases) {
        const auto start = Clock::now();
        EXPECT_EQ(server.Dispatch(WaitRequest(c.members)), c.reply) << c.members;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << c.members;
    }
}

// A string has to be exactly 64 hex digits: 62 is refused although it is a whole number of bytes,
// and so is a single g at the end. A tip of another type is ignored instead, as the number 7
// above.
TEST(WaitForNewBlock, RefusesATipThatIsNotThirtyTwoHexBytes) {
    FakeChain chain;
    RPCServer server(chain.Services(), {});
    const std::string tips[] = {std::string(63, 'a'), std::string(65, 'a'), std::string(62, 'a'),
                                std::string(63, 'a') + "g", ""};
    for (const std::string& tip : tips) {
        EXPECT_EQ(server.Dispatch(WaitRequest("\"tip\":\"" + tip + "\"")), R"({"error":"invalid-tip"})") << tip;
    }
}

TEST(WaitForNewBlock, ReadsTheTimeoutAsWholeMillisecondsCappedAtOneMinute) {
    struct Case {
        std::string members;
        uint64_t timeoutMs;
    };
    // Fractions are cut off, so 1500.7 gives 1500, and 120000 is lowered to 60000. Text, a
    // negative number and one beyond 64 bits are not capped but fall back to the default of 1000.
    const Case cases[] = {
        {"", 1000},
        {"\"timeout\":0", 0},
        {"\"timeout\":1500.7", 1500},
        {"\"timeout\":60000", 60000},
        {"\"timeout\":120000", 60000},
        {"\"timeout\":\"1500\"", 1000},
        {"\"timeout\":-5", 1000},
        {"\"timeout\":184467440737095516160", 1000},
    };
    for (const Case& c : cases) {
        const std::string request = WaitRequest(c.members);
        EXPECT_EQ(ReadTipWaitTimeoutMs(RequestParams(request)), c.timeoutMs) << c.members;
    }
}

TEST(WaitForNewBlock, SleepsTheDefaultSecondWhenTheTipDoesNotMove) {
    FakeChain chain;
    RPCServer server(chain.Services(), {});
    const auto start = Clock::now();
    EXPECT_EQ(server.Dispatch(WaitRequest(TipMember(5))), Reply(5, 0, 0));
    // The bound lies 50 ms under the default of 1000 ms, so a small timer difference passes while
    // an immediate reply fails.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(950));
}

TEST(WaitForNewBlock, ANotificationWakesEveryWaiterOverTheConnection) {
    struct Case {
        const char* name;
        bool movesTip;
        std::function<void(RPCServer&, FakeChain&)> notify;
    };
    const Case cases[] = {
        // The block-accepted path: the chain mutex is held around the tip change and the record.
        {"peer block", true,
         [](RPCServer& server, FakeChain& chain) {
             std::lock_guard lock(chain.mutex);
             chain.tipHeight = 6;
             server.RecordNewTip(HashAt(6), 6);
         }},
        // The submitted-block path: the tip is read from the chain after the mutex was released.
        {"submitted block", true,
         [](RPCServer& server, FakeChain& chain) {
             {
                 std::lock_guard lock(chain.mutex);
                 chain.tipHeight = 6;
             }
             server.NotifyTipChanged();
         }},
        {"unchanged tip", false, [](RPCServer& server, FakeChain&) { server.RecordNewTip(HashAt(5), 5); }},
    };
    for (const Case& c : cases) {
        FakeChain chain;
        RPCServer server(chain.Services(), {});
        ASSERT_TRUE(server.Start(0));
        std::vector<std::future<test::ReceivedBytes>> waiters;
        for (int i = 0; i < 3; ++i) {
            // The async policy gives each request its own thread. A deferred one would not start
            // before get(), and no waiter would be asleep when the notifier begins.
            waiters.push_back(std::async(std::launch::async, [&] {
                return test::SendRequest(server.ListenPort(), WaitRequest(TipMember(5) + ",\"timeout\":30000"), 20000);
            }));
        }
        // Let the waiters get to sleep. The notification repeats until all have answered, because a waiter
        // that fell asleep after one that left the tip unchanged would otherwise sleep to its deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::atomic<bool> answered{false};
        std::thread notifier([&] {
            while (!answered) {
                c.notify(server, chain);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        for (auto& waiter : waiters) {
            // A failed check must not leave the test here: returning with the notifier still
            // joinable would end the process. Hence EXPECT and not ASSERT.
            EXPECT_EQ(test::ReplyBody(waiter.get()), c.movesTip ? Reply(6, 7, 0) : Reply(5, 0, 0)) << c.name;
        }
        answered = true;
        notifier.join();
    }
}

TEST(WaitForNewBlock, ABlockArrivingJustAfterTheTipWasReadEndsTheWaitAtOnce) {
    FakeChain chain;
    RPCServer server(chain.Services(), {});
    // The hook runs under the chain mutex, so it changes tipHeight without locking. The waiter
    // holds tip 5 at that moment and is not asleep yet, so the server has to notice the record
    // itself; no second notification follows.
    chain.afterTipRead = [&] {
        chain.tipHeight = 6;
        server.RecordNewTip(HashAt(6), 6);
    };
    const auto start = Clock::now();
    EXPECT_EQ(server.Dispatch(WaitRequest(TipMember(5) + ",\"timeout\":30000")), Reply(6, 7, 0));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST(WaitForNewBlock, StopWakesAWaiterAndLaterWaitsDoNotSleep) {
    FakeChain chain;
    RPCServer server(chain.Services(), {});
    ASSERT_TRUE(server.Start(0));
    auto waiter = std::async(std::launch::async, [&] {
        return test::SendRequest(server.ListenPort(), WaitRequest(TipMember(5) + ",\"timeout\":30000"), 20000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    server.Stop();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(waiter.get().closed);
    EXPECT_EQ(server.ClientThreadCount(), 0u);

    // A stopped server still answers Dispatch, but with the current tip at once instead of after
    // 30 seconds.
    const auto again = Clock::now();
    EXPECT_EQ(server.Dispatch(WaitRequest(TipMember(5) + ",\"timeout\":30000")), Reply(5, 0, 0));
    EXPECT_LT(Clock::now() - again, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tovu
