#pragma once
// The agent's binary state file: the proposals and the prepared spends behind the live ones, so that a restarted
// agent resumes them exactly and remembers an interrupted broadcast as uncertain instead of repeating it.
//
// Little-endian integers and 32-bit length prefixes. The body is followed by its SHA-256: magic "T7STATE1",
// format version (2 is written; 1 is read), network byte, wallet fingerprint (the wallet's ownership commitment),
// record count, then the records. A file is read only whole and only when every check passes; it is replaced
// whole through a new owner-only file and one rename, so a half-written file is never taken for a good one.
#include <cstdint>
#include <functional>
#include <string>

#include "agent/ipc/session/prepared_spend.h"
#include "core/transaction.h"
#include "core/types.h"

namespace tovu {

inline constexpr char kStateFileMagic[8] = {'T', '7', 'S', 'T', 'A', 'T', 'E', '1'};
inline constexpr uint32_t kStateFileVersion = 2;
inline constexpr uint64_t kStateFileMaxBytes = 67108864;
inline constexpr uint32_t kStateFileMaxRecords = 512;
inline constexpr uint32_t kStateFileMaxListEntries = 1000;
inline constexpr uint32_t kStateFileMaxScriptBytes = 4096;
inline constexpr uint32_t kStateFileMaxTransactionBytes = 4194304;
inline constexpr uint32_t kStateFileMaxSealedWalletBytes = 262144;
// The header (49 bytes) and the digest of a file without records.
inline constexpr size_t kEmptyStateFileBytes = 81;

// A byte string and a read position; a read that finds too few bytes fails without moving on.
class StateReader {
  public:
    explicit StateReader(ByteSpan bytes) : bytes_(bytes) {}
    bool ReadU8(uint8_t& out);
    bool ReadFlag(bool& out);  // exactly 0 or 1
    bool ReadU32(uint32_t& out);
    bool ReadU64(uint64_t& out);
    bool ReadHash(Hash256& out);
    bool ReadRaw(size_t n, Bytes& out);
    // A counted byte string of at most `maxBytes`.
    bool ReadBytes(uint32_t maxBytes, Bytes& out);
    // A counted consensus transaction that uses every one of its bytes and re-serialises to them.
    bool ReadTransaction(Transaction& out);
    bool AtEnd() const { return pos_ == bytes_.size(); }

  private:
    ByteSpan bytes_;
    size_t pos_ = 0;
};

// Appends a counted byte string; false over 4294967295 bytes or when the buffer passes the file's size cap.
bool AppendStateBytes(Bytes& out, ByteSpan bytes);
bool AppendStateTransaction(Bytes& out, const Transaction& tx);
// The version 2 layout of a summary; false on any limit.
bool AppendProposalSummary(Bytes& out, const ProposalSummary& summary);
// A summary block of the given format version, with every rule on its fields and fees.
bool ReadProposalSummary(StateReader& reader, uint32_t version, ProposalSummary& out);

// Replaces the file at `path` with `bytes` only when its folder is owner-only and the target is absent or
// owner-only: a new owner-only file "<path>.tmp.<32 random hex digits>" is written and flushed, `beforeCommit`
// (when set) runs, and the new file is renamed over the target. On false the target is as it was and no
// temporary file is left.
bool AtomicWriteFile(const std::string& path, ByteSpan bytes, const std::function<bool()>& beforeCommit);

}  // namespace tovu
