// Writes replies of the agent's three read methods, an error reply, a framed reply and status-port answers into
// the folder given as the only argument, so that fuzzing of the agent_replies target starts from the shapes the
// desktop wallet reads.
#include <string>

#include "fuzz/agent_replies.h"
#include "fuzz/seed_writer.h"

namespace tovu::fuzz {
namespace {

// Wraps JSON members in a reply envelope with the client's request id and saves each reply behind
// the byte that picks its reader. Envelope supplies the opening brace, version, id and last
// closing brace around the members in its tail. Status-port replies bypass it and carry whole HTTP
// text. A failed save doesn't stop the later ones; it only makes the final result false.
std::string Envelope(const std::string& tail) {
    return std::string(R"({"version":1,"id":")") + std::string(kAgentRepliesId) + "\"," + tail + "}";
}

// The reader values 0 to 2 lie below the reader count of 3, so the target's modulo gives back the
// same reader. FramedAgent is a NUL byte, which the counted string constructor keeps.
bool Save(const std::string& folder, const char* name, AgentRepliesReader reader, const std::string& reply) {
    return SaveSeed(folder, name, std::string(1, static_cast<char>(reader)) + reply);
}

bool WriteSeeds(const std::string& folder) {
    const std::string recipient(64, 'F');
    const std::string policy =
        Envelope(R"("ok":true,"result":{"maximum_amount":100000000,"maximum_fee":20000,"daily_limit":null,)"
                 R"("require_password":true,"allowed_recipients":[")" +
                 recipient + R"(","t71q\"x"]})");
    // The ids run 3, 9, 4 and the last event has no timestamp or success, which puts unordered
    // lists and absent members into the corpus.
    const std::string audit = Envelope(
        R"("ok":true,"result":{"events":[{"id":3,"timestamp":1767225602,"action":"token.check","success":false},)"
        R"({"id":9,"timestamp":1767225603,"action":"tx.prepare","success":true}, {"id":4,"action":"a\\b"}]})");
    bool ok = true;
    ok &= Save(folder, "policy", AgentRepliesReader::FramedAgent, policy);
    ok &= Save(folder, "info", AgentRepliesReader::FramedAgent,
               Envelope(R"("ok":true,"result":{"address":"t71qyqsr4ld5dlq6znh5qgdlcg5gpxxxwypq7exym9te6asvc56hl"})"));
    ok &= Save(folder, "audit", AgentRepliesReader::FramedAgent, audit);
    ok &= Save(folder, "error", AgentRepliesReader::FramedAgent,
               Envelope(R"("ok":false,"error":{"code":"unauthorized","message":"token \/ \"x\""}})"));
    ok &= Save(folder, "echoes-token", AgentRepliesReader::FramedAgent,
               Envelope(std::string(R"("ok":false,"error":{"code":"bad","message":")") +
                        std::string(kAgentRepliesToken) + "\"}}"));
    const std::string spaced = " \r\n" + Envelope(R"( "ok" : true , "result" : [ 1 , "a" , { } , null ] )") + "\n";
    const auto n = static_cast<uint32_t>(spaced.size());
    // RawAgent sends the reply without adding a length, so the seed carries its own, high byte
    // first: the 79 bytes of spaced give 00 00 00 4f.
    ok &= Save(folder, "raw-frame", AgentRepliesReader::RawAgent,
               std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                           static_cast<char>(n)} +
                   spaced);
    ok &= Save(folder, "status", AgentRepliesReader::StatusPort,
               "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
               R"({"version":"0.3.1","status":"ready","uptime":12})");
    ok &= Save(folder, "not-found", AgentRepliesReader::StatusPort, "HTTP/1.0 404 Not Found\r\n\r\n");
    return ok;
}

}  // namespace
}  // namespace tovu::fuzz

int main(int argc, char** argv) { return tovu::fuzz::SeedWriterMain(argc, argv, tovu::fuzz::WriteSeeds); }
