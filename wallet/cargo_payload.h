#pragma once
// A cargo: a few small files packed into one payload of at most 512 bytes before it is sealed into a note.
//
// Layout: "T7C1", a file count (1 to 32), then per file a name length (1 to 48), the sanitised name, the
// contents length (u16 little-endian) and the contents; nothing after the last file. An empty list packs to
// nothing at all.
#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"

namespace tovu {

inline constexpr uint64_t kCargoMaxPayloadBytes = 512;
inline constexpr uint64_t kCargoMaxFiles = 32;
inline constexpr char kCargoMagic[4] = {'T', '7', 'C', '1'};

struct CargoFile {
    std::string name;
    Bytes contents;

    friend bool operator==(const CargoFile&, const CargoFile&) = default;
};

// The packed form of a list of CargoFile.
using CargoPayload = Bytes;

// The packed size of the list with sanitised names; 0 for an empty list. Callers size a cargo with it while
// files are added, so it does not stop at the limits.
uint64_t CargoPayloadSize(const std::vector<CargoFile>& files);

// Packs the files in list order under their sanitised names. On failure `out` is empty and `error` says why:
// "too many files in one cargo" or "cargo is N bytes; the limit is 512".
bool PackCargo(const std::vector<CargoFile>& files, CargoPayload& out, std::string& error);

// Never fails: a payload that is not exactly one well-formed cargo becomes one file "cargo.bin" holding the
// whole payload, so raw bytes from another client still arrive. Names are sanitised again, since the payload
// was built on another machine. Always returns true.
bool UnpackCargo(ByteSpan payload, std::vector<CargoFile>& out);

}  // namespace tovu
