// Writes a few payloads that unpack to files, and one cargo key text, into the folder given as the only argument,
// so that fuzzing of the cargo_payload target starts from inputs the readers accept.
#include <string>
#include <vector>

#include "core/types.h"
#include "fuzz/seed_writer.h"
#include "wallet/cargo_key.h"
#include "wallet/cargo_payload.h"

namespace tovu::fuzz {
namespace {

bool SavePacked(const std::string& folder, const char* name, const std::vector<CargoFile>& files) {
    CargoPayload payload;
    std::string error;
    return PackCargo(files, payload, error) && SaveSeed(folder, name, payload);
}

bool WriteSeeds(const std::string& folder) {
    bool ok = true;
    ok &= SavePacked(folder, "one-file", {{"notes.txt", Bytes{'h', 'i', '\n'}}});
    ok &= SavePacked(folder, "three-files", {{"a.bin", Bytes(40, 1)}, {"b", {}}, {std::string(48, 'n'), Bytes(7, 2)}});
    ok &= SavePacked(folder, "full", {{"a", Bytes(503, 3)}});
    ok &= SavePacked(folder, "many", std::vector<CargoFile>(32, {"x", {}}));
    ok &= SaveSeed(folder, "no-files", Bytes{'T', '7', 'C', '1', 0});
    Bytes key(kCargoKeyPublicKeyBytes);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
    const std::string text = FormatCargoKey(key);
    ok &= SaveSeed(folder, "cargo-key", text);
    return ok;
}

}  // namespace
}  // namespace tovu::fuzz

int main(int argc, char** argv) { return tovu::fuzz::SeedWriterMain(argc, argv, tovu::fuzz::WriteSeeds); }
