/*
 * Packs a list of files into one byte string and reads it back. Sizing, packing and reading all
 * run names through the same sanitiser, so the size computed first matches the bytes appended
 * later. Reading is all or nothing: the strict parser either consumes the whole payload or rejects
 * it, and a rejected payload is passed on as a single file.
 */
#include "wallet/cargo_payload.h"

#include <cstring>

#include "wallet/cargo_file_name.h"

namespace tovu {

namespace {

// Name length byte and the two contents length bytes.
constexpr uint64_t kEntryOverheadBytes = 3;
// Magic and file count.
constexpr uint64_t kHeaderBytes = sizeof(kCargoMagic) + 1;

// The files of a well-formed payload, or false for anything else; `out` is only filled on success.
bool ReadWellFormed(ByteSpan payload, std::vector<CargoFile>& out) {
    // At least five bytes are needed, as the count at index 4 is read right after this check.
    if (payload.size() <= sizeof(kCargoMagic) || std::memcmp(payload.data(), kCargoMagic, sizeof(kCargoMagic)) != 0)
        return false;
    const uint64_t count = payload[4];
    // PackCargo never writes a zero count, since an empty list packs to no bytes; a bare header is
    // still accepted as no files.
    if (count == 0) return payload.size() == kHeaderBytes;
    if (count > kCargoMaxFiles) return false;

    std::vector<CargoFile> files;
    files.reserve(count);
    uint64_t pos = kHeaderBytes;
    for (uint64_t i = 0; i < count; ++i) {
        // `pos` never passes the end, so this unsigned difference cannot wrap; each length is
        // compared with the bytes left before `pos` moves over them.
        if (payload.size() - pos < 1) return false;
        const uint64_t nameLength = payload[pos++];
        if (nameLength < 1 || nameLength > kCargoMaxNameBytes) return false;
        // The 2 covers the contents length bytes behind the name, which are read below without
        // another check.
        if (payload.size() - pos < nameLength + 2) return false;
        const std::string_view name(reinterpret_cast<const char*>(payload.data() + pos), nameLength);
        pos += nameLength;
        // Low byte first: 0x2c 0x01 reads as 44 + 256 = 300.
        const uint64_t contentsLength = payload[pos] | (static_cast<uint64_t>(payload[pos + 1]) << 8);
        pos += 2;
        if (payload.size() - pos < contentsLength) return false;
        files.push_back(CargoFile{SanitizeCargoFileName(name),
                                  Bytes(payload.begin() + static_cast<ptrdiff_t>(pos),
                                        payload.begin() + static_cast<ptrdiff_t>(pos + contentsLength))});
        pos += contentsLength;
    }
    // Trailing bytes make the payload malformed; `out` is assigned only after this last check.
    if (pos != payload.size()) return false;
    out = std::move(files);
    return true;
}

}  // namespace

uint64_t CargoPayloadSize(const std::vector<CargoFile>& files) {
    if (files.empty()) return 0;
    // One file "a.txt" with 10 bytes of contents gives 5 + 5 + 10 + 3 = 23.
    uint64_t size = kHeaderBytes;
    for (const CargoFile& file : files)
        size += SanitizeCargoFileName(file.name).size() + file.contents.size() + kEntryOverheadBytes;
    return size;
}

bool PackCargo(const std::vector<CargoFile>& files, CargoPayload& out, std::string& error) {
    out.clear();
    if (files.empty()) return true;
    if (files.size() > kCargoMaxFiles) {
        error = "too many files in one cargo";
        return false;
    }
    const uint64_t size = CargoPayloadSize(files);
    if (size > kCargoMaxPayloadBytes) {
        error = "cargo is " + std::to_string(size) + " bytes; the limit is 512";
        return false;
    }
    // Reserved once so the plaintext is never left behind in a buffer given up by a reallocation.
    out.reserve(size);
    out.insert(out.end(), kCargoMagic, kCargoMagic + sizeof(kCargoMagic));
    out.push_back(static_cast<uint8_t>(files.size()));
    for (const CargoFile& file : files) {
        const std::string name = SanitizeCargoFileName(file.name);
        out.push_back(static_cast<uint8_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        // The size check above keeps every contents length well below 65536.
        out.push_back(static_cast<uint8_t>(file.contents.size() & 0xff));
        out.push_back(static_cast<uint8_t>(file.contents.size() >> 8));
        out.insert(out.end(), file.contents.begin(), file.contents.end());
    }
    return true;
}

bool UnpackCargo(ByteSpan payload, std::vector<CargoFile>& out) {
    out.clear();
    if (payload.empty()) return true;
    if (ReadWellFormed(payload, out)) return true;
    out.push_back(CargoFile{std::string(kCargoFallbackName), Bytes(payload.begin(), payload.end())});
    return true;
}

}  // namespace tovu
