#pragma once
// Writing unloaded cargo into a folder the caller chose.
#include <cstdint>
#include <string>
#include <vector>

#include "wallet/cargo_payload.h"

namespace tovu {

// Creates `folder` (UTF-8) with every missing parent (new folders are owner-only) and writes each file into it
// under its sanitised name, in list order. The folder itself is made with mkdir; one that is already there is used
// only when it is a real folder (not a symbolic link) of this user that no one else may write to, and every file is
// written relative to the folder's open descriptor, so nothing after that check can redirect a write. Every file
// is written whole to a temporary file and moved into place, so a failure never leaves a partial file; an
// existing regular file of that name is replaced. A later file whose name an earlier file of the list took, in
// any case (README.txt, readme.txt), gets the first free name-2, name-3, ... with the number before the extension
// (readme-2.txt), so every file of the list lands also in a folder that ignores case. `counter` grows by one per
// file written and is never reset here.
//
// False when the folder cannot be used, and nothing is written then. `error` is "could not create " and the
// folder text as given; "refusing to unload into ", the folder text, ": " and the reason ("it is a symbolic link",
// "it belongs to another user", "other users may write to it (mode 0775)") for a folder that is there but not
// safe to write into; or "Cannot convert character sequence" for a folder text that is not valid UTF-8.
// False also when a file cannot be written (a full disk, a name taken by a folder or a link, which is never
// written through): the files before it stay, whole, none after it is written, and `error` is "could not write ",
// the file's path in the folder, ": " and the reason ("No space left on device", "it is a symbolic link").
bool WriteCargoFiles(const std::string& folder, const std::vector<CargoFile>& files, uint64_t& counter,
                     std::string& error);

// Makes `folder` and its missing parents owner-only, as WriteCargoFiles makes the parents of its folder; an
// existing folder is left as it is. True when a folder is there afterwards.
bool CreateUnloadFolders(const std::string& folder);

}  // namespace tovu
