#pragma once
// Writing unloaded cargo into a folder the caller chose.
#include <cstdint>
#include <string>
#include <vector>

#include "wallet/cargo_payload.h"

namespace tovu {

// Creates `folder` (UTF-8) with every missing parent (new folders are owner-only) and writes each file into it
// under its sanitised name, in list order. Every file is written whole to a temporary file and moved into place,
// so a failure never leaves a partial file; an existing regular file of that name is replaced. A later file whose
// name an earlier file of the list took gets the first free name-2, name-3, ... with the number before the
// extension (readme-2.txt), so every file of the list lands. A name taken by anything but a regular file (a
// folder, a symbolic link, a device) is skipped, so nothing is written outside the folder. Skipped files are not
// reported: only `counter` grows, by one per file written, and it is never reset here.
//
// False only when the folder cannot be used, with `error` "could not create " and the folder text as given, or
// "Cannot convert character sequence" for a folder text that is not valid UTF-8; nothing is written then.
bool WriteCargoFiles(const std::string& folder, const std::vector<CargoFile>& files, uint64_t& counter,
                     std::string& error);

}  // namespace tovu
