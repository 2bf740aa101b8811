#pragma once
// Folders held open by descriptor. A file written relative to an open folder lands in that folder even when the
// folder's name is moved or replaced by a symbolic link afterwards, which a path looked up again at every step
// cannot promise in a folder that other users may write to.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "core/platform/unique_fd.h"

namespace tovu {

enum class FolderAt {
    Opened,      // an existing folder
    Created,     // made by this call
    Missing,     // nothing has that name, and making it was not asked for
    Link,        // a symbolic link, which is never followed
    NotAFolder,  // something else has that name
    Failed,      // the system refused (no permission, an unusable name, ...)
};

// Opens the folder `name` (one path component) inside the open folder `parent` without following a link at
// `name`; with `create`, makes it with `mode` first when nothing has that name. On Opened and Created `out` holds
// the folder (a path-only descriptor, usable as the folder of the *at calls) and `st` its status; on Link and
// NotAFolder `st` is the status of what has the name.
FolderAt OpenFolderAt(int parent, const std::string& name, bool create, mode_t mode, UniqueFd& out, struct stat& st);

// Opens the folder at `path`, following links as the path names them; with `create`, every missing folder on the
// way is made with `mode` first. False when no folder could be opened there.
bool OpenFolder(const std::string& path, bool create, mode_t mode, UniqueFd& out);

// The names of a path, in order, without empty ones and "." (so "a//./b/" gives a and b).
std::vector<std::string> PathNames(const std::string& path);

// The process's effective user.
uid_t ProcessUser();

// The permission bits of `mode` as four octal digits, as in messages ("0755").
std::string ModeText(mode_t mode);

}  // namespace tovu
