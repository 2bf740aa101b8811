/*
 * Moves a wallet between its file and memory. Reads parse into locals and install keys only once
 * the checks have passed; saves run the other way, EncodeFile sealing keys and a history into an
 * image that is then put in place atomically. Open or Create has to come first, because Unlock
 * reads the file at the stored path, and whatever uses a secret key tests Unlocked(). The object
 * has no member for the password, so each seal takes it from the caller.
 */
#include "wallet/wallet.h"

#include <sys/stat.h>

#include "core/address.h"
#include "core/hash.h"
#include "core/platform/atomic_file.h"
#include "wallet/wallet_file.h"

namespace tovu {

namespace {
// The folder separators a wallet path may use; the wallet file format travels between systems, and a name that
// another system would split or read as a stream name is refused everywhere.
bool WalletPathAcceptable(const std::string& path) {
    // Only the part after the last separator is judged: "C:\w.dat" passes because its last part is
    // "w.dat", while "C:w.dat" has no separator and fails on the colon.
    if (path.empty() || path.back() == '/' || path.back() == '\\') return false;
    const size_t separator = path.find_last_of("/\\");
    const std::string last = separator == std::string::npos ? path : path.substr(separator + 1);
    return last != "." && last != ".." && last.find(':') == std::string::npos;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    return ::lstat(path.c_str(), &st) == 0;
}
}  // namespace

Wallet::Wallet(Wallet&& other) noexcept
    : path_(std::move(other.path_)),
      signingPublicKey_(std::move(other.signingPublicKey_)),
      kemPublicKey_(std::move(other.kemPublicKey_)),
      signingSecretKey_(std::move(other.signingSecretKey_)),
      kemSecretKey_(std::move(other.kemSecretKey_)),
      loaded_(other.loaded_),
      locked_(other.locked_),
      history_(std::move(other.history_)) {
    // Moving a bool only copies it, so without this the source would still claim to be loaded with
    // its keys gone.
    other.Clear();
}

Wallet& Wallet::operator=(Wallet&& other) noexcept {
    if (this != &other) {
        // Wipes the secret keys held so far before the other wallet's keys take their place.
        Clear();
        path_ = std::move(other.path_);
        signingPublicKey_ = std::move(other.signingPublicKey_);
        kemPublicKey_ = std::move(other.kemPublicKey_);
        signingSecretKey_ = std::move(other.signingSecretKey_);
        kemSecretKey_ = std::move(other.kemSecretKey_);
        loaded_ = other.loaded_;
        locked_ = other.locked_;
        history_ = std::move(other.history_);
        other.Clear();
    }
    return *this;
}

// Returns the object to its default-constructed state. Create and Open start with it, so a failure
// there loses the wallet held before.
void Wallet::Clear() {
    Wipe(signingSecretKey_);
    Wipe(kemSecretKey_);
    signingPublicKey_.clear();
    kemPublicKey_.clear();
    history_.clear();
    path_.clear();
    loaded_ = false;
    locked_ = true;
}

void Wallet::Close() { Clear(); }

void Wallet::Lock() {
    Wipe(signingSecretKey_);
    Wipe(kemSecretKey_);
    locked_ = true;
}

bool Wallet::Create(const std::string& path, ByteSpan password) {
    Clear();
    // Creating over an existing file would replace its keys, and the coins they hold, with new ones: checked here
    // to spare the work, and again by the final move.
    if (path.empty() || password.empty() || PathExists(path)) return false;
    SigningKeyPair signing = MlDsa87GenerateKeyPair();
    KemKeyPair kem = MlKem1024KeyPair();
    // The generators report failure through empty vectors, so all four halves are tested before
    // one is installed.
    const bool generated =
        !signing.publicKey.empty() && !signing.secretKey.empty() && !kem.publicKey.empty() && !kem.secretKey.empty();
    if (generated) {
        // The keys go into the members before the save because EncodeFile refuses to work unless
        // the wallet is loaded and unlocked.
        path_ = path;
        signingPublicKey_ = std::move(signing.publicKey);
        signingSecretKey_ = std::move(signing.secretKey);
        kemPublicKey_ = std::move(kem.publicKey);
        kemSecretKey_ = std::move(kem.secretKey);
        loaded_ = true;
        locked_ = false;
    }
    if (!generated) return false;
    // Saved like any save, except that the final move refuses a name another program took meanwhile.
    Bytes image;
    const bool saved =
        EncodeFile(history_, password, image) && WalletPathAcceptable(path_) && CreateFileAtomically(path_, image);
    WipeBytes(image);
    if (!saved) {
        // The new keys are in no file at this point, so the object drops them and does not pose as
        // an open wallet.
        Close();
        return false;
    }
    return true;
}

bool Wallet::Open(const std::string& path) {
    Clear();
    // The path is stored only after the public keys were read, so a failed Open leaves the object
    // empty.
    if (path.empty() || !LoadPublicKeys(path)) return false;
    path_ = path;
    loaded_ = true;
    locked_ = true;
    return true;
}

bool Wallet::LoadPublicKeys(const std::string& path) {
    Bytes file;
    WalletFileOuter outer;
    if (!ReadFileBytes(path, file) || !ParseWalletFileOuter(file, outer)) return false;
    signingPublicKey_ = std::move(outer.signingPublicKey);
    kemPublicKey_ = std::move(outer.kemPublicKey);
    return true;
}

bool Wallet::Unlock(ByteSpan password) {
    if (!loaded_ || password.empty()) return false;
    Bytes file;
    WalletFileOuter outer;
    WalletFileSecrets secrets;
    // The file is decrypted into locals: a wrong password on an already unlocked wallet leaves its
    // present keys and history usable.
    if (!ReadFileBytes(path_, file) || !OpenWalletFile(file, password, outer, secrets)) return false;
    Wipe(signingSecretKey_);
    Wipe(kemSecretKey_);
    signingSecretKey_ = std::move(secrets.signingSecretKey);
    kemSecretKey_ = std::move(secrets.kemSecretKey);
    // The public keys are taken again with the secret ones, since the file may have been replaced
    // after Open; both halves then come from the same bytes.
    signingPublicKey_ = std::move(outer.signingPublicKey);
    kemPublicKey_ = std::move(outer.kemPublicKey);
    history_ = std::move(secrets.history);
    locked_ = false;
    return true;
}

std::string Wallet::Address(NetworkType network) const {
    if (!loaded_ || signingPublicKey_.empty()) return {};
    return EncodeAddressFromPublicKey(network, signingPublicKey_);
}

bool Wallet::OwnershipCommitment(Hash256& out) const {
    if (!loaded_ || signingPublicKey_.empty()) return false;
    out = ConsensusSha256(signingPublicKey_);
    return true;
}

bool Wallet::DecryptNote(const EncryptedNote& note, Bytes& plaintext) const {
    if (!Unlocked()) return false;
    // The qualification is needed: inside the class the plain name finds this two-argument member
    // and hides the free function.
    return tovu::DecryptNote(note, kemSecretKey_, plaintext);
}

bool Wallet::Sign(ByteSpan message, TypedSignature& out) const {
    SigningKeyPair pair;
    if (!ExportSigningKeys(pair)) return false;
    // Signs into a local and treats an empty signature as failure, so `out` keeps its old value
    // unless signing worked.
    TypedSignature signature = MlDsa87Sign(message, pair);
    if (signature.signature.empty()) return false;
    out = std::move(signature);
    return true;
}

bool Wallet::ExportSigningKeys(SigningKeyPair& out) const {
    if (!Unlocked()) return false;
    // The caller's copy lives on its own: a later Lock wipes the member, not this one.
    out.publicKey = signingPublicKey_;
    out.secretKey = signingSecretKey_;
    return true;
}

bool Wallet::ExportKemKeys(KemKeyPair& out) const {
    if (!Unlocked()) return false;
    out.publicKey = kemPublicKey_;
    out.secretKey = kemSecretKey_;
    return true;
}

bool Wallet::EncodeFile(const WalletHistory& history, ByteSpan password, Bytes& out) const {
    if (!Unlocked()) return false;
    return EncodeWalletFile({signingPublicKey_, kemPublicKey_, signingSecretKey_, kemSecretKey_}, history, password,
                            out);
}

bool Wallet::Save(const std::string& path, ByteSpan password) const {
    Bytes image;
    // Seals the history in memory, not the one on disk. Saving to another path does not change
    // path_, so later saves by path_ still go to the first file.
    if (!EncodeFile(history_, password, image)) return false;
    const bool written = WriteFileBytes(path, image);
    WipeBytes(image);
    return written;
}

bool Wallet::CanSave() const { return loaded_ && WalletPathAcceptable(path_) && CanReplaceAtomically(path_); }

bool Wallet::ReadFileBytes(const std::string& path, Bytes& out) { return ReadWalletFileBytes(path, out); }

bool Wallet::WriteFileBytes(const std::string& path, ByteSpan bytes) {
    return WalletPathAcceptable(path) && WriteFileAtomically(path, bytes);
}

bool Wallet::BackupTo(const std::string& target) const {
    if (!loaded_ || target.empty() || target == path_) return false;
    Bytes file;
    // Works from the bytes on disk, so it needs no password and runs while locked; the copy opens
    // with the password the file had.
    return ReadFileBytes(path_, file) && WriteFileBytes(target, file);
}

bool Wallet::RestoreFrom(const std::string& source, ByteSpan password) {
    if (!loaded_) return false;
    Wallet restored;
    // The source must open and unlock before this wallet's file is touched. Naming the wallet's
    // own file as source fails, because BackupTo refuses a target equal to its own path.
    if (!restored.Open(source) || !restored.Unlock(password) || !restored.BackupTo(path_)) return false;
    // A copy is needed because Open begins with Clear, which would empty path_ while Open still
    // held a reference to it.
    const std::string path = path_;
    return Open(path) && Unlock(password);
}

bool Wallet::ChangePassword(ByteSpan oldPassword, ByteSpan newPassword) {
    if (!Unlocked() || oldPassword.empty() || newPassword.empty()) return false;
    Wallet check;
    // A second object tests the old password, so a wrong one leaves this wallet as it is. What
    // gets saved is this object's keys and history, not those just read.
    return check.Open(path_) && check.Unlock(oldPassword) && Save(path_, newPassword);
}

}  // namespace tovu
