// Writes requests of the node's RPC dialect into the folder given as the only argument, so that fuzzing of the
// rpc_request target starts from the shapes clients send: with and without an HTTP head, every parameter type,
// escapes in keys and values, and deep nesting near the bound.
#include <string>

#include "fuzz/seed_writer.h"

namespace {

using tovu::fuzz::SaveSeed;

bool WriteSeeds(const std::string& folder) {
    const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n\r\n";
    const std::string hash(64, 'a');
    bool ok = true;
    ok &= SaveSeed(folder, "version", head + R"({"method":"version"})");
    ok &= SaveSeed(folder, "bare", R"({"method":"getblockchaininfo","id":1})");
    ok &= SaveSeed(folder, "getblock", head + R"({"method":"getblock","hash":")" + hash + R"(","verbosity":2})");
    ok &= SaveSeed(folder, "height", R"({"method":"getblock","height":18446744073709551615})");
    ok &= SaveSeed(folder, "wait", R"({"method":"waitfornewblock","timeout":1000})");
    ok &= SaveSeed(folder, "scan",
                   R"({"method":"scanwallettransactions","ownershipcommitment":")" + hash +
                       R"(","offset":0,"limit":50})");
    ok &= SaveSeed(folder, "submit", R"({"method":"submitblock","hex":"00Ff0a"})");
    ok &= SaveSeed(folder, "upnp", R"({"method":"setupnp","enable": true})");
    ok &= SaveSeed(folder, "escapes", R"({"\u006dethod":"add\"node","node":"a\\b\/c\n\r\t\b\f\u0041"})");
    ok &= SaveSeed(folder, "nested",
                   R"({"params":{"method":"version"},"list":["method",{"method":1}],"x":"a,}\"b","method":"x"})");
    ok &= SaveSeed(folder, "numbers", R"({"method":"version","a":-0,"b":0.5e-3,"c":1E+2,"d":[true,false,null]})");
    ok &= SaveSeed(folder, "deep", "{\"a\":" + std::string(64, '[') + std::string(64, ']') + "}");
    ok &= SaveSeed(folder, "duplicate", R"({"method":"version","method":"version"})");
    ok &= SaveSeed(folder, "spaced", " \r\n{ \"method\" : \"version\" }\n\t");
    return ok;
}

}  // namespace

int main(int argc, char** argv) { return tovu::fuzz::SeedWriterMain(argc, argv, WriteSeeds); }
