#pragma once
// Whole-file reads and atomic replacement. A replacement writes a complete new file next to the target, flushes it
// to disk, moves it over the target in one rename and flushes the folder, so readers see either the old file or
// the new one, never a mix, and a crash leaves one of the two.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "core/types.h"

namespace tovu {

// Reads the regular file at `path` whole into `out` (replaced). False when it cannot be opened, is not a regular
// file, is larger than `maxBytes` or cannot be read whole; `out` is then empty. Without `followLink` a symbolic
// link at the path is refused rather than read through.
bool ReadWholeFile(const std::string& path, uint64_t maxBytes, Bytes& out, bool followLink = true);

// Replaces the file at `path` with `bytes`, or creates it. The path must not be empty, end with '/' or name "." or
// ".."; an existing target must be a regular file (not a folder, device or symbolic link) and must stay one of the
// same existence while the new file is written. The temporary file is `path` + ".tmp." + 32 random hex digits,
// created exclusively with `mode`; it is removed on every failure. False leaves the target as it was. Once the
// rename has happened the result is true: the new content is in place, and the folder flush that follows is
// done as well as the system allows.
bool WriteFileAtomically(const std::string& path, ByteSpan bytes, mode_t mode = 0600);

// As WriteFileAtomically for the file `name` (one name, no '/') in the open folder `folder`: every step is taken
// relative to that descriptor, so a folder renamed or replaced by a link after it was opened cannot redirect it.
// On false `why`, when given, says what stopped it: the system's text for the step that failed ("No space left on
// device", "File too large"), or what holds the name ("it is a symbolic link", "it is a folder", "it is not a
// regular file").
bool WriteFileAtomicallyAt(int folder, const std::string& name, ByteSpan bytes, mode_t mode = 0600,
                           std::string* why = nullptr);

// Whether WriteFileAtomically would take `path` as its target now: a name it accepts with nothing there or a
// regular file (no folder, device or symbolic link). Whether the folder takes a new file is not looked at.
bool CanReplaceAtomically(const std::string& path);

// As WriteFileAtomically, but only where no file exists: false, with nothing written, when the name is taken before
// the call or by another writer while the bytes are written. An existing file is never replaced.
bool CreateFileAtomically(const std::string& path, ByteSpan bytes, mode_t mode = 0600);

}  // namespace tovu
