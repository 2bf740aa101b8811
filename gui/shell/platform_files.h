#pragma once
// The desktop wallet's file-system helpers. Every path is a UTF-8 text; on Linux the file system takes those
// bytes as they are, so the conversions to and from path objects are plain copies.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tovu::gui {

std::filesystem::path Utf8ToPath(const std::string& text);
std::string PathToUtf8(const std::filesystem::path& path);

// The folder joined with the name (an absolute name replaces the folder).
std::string JoinPath(const std::string& folder, const std::string& name);

// The folder that holds the running program (from /proc/self/exe).
std::string ProgramFolder();

// True only for an existing regular file (links followed).
bool FileExists(const std::string& path);

// Creates the folder and its missing parents; true when it is a folder afterwards.
bool CreateFolders(const std::string& path);

// Creates the folder and its missing parents owner-only, one level at a time, as the wallet agent demands of its
// folders; an existing folder is never changed, and nothing is made below a folder that another user owns or may
// write to, or through their link. True when an owner-only folder is there afterwards.
bool CreateOwnerOnlyFolders(const std::string& path);

// Reads the whole file; false when it cannot be opened, cannot be read or holds more than `limit` bytes.
bool ReadFileBytes(const std::string& path, size_t limit, std::vector<uint8_t>& out);

// As ReadFileBytes for a regular file that must be read where it is: a symbolic link at the path is never followed,
// and `isLink` says whether that was why it was not read.
bool ReadFileBytesNoFollow(const std::string& path, size_t limit, std::vector<uint8_t>& out, bool& isLink);

// Creates or truncates the file and writes all bytes. Not for files that must never be half-written.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Replaces the file as a whole (written beside it and renamed over it), so that a crash leaves the old or the new
// content, never a part; an existing file's permission bits are kept, a new file gets 0644.
bool ReplaceFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Hardware threads, at least 1.
int LogicalCpuCount();

}  // namespace tovu::gui
