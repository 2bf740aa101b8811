/*
 * Puts std::filesystem, stdio and a few POSIX calls behind string paths and plain results. The
 * filesystem queries that can fail take an error_code and the stdio handles close themselves, so a
 * failure reaches the caller as false or an empty text, without its cause.
 */
#include "gui/shell/platform_files.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "agent/state/secure_file.h"
#include "core/platform/atomic_file.h"

namespace tovu::gui {

namespace fs = std::filesystem;

fs::path Utf8ToPath(const std::string& text) { return fs::path(text); }

std::string PathToUtf8(const fs::path& path) { return path.string(); }

std::string JoinPath(const std::string& folder, const std::string& name) {
    return PathToUtf8(Utf8ToPath(folder) / Utf8ToPath(name));
}

std::string ProgramFolder() {
    std::error_code ec;
    // The kernel's link names the executable itself, whatever the working directory or argv[0]
    // say.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return PathToUtf8(self.parent_path());
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(Utf8ToPath(path), ec);
}

bool CreateFolders(const std::string& path) {
    std::error_code ec;
    fs::create_directories(Utf8ToPath(path), ec);
    return fs::is_directory(Utf8ToPath(path), ec);
}

bool CreateOwnerOnlyFolders(const std::string& path) { return EnsureSecureDirectories(path); }

bool ReadFileBytes(const std::string& path, size_t limit, std::vector<uint8_t>& out) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return false;
    out.clear();
    std::array<uint8_t, 4096> block{};
    for (;;) {
        size_t n = std::fread(block.data(), 1, block.size(), file.get());
        // Tested before the block is added, so `out` never grows past `limit`, while a file of
        // exactly `limit` bytes still passes. On failure `out` may hold the part read so far.
        if (out.size() + n > limit) return false;
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        // A short read means the end or an error, and ferror tells which. A file of exactly 4096
        // bytes takes a second read, which returns 0.
        if (n < block.size()) return !std::ferror(file.get());
    }
}

bool ReadFileBytesNoFollow(const std::string& path, size_t limit, std::vector<uint8_t>& out, bool& isLink) {
    isLink = false;
    if (ReadWholeFile(path, limit, out, false)) return true;
    struct stat st {};
    // Looked at only after the read has failed, to explain the failure; lstat reports on the link
    // itself, not on its target.
    isLink = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    return false;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) return false;
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
}

bool ReplaceFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    struct stat st {};
    // The mask drops the file type and the set-id and sticky bits, leaving the nine permission
    // bits.
    mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    return WriteFileAtomically(path, bytes, mode);
}

int LogicalCpuCount() {
    unsigned n = std::thread::hardware_concurrency();
    // The library may return 0 when the count is unknown.
    return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace tovu::gui
