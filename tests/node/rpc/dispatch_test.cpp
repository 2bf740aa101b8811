/*
 * Feeds raw request texts to the RPC dispatcher and checks which handler runs or which fixed error
 * comes back. A request passes through several stages: any HTTP header is skipped, the body must
 * be a single JSON object, its top-level "method" is looked up in the method table, and the
 * handler in that slot gets the members. A request that fails a stage gets that stage's error.
 * Most tests fill the slots with handlers that answer their own number, so routing shows in the
 * reply without a node behind it.
 */
#include <gtest/gtest.h>

#include <string>

#include "node/rpc/node_version.h"
#include "node/rpc/rpc_dispatch.h"

namespace tovu {
namespace {

// Every slot answers with its own number, so a reply shows which handler ran.
RPCDispatcher DispatcherWithAllHandlers() {
    RPCDispatcher dispatcher;
    for (size_t i = 0; i < kRPCHandlerCount; ++i) {
        // The index is captured by value because the handler runs long after the loop has ended.
        dispatcher.SetHandler(static_cast<RPCHandlerId>(i),
                              [i](const RequestParams&) { return "{\"result\":" + std::to_string(i) + "}"; });
    }
    return dispatcher;
}

// Must build the same text as the handlers above, since the tests compare the two as strings.
std::string Ran(RPCHandlerId id) { return "{\"result\":" + std::to_string(static_cast<size_t>(id)) + "}"; }

TEST(Dispatch, AnswersTheDispatcherErrorsAndRoutesValidRequests) {
    const std::string malformed = R"({"error":"malformed-request"})";
    const std::string missing = R"({"error":"missing-method"})";
    const std::string notFound = R"({"error":"method-not-found"})";
    const std::string version = Ran(RPCHandlerId::Version);
    struct Case {
        std::string request;
        std::string reply;
    };
    // The first request claims 99 bytes for a 20-byte body and still runs, so Content-Length does
    // not decide the outcome. Braces inside header lines do not make up for a body that lacks its
    // closing one. A repeated, nested or non-string "method" counts as missing, while an empty or
    // wrongly cased name is a string that matches nothing. getblock with a hash alone goes to the
    // summary handler; adding "verbosity", even a nonsense value, or asking by height goes to the
    // full one.
    const Case cases[] = {
        {"POST /any HTTP/1.1\r\nHost: x\r\nContent-Length: 99\r\n\r\n{\"method\":\"version\"}", version},
        {R"({"method":"version"})", version},
        {" \r\n{ \"method\" : \"version\" }\n\t", version},
        {R"({"id":7,"jsonrpc":"2.0","method":"version"})", version},
        {"", malformed},
        {" \t\r\n", malformed},
        {"GET / HTTP/1.1\r\n\r\n", malformed},
        {R"(["method","version"])", malformed},
        {R"("version")", malformed},
        {R"({"method":"version"}{"method":"version"})", malformed},
        {R"({"method":"version"} x)", malformed},
        {R"({"method":"version",})", malformed},
        {"X-A: {\r\nX-B: }\r\n\r\n{\"method\":\"version\"", malformed},
        {"{}", missing},
        {R"({"method":7})", missing},
        {R"({"method":"version","method":"version"})", missing},
        {R"({"params":{"method":"version"}})", missing},
        {R"({"method":"Version"})", notFound},
        {R"({"method":""})", notFound},
        {R"({"method":"getblock","hash":"00"})", Ran(RPCHandlerId::GetBlockSummary)},
        {R"({"method":"getblock","hash":"00","verbosity":"nonsense"})", Ran(RPCHandlerId::GetBlock)},
        {R"({"method":"getblock","height":-1})", Ran(RPCHandlerId::GetBlock)},
    };
    const RPCDispatcher dispatcher = DispatcherWithAllHandlers();
    for (const Case& c : cases) EXPECT_EQ(dispatcher.Dispatch(c.request), c.reply) << c.request;
}

TEST(Dispatch, EveryTableNameReachesItsOwnHandler) {
    const RPCDispatcher dispatcher = DispatcherWithAllHandlers();
    // Keeps the loop from passing over an empty table, and makes a change in the number of methods
    // show up here.
    ASSERT_EQ(RPCMethodTable().size(), 18u);
    for (const RPCMethodEntry& entry : RPCMethodTable()) {
        const std::string request = "{\"method\":\"" + std::string(entry.name) + "\"}";
        EXPECT_EQ(dispatcher.Dispatch(request), Ran(entry.handler)) << entry.name;
    }
}

TEST(Dispatch, MethodWithoutHandlerIsNotFound) {
    const RPCDispatcher dispatcher;
    EXPECT_EQ(dispatcher.Dispatch(R"({"method":"getblockchaininfo"})"), R"({"error":"method-not-found"})");
    RPCDispatcher partial;
    // The two getblock handlers fill separate slots, and an empty one does not fall back to the
    // other.
    partial.SetHandler(RPCHandlerId::GetBlockSummary, [](const RequestParams&) { return std::string("summary"); });
    EXPECT_EQ(partial.Dispatch(R"({"method":"getblock","hash":"00"})"), "summary");
    EXPECT_EQ(partial.Dispatch(R"({"method":"getblock","height":1})"), R"({"error":"method-not-found"})");
}

TEST(Dispatch, HandlersReadTheirMembersBesideMethod) {
    RPCDispatcher dispatcher;
    // The handler's text comes back as it is, with no JSON wrapped around it by the dispatcher.
    dispatcher.SetHandler(RPCHandlerId::AddNode, [](const RequestParams& params) {
        std::string node;
        return params.GetString("node", node) ? node : std::string("none");
    });
    EXPECT_EQ(dispatcher.Dispatch("POST / HTTP/1.1\r\n\r\n{\"method\":\"addnode\",\"node\":\"1.2.3.4:5\"}"),
              "1.2.3.4:5");
}

TEST(Dispatch, VersionAnswersWithoutAnyServerState) {
    const std::string expected =
        "{\"result\":{\"version\":\"1.0.5\",\"commit\":\"" + std::string(NodeBuildCommit()) + "\"}}";
    EXPECT_EQ(RPCDispatcher().Dispatch(R"({"method":"version"})"), expected);
    // An empty commit would still match the text above, so it is ruled out separately.
    EXPECT_FALSE(NodeBuildCommit().empty());
}

}  // namespace
}  // namespace tovu
