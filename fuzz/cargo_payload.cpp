// The readers of cargo that comes from another machine: the payload, the names inside it and the cargo key text.
// Each gets the whole input. Besides not crashing: every name that comes out is a bare safe name, a payload that
// unpacks to files packs back (when it fits) and unpacks to the same files, and an accepted key prints and parses back
// to the same bytes.
#include "wallet/cargo_payload.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "wallet/cargo_file_name.h"
#include "wallet/cargo_key.h"

namespace tovu::fuzz {
namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

bool IsAllowed(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == '-' ||
           c == '.' || c == '_';
}

void RequireSafeName(const std::string& name) {
    Require(!name.empty() && name.size() <= kCargoMaxNameBytes);
    for (const char c : name) Require(IsAllowed(c));
    Require(name.front() != '.' && name.front() != ' ');
}

void CheckName(std::string_view text) {
    const std::string name = SanitizeCargoFileName(text);
    RequireSafeName(name);
    // Only a cut can leave a trailing dot or space; any other result is already final.
    if (name.back() != '.' && name.back() != ' ') Require(SanitizeCargoFileName(name) == name);
}

void CheckPayload(ByteSpan input) {
    std::vector<CargoFile> files;
    Require(UnpackCargo(input, files));
    if (input.empty()) {
        Require(files.empty());
        return;
    }
    if (files.size() == 1 && files[0].name == kCargoFallbackName &&
        files[0].contents == Bytes(input.begin(), input.end()))
        return;
    Require(files.size() <= kCargoMaxFiles);
    for (const CargoFile& file : files) RequireSafeName(file.name);
    // Sanitising only shortens a name, except that a name with nothing usable becomes the 9-byte fallback.
    const uint64_t size = CargoPayloadSize(files);
    Require(size <= input.size() + (kCargoFallbackName.size() - 1) * files.size());
    if (size > kCargoMaxPayloadBytes) return;
    CargoPayload packed;
    std::string error;
    Require(PackCargo(files, packed, error));
    std::vector<CargoFile> again;
    Require(UnpackCargo(packed, again) && again == files);
}

void CheckKey(std::string_view text) {
    Bytes key = {0x5a};
    if (!ParseCargoKey(text, key)) {
        Require(key == Bytes{0x5a});
        return;
    }
    Require(key.size() == kCargoKeyPublicKeyBytes);
    Bytes again;
    Require(ParseCargoKey(FormatCargoKey(key), again) && again == key);
}

}  // namespace
}  // namespace tovu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovu::fuzz;
    const tovu::ByteSpan input(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckPayload(input);
    CheckName(text);
    CheckKey(text);
    return 0;
}
