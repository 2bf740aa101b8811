// Writes a few requests of the agent's dialect into the folder given as the only argument, so that fuzzing of the
// ipc_json target starts from envelopes of every shape the methods read.
#include <string>

#include "fuzz/seed_writer.h"

namespace {

using tovu::fuzz::SaveSeed;


bool WriteSeeds(const std::string& folder) {
    const std::string token(64, 'a');
    const std::string head = R"({"version":1,"id":"seed","token":")" + token + R"(","method":)";
    bool ok = true;
    ok &= SaveSeed(folder, "info", head + R"("wallet.info","params":{}})");
    ok &= SaveSeed(folder, "history", head + R"("wallet.history","params":{"limit":007,"offset":0}})");
    ok &= SaveSeed(folder, "policy",
               head + R"("policy.update","params":{"maximum_amount":1,"maximum_fee":0,)" +
                   R"("allowed_recipients":[")" + std::string(64, 'F') + R"("]}})");
    ok &= SaveSeed(folder, "prepare",
               head + R"("tx.prepare","params":{"recipient":"t71q","amount":1,"ttl":60,)" +
                   R"("fee_priority":"custom","fee_rate":3,"cargo":"a\"b\\c\/d","cargo_key":"t71k"}})");
    ok &= SaveSeed(folder, "spaced", " {\r\n\t\"a\" : [ true , false , null , { } , [ ] ] }\n");
    return ok;
}

}  // namespace

int main(int argc, char** argv) { return tovu::fuzz::SeedWriterMain(argc, argv, WriteSeeds); }
