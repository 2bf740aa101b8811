#pragma once
// Owner-only files and folders for the agent's secrets and state. An object is trusted only when it belongs to the
// user running this process, grants nobody else any access (no group or other permission bits) and is not a
// symbolic link; nothing here ever repairs or re-permissions an existing object. Every path is a UTF-8 text and
// every failure is a plain false (or an error probe result); no reason is kept.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/types.h"

namespace tovu {

// The user that owns every object the agent trusts: the effective uid of this process, read once.
using UserId = uid_t;

// The process user, read once per process; the pointer stays valid until exit. Never null on this system.
const UserId* CurrentUserSid();

// Whether an owner may be trusted in an access entry: the process user or the superuser (the stand-ins for the
// system and administrator principals).
bool IsTrustedSid(const UserId* user);

// Whether the peer behind a local connection runs as the process user (the stand-in for a client token check).
bool IsCurrentUserToken(UserId peer);

// Whether the open object `fd` is owner-only: owned by the process user and without any group or other access.
bool IsSecureObject(int fd);

// The permissions new owner-only objects are created with.
struct OwnerOnlySecurity {
    mode_t fileMode = 0;
    mode_t directoryMode = 0;
    bool ready = false;
};
void MakeOwnerOnlySecurity(OwnerOnlySecurity& security);

// The path text checked strictly: not empty, no NUL byte, valid UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF). Converted to UTF-16; empty on any failure.
std::u16string Utf8ToWideStrict(std::string_view text);

// Result of a probe; below 2 means absent or secure, callers compare numerically.
enum SecurePathState : unsigned {
    kSecurePathAbsent = 0,    // the object or its folder does not exist
    kSecurePathSecure = 1,    // present, of the expected kind, no link, owner-only
    kSecurePathRejected = 2,  // present but the wrong kind, a link, unreadable attributes, or not owner-only
    kSecurePathError = 3,     // the path text is unusable or the open failed for another reason
};

enum class SecurePathKind { File, Directory };

SecurePathState ProbeSecurePath(const std::string& path, SecurePathKind kind);
SecurePathState ProbeSecureFile(const std::string& path);
SecurePathState ProbeSecureDirectory(const std::string& path);

// Why ProbeSecureFile does not take `path`, in words that follow the path in a message ("is a symbolic link");
// empty when the probe finds the file absent or secure.
std::string SecureFileProblem(const std::string& path);

// An owner-only folder exists at `path` afterwards: an existing one is accepted only when secure, an absent one is
// created (its parent is never created). Every folder above it must be owned by this user or root and writable by
// no one else, except a root-owned sticky folder such as /tmp, so that no other user can move the folder away and
// put another in its place; the path is walked one folder at a time without following a link another user owns,
// and the folder is made in the folder so reached. On false, `problem` (when given) says why, naming the path at
// fault ("/srv/shared is writable by other users (mode 0777)").
bool EnsureSecureDirectory(const std::string& path, std::string* problem = nullptr);

// As EnsureSecureDirectory, but missing folders above it are made as well, owner-only and one level at a time.
bool EnsureSecureDirectories(const std::string& path, std::string* problem = nullptr);

// Reads an owner-only file whole. An absent file sets `absent` and returns true with `out` untouched; a rejected
// file, one above `maxBytes` or a read failure returns false.
bool ReadSecureFile(const std::string& path, Bytes& out, uint64_t maxBytes, bool& absent);

// Creates a new owner-only file holding exactly `bytes`, flushed to disk. An existing object at the path makes it
// fail and is left alone; a file this call created but could not finish is removed again.
bool WriteNewSecureFile(const std::string& path, ByteSpan bytes);

bool DeleteFileUtf8(const std::string& path);

// Moves `source` over `target` in one rename (both in the same folder).
bool ReplaceFileAtomically(const std::string& source, const std::string& target);

// The folder part of a path: "." without a separator, "/" for a file in the root.
std::string ParentDirectoryOf(const std::string& path);

// Flushes a folder so that a rename in it survives a crash.
bool SyncParentDirectory(const std::string& folder);

// The replace sequence for files rewritten whole: write `bytes` to the new file `tempPath` next to `target`, run
// `beforeCommit` when set, require the target to be absent or owner-only still (a folder, link or foreign file is
// never replaced), and rename the new file over it, then flush the folder. On any failure after the new file was
// written it is removed and the target is left as it was.
bool ReplaceSecureFile(const std::string& target, const std::string& tempPath, ByteSpan bytes,
                       const std::function<bool()>& beforeCommit = {});

}  // namespace tovu
