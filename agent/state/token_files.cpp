/*
 * Moves bearer tokens between the store and their files. At start-up an existing file's token is
 * registered again, while an absent file gets a newly issued one. Rotation issues a new token,
 * puts it in a side file, renames that over the old file and only then revokes the old token, so a
 * failure before the rename leaves the old file and token in use.
 */
#include "agent/state/token_files.h"

#include "agent/state/agent_state_store.h"
#include "agent/state/secure_file.h"
#include "core/secure_bytes.h"

namespace tovu {

namespace {

constexpr uint64_t kTokenFileBytes = kTokenTextLength + 1;

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Wipes every token text it holds when the operation ends, on every path.
struct WipedTexts {
    std::string a, b, c;
    ~WipedTexts() {
        WipeString(a);
        WipeString(b);
        WipeString(c);
    }
};

}  // namespace

std::optional<TokenFileEntry> TokenFileForRotation(std::string_view name) {
    for (const auto& entry : kTokenFiles) {
        if (entry.rotationName == name) return entry;
    }
    return std::nullopt;
}

bool ReadTokenFile(const std::string& path, std::string& token) {
    // Cleared first, so no early return can leave the caller with an earlier token.
    WipeString(token);
    Bytes data;
    bool absent = false;
    const bool read = ReadSecureFile(path, data, kTokenFileBytes, absent);
    if (!read || absent || data.size() != kTokenFileBytes || data.back() != '\n') {
        WipeBytes(data);
        return false;
    }
    // Drops the LF: 65 bytes in the file become 64 characters.
    token.assign(data.begin(), data.end() - 1);
    WipeBytes(data);
    for (char c : token) {
        if (!IsLowerHex(c)) {
            WipeString(token);
            return false;
        }
    }
    return true;
}

bool WriteTokenFile(const std::string& path, std::string_view token) {
    // Checked before the file is created, so a text of the wrong length leaves nothing on disk.
    if (token.size() != kTokenTextLength) return false;
    SecureBytes data(token.begin(), token.end());
    data.push_back('\n');
    return WriteNewSecureFile(path, ByteSpan(data.data(), data.size()));
}

bool AgentStateStore::BootstrapTokenFile(uint32_t capabilities, const std::string& path) {
    WipedTexts texts;
    switch (ProbeSecureFile(path)) {
        case kSecurePathSecure:
        case kSecurePathRejected:
            // A rejected file fails the read: it is never repaired or replaced at start-up.
            return ReadTokenFile(path, texts.a) && RegisterToken(texts.a, capabilities, kTokenFileLifetimeSeconds);
        case kSecurePathAbsent:
            return IssueToken(capabilities, kTokenFileLifetimeSeconds, texts.a) && WriteTokenFile(path, texts.a);
        default:
            return false;
    }
}

bool AgentStateStore::RotateTokenFile(uint32_t capabilities, const std::string& path, const std::string& adminPath) {
    WipedTexts texts;
    std::string& oldToken = texts.a;
    std::string& adminToken = texts.b;
    std::string& newToken = texts.c;
    // Both files are read before a token is issued, so an unreadable file leaves no new token to
    // take back.
    if (!ReadTokenFile(path, oldToken) || !ReadTokenFile(adminPath, adminToken) ||
        !IssueToken(capabilities, kTokenFileLifetimeSeconds, newToken)) {
        return false;
    }
    const std::string tempPath = path + ".rotate.tmp";
    // A leftover temporary file is not ours: leave it, and refuse until someone removes it.
    if (ProbeSecureFile(tempPath) != kSecurePathAbsent || !WriteTokenFile(tempPath, newToken)) {
        (void)RevokeToken(adminToken, newToken);
        return false;
    }
    std::string current;
    // Read again just before the move, to notice a token that was replaced since the first read.
    const bool unchanged = ReadTokenFile(path, current) && current == oldToken;
    WipeString(current);
    if (!unchanged || !ReplaceFileAtomically(tempPath, path)) {
        // Someone else changed the file between our reads, or the move failed: keep theirs.
        (void)DeleteFileUtf8(tempPath);
        (void)RevokeToken(adminToken, newToken);
        return false;
    }
    (void)SyncParentDirectory(ParentDirectoryOf(path));
    // When the admin file itself is rotated, both reads gave the same text, and the old admin
    // token is used to revoke itself.
    return RevokeToken(adminToken, oldToken);
}

}  // namespace tovu
