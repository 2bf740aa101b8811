#pragma once
// The open wallet of a wallet program: its file's path, the ML-DSA-87 spending pair and the ML-KEM-1024 cargo pair,
// and the local payment history. Empty, open (public keys only) or unlocked (secret keys and history in memory).
// No locks and no threads: each program serialises access to its one wallet. Every failure is a false result that
// leaves the object, and the file on disk, as they were (a failed Create or Open leaves the object empty).
#include <string>

#include "core/ml_dsa87.h"
#include "core/network_type.h"
#include "core/secure_bytes.h"
#include "core/transaction.h"
#include "core/types.h"
#include "wallet/encrypted_note.h"
#include "wallet/wallet_record.h"

namespace tovu {

struct ChainParams;

class Wallet {
  public:
    Wallet() = default;
    ~Wallet() { Close(); }
    // The source is left empty.
    Wallet(Wallet&& other) noexcept;
    Wallet& operator=(Wallet&& other) noexcept;
    Wallet(const Wallet&) = delete;
    Wallet& operator=(const Wallet&) = delete;

    // New key pairs saved to `path` under the password; the wallet is then unlocked with an empty history. An
    // existing file at the path is never replaced, not even one that appears while the keys are sealed: creating
    // over it fails.
    bool Create(const std::string& path, ByteSpan password);
    // Reads the public keys only; the wallet is then open and locked with an empty history.
    bool Open(const std::string& path);
    // Reads the file at the wallet's path again and installs both secret keys, the public keys and the history.
    bool Unlock(ByteSpan password);
    // Wipes the secret keys; path, public keys and the last history stay readable.
    void Lock();
    void Close();

    bool IsLocked() const { return !loaded_ || locked_; }
    bool IsLoaded() const { return loaded_; }
    const std::string& Path() const { return path_; }
    const Bytes& SigningPublicKey() const { return signingPublicKey_; }
    const Bytes& KemPublicKey() const { return kemPublicKey_; }
    const WalletHistory& History() const { return history_; }
    // Empty when no wallet is loaded.
    std::string Address(NetworkType network) const;
    // The ownership commitment of the signing public key: the script that pays this wallet. Needs loaded; may
    // throw HashFailure.
    bool OwnershipCommitment(Hash256& out) const;

    // Opens a note addressed to this wallet; needs unlocked.
    bool DecryptNote(const EncryptedNote& note, Bytes& plaintext) const;
    // Signs with the spending pair; needs unlocked.
    bool Sign(ByteSpan message, TypedSignature& out) const;
    // Copies of the pairs; need unlocked.
    bool ExportSigningKeys(SigningKeyPair& out) const;
    bool ExportKemKeys(KemKeyPair& out) const;

    // Whether a save to the wallet's own path would get past the path and target rules: false for a symbolic
    // link, a folder or a name that another system reads differently. Needs loaded. A command that will save asks
    // before it does anything that cannot be undone, such as sending a payment.
    bool CanSave() const;
    // Seals the wallet's own history and replaces the file at `path` atomically; needs unlocked.
    bool Save(const std::string& path, ByteSpan password) const;
    // A complete file image of the wallet's keys with the given history; needs unlocked. `out` is untouched on
    // failure.
    bool EncodeFile(const WalletHistory& history, ByteSpan password, Bytes& out) const;
    // Copies the current file, encrypted as it stands, to another path; needs loaded.
    bool BackupTo(const std::string& target) const;
    // Replaces this wallet's file with another wallet file that unlocks with the password, then opens and unlocks
    // it at this wallet's path.
    bool RestoreFrom(const std::string& source, ByteSpan password);
    // Saves the keys and history under a new password once the old one unlocks the file on disk; needs unlocked.
    bool ChangePassword(ByteSpan oldPassword, ByteSpan newPassword);

    // Checks the outer layer of the file at `path` and takes its public keys; nothing else changes.
    bool LoadPublicKeys(const std::string& path);

    // The whole file at the path (at most 262144 bytes).
    static bool ReadFileBytes(const std::string& path, Bytes& out);
    // Atomic replacement of the file at the path: a complete flushed temporary file renamed over it.
    static bool WriteFileBytes(const std::string& path, ByteSpan bytes);

    // Adds the pending outgoing record of a payment the node accepted and saves; true as well, with nothing
    // written, when the txid is already recorded. The parameters are those of the network the transaction was
    // signed for. Needs unlocked.
    bool RecordOutgoingTransaction(const Transaction& tx, ByteSpan password, const ChainParams& params);
    // Installs a whole new list (a rescan's) and saves; needs unlocked.
    bool ReplaceHistory(const WalletHistory& records, ByteSpan password);
    // Seals a new file image whose history holds the payment's record, for a later commit without the password.
    // Neither the wallet nor the file changes; `update` is replaced only on success. Needs unlocked.
    bool PrepareHistoryUpdate(const Hash256& binding, const Transaction& tx, ByteSpan password,
                              WalletHistoryUpdate& update, const ChainParams& params) const;
    // Writes a prepared update once, only while the wallet file is byte for byte the one it was sealed against and
    // the transaction is exactly the prepared one, signature included; then applies the record in memory. Needs
    // loaded only.
    bool CommitHistoryUpdate(WalletHistoryUpdate& update, const Hash256& binding, const Transaction& tx);

  private:
    // The pending outgoing record of a payment: what left the wallet, change and fee excluded.
    bool OutgoingRecord(const Transaction& tx, WalletTransactionRecord& record) const;

    void Clear();
    bool Unlocked() const { return loaded_ && !locked_; }

    std::string path_;
    Bytes signingPublicKey_;
    Bytes kemPublicKey_;
    SecureBytes signingSecretKey_;
    SecureBytes kemSecretKey_;
    bool loaded_ = false;
    bool locked_ = true;
    WalletHistory history_;
};

}  // namespace tovu
