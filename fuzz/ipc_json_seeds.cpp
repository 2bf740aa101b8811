// Writes a few requests of the agent's dialect into the folder given as the only argument, so that fuzzing of the
// ipc_json target starts from envelopes of every shape the methods read.
#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool Save(const std::string& folder, const char* name, const std::string& text) {
    std::ofstream file(folder + "/" + name, std::ios::binary | std::ios::trunc);
    file << text;
    return static_cast<bool>(file);
}

bool WriteSeeds(const std::string& folder) {
    const std::string token(64, 'a');
    const std::string head = R"({"version":1,"id":"seed","token":")" + token + R"(","method":)";
    bool ok = true;
    ok &= Save(folder, "info", head + R"("wallet.info","params":{}})");
    ok &= Save(folder, "history", head + R"("wallet.history","params":{"limit":007,"offset":0}})");
    ok &= Save(folder, "policy",
               head + R"("policy.update","params":{"maximum_amount":1,"maximum_fee":0,)" +
                   R"("allowed_recipients":[")" + std::string(64, 'F') + R"("]}})");
    ok &= Save(folder, "prepare",
               head + R"("tx.prepare","params":{"recipient":"t71q","amount":1,"ttl":60,)" +
                   R"("fee_priority":"custom","fee_rate":3,"cargo":"a\"b\\c\/d","cargo_key":"t71k"}})");
    ok &= Save(folder, "spaced", " {\r\n\t\"a\" : [ true , false , null , { } , [ ] ] }\n");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 1;
    }
    if (!WriteSeeds(argv[1])) {
        std::fprintf(stderr, "could not write the seeds to %s\n", argv[1]);
        return 1;
    }
    return 0;
}
