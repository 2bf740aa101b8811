// Writes a few payloads that unpack to files, and one cargo key text, into the folder given as the only argument,
// so that fuzzing of the cargo_payload target starts from inputs the readers accept.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/types.h"
#include "wallet/cargo_key.h"
#include "wallet/cargo_payload.h"

namespace tovu::fuzz {
namespace {

bool Save(const std::string& folder, const char* name, const Bytes& input) {
    std::ofstream file(folder + "/" + name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    return static_cast<bool>(file);
}

bool SavePacked(const std::string& folder, const char* name, const std::vector<CargoFile>& files) {
    CargoPayload payload;
    std::string error;
    return PackCargo(files, payload, error) && Save(folder, name, payload);
}

bool WriteSeeds(const std::string& folder) {
    bool ok = true;
    ok &= SavePacked(folder, "one-file", {{"notes.txt", Bytes{'h', 'i', '\n'}}});
    ok &= SavePacked(folder, "three-files", {{"a.bin", Bytes(40, 1)}, {"b", {}}, {std::string(48, 'n'), Bytes(7, 2)}});
    ok &= SavePacked(folder, "full", {{"a", Bytes(503, 3)}});
    ok &= SavePacked(folder, "many", std::vector<CargoFile>(32, {"x", {}}));
    ok &= Save(folder, "no-files", Bytes{'T', '7', 'C', '1', 0});
    Bytes key(kCargoKeyPublicKeyBytes);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
    const std::string text = FormatCargoKey(key);
    ok &= Save(folder, "cargo-key", Bytes(text.begin(), text.end()));
    return ok;
}

}  // namespace
}  // namespace tovu::fuzz

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 1;
    }
    if (!tovu::fuzz::WriteSeeds(argv[1])) {
        std::fprintf(stderr, "could not write the seeds to %s\n", argv[1]);
        return 1;
    }
    return 0;
}
