/*
 * Turns the store's proposals and their prepared spends into one digest-sealed byte image and
 * back. Save builds the image with the Append functions, adds a digest of everything before it and
 * swaps the file in whole. Load checks that digest, parses the body through StateReader, holds
 * every live record against its spend, and only then replaces what the store and session have in
 * memory. The format has no field tags, so each Append function and its Read partner must keep
 * exactly the same field order.
 */
#include "agent/state/state_file.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

#include "agent/state/agent_state_store.h"
#include "agent/state/secure_file.h"
#include "core/amount.h"
#include "core/bytes.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "core/secure_bytes.h"
#include "core/transaction_signature.h"
#include "wallet/wallet.h"

namespace tovu {

namespace {

// Wipes a file image on every way out: it holds signed transactions and sealed wallet bytes.
struct WipeOnExit {
    // Holds a reference, so the buffer must be declared before the guard: locals are destroyed in
    // reverse order, and the wipe then runs while the buffer still exists.
    Bytes& bytes;
    ~WipeOnExit() { WipeBytes(bytes); }
};

void PutU8(Bytes& out, uint8_t v) { out.push_back(v); }
// Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void PutU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutU64(Bytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutHash(Bytes& out, const Hash256& h) { out.insert(out.end(), h.begin(), h.end()); }

// Tested after bytes were added, so a false leaves a buffer with a partial tail. Callers give up
// the whole image then and do not try to continue it.
bool WithinCap(const Bytes& out) { return out.size() <= kStateFileMaxBytes; }

bool AppendHistoryUpdate(Bytes& out, const WalletHistoryUpdate& u) {
    PutHash(out, u.binding);
    PutHash(out, u.txid);
    PutHash(out, u.fullTxHash);
    PutHash(out, u.fileDigest);
    if (!AppendStateBytes(out, u.sealedFile)) return false;
    PutHash(out, u.record.txid);
    PutU8(out, u.record.direction);
    PutU8(out, u.record.state);
    PutU64(out, u.record.amount);
    PutU64(out, u.record.fee);
    PutHash(out, u.record.blockHash);
    PutU64(out, u.record.height);
    PutU8(out, u.committed ? 1 : 0);
    return WithinCap(out);
}

// Fills the update field by field, so a false can leave it half set; ReadSpend passes the failure
// on and Load drops the spend.
bool ReadHistoryUpdate(StateReader& r, WalletHistoryUpdate& u) {
    uint8_t applied = 0;
    if (!r.ReadHash(u.binding) || !r.ReadHash(u.txid) || !r.ReadHash(u.fullTxHash) || !r.ReadHash(u.fileDigest) ||
        !r.ReadBytes(kStateFileMaxSealedWalletBytes, u.sealedFile) || !r.ReadHash(u.record.txid) ||
        !r.ReadU8(u.record.direction) || !r.ReadU8(u.record.state) || !r.ReadU64(u.record.amount) ||
        !r.ReadU64(u.record.fee) || !r.ReadHash(u.record.blockHash) || !r.ReadU64(u.record.height) ||
        !r.ReadU8(applied)) {
        return false;
    }
    // A stored update is never an applied one: applying it erases its spend.
    return u.record.direction >= 1 && u.record.direction <= 3 && u.record.state >= 1 && u.record.state <= 3 &&
           u.record.amount <= MAX_MONEY && applied == 0;
}

// Each optional part is a flag byte followed by its body only when the flag is 1. The list size is
// tested first, which also keeps the cast to 32 bits lossless.
bool AppendSpend(Bytes& out, const PreparedSpend& spend) {
    if (spend.reservedOutputs.size() > kStateFileMaxListEntries) return false;
    if (!AppendProposalSummary(out, spend.summary)) return false;
    PutU32(out, static_cast<uint32_t>(spend.reservedOutputs.size()));
    for (const auto& o : spend.reservedOutputs) {
        PutHash(out, o.txid);
        PutU32(out, o.vout);
        PutU64(out, o.value);
        if (!AppendStateBytes(out, o.ownerCommitment)) return false;
        PutU8(out, o.confirmed ? 1 : 0);
        PutU8(out, o.spendable ? 1 : 0);
    }
    if (!AppendStateTransaction(out, spend.unsignedTx)) return false;
    PutU8(out, spend.signedTx ? 1 : 0);
    if (spend.signedTx && !AppendStateTransaction(out, *spend.signedTx)) return false;
    PutU8(out, spend.historyUpdate ? 1 : 0);
    if (spend.historyUpdate && !AppendHistoryUpdate(out, *spend.historyUpdate)) return false;
    PutU8(out, spend.submitted ? 1 : 0);
    PutU8(out, spend.inFlight ? 1 : 0);
    return WithinCap(out);
}

// The version matters only to the summary block; everything after it has the same layout in
// versions 1 and 2.
bool ReadSpend(StateReader& r, uint32_t version, PreparedSpend& spend) {
    uint32_t count = 0;
    // The count is bounded before the resize, so a damaged count such as 4294967295 is refused
    // instead of asking for that many entries.
    if (!ReadProposalSummary(r, version, spend.summary) || !r.ReadU32(count) || count > kStateFileMaxListEntries) {
        return false;
    }
    spend.reservedOutputs.resize(count);
    for (auto& o : spend.reservedOutputs) {
        if (!r.ReadHash(o.txid) || !r.ReadU32(o.vout) || !r.ReadU64(o.value) || o.value > MAX_MONEY ||
            !r.ReadBytes(kStateFileMaxScriptBytes, o.ownerCommitment) || !r.ReadFlag(o.confirmed) ||
            !r.ReadFlag(o.spendable)) {
            return false;
        }
    }
    bool flag = false;
    if (!r.ReadTransaction(spend.unsignedTx) || !r.ReadFlag(flag)) return false;
    // The optional is filled before the read, so after a failure it holds a partial value; the
    // spend must not be used then.
    if (flag && !r.ReadTransaction(spend.signedTx.emplace())) return false;
    if (!r.ReadFlag(flag)) return false;
    if (flag && !ReadHistoryUpdate(r, spend.historyUpdate.emplace())) return false;
    return r.ReadFlag(spend.submitted) && r.ReadFlag(spend.inFlight);
}

// What ties a live record to its spend; any mismatch means the file was not written by this agent as it is.
bool SpendMatchesRecord(const ProposalRecord& record, const PreparedSpend& spend, const ChainParams& params) {
    // Ties three things together: the parsed transaction, the bytes kept in the summary and the
    // proposal id, which must be the hash of those bytes.
    const Bytes unsignedBytes = SerializeTransaction(spend.unsignedTx);
    if (unsignedBytes != spend.summary.unsignedTxBytes) return false;
    if (ConsensusSha256(unsignedBytes) != spend.summary.proposalId) return false;
    const bool uncertain = record.state == ProposalState::SubmissionUncertain;
    // Comparing the serialised forms covers every stored field at once. For an uncertain record
    // the summaries may differ; Load has matched only their ids.
    if (!uncertain) {
        Bytes a, b;
        if (!AppendProposalSummary(a, record.summary) || !AppendProposalSummary(b, spend.summary) || a != b) {
            return false;
        }
    }
    // Authorized and uncertain spends need both a signed transaction and a history update; a
    // Prepared one must have neither.
    const bool signedState = record.state == ProposalState::Authorized || uncertain;
    if (spend.signedTx.has_value() != signedState || spend.historyUpdate.has_value() != spend.signedTx.has_value()) {
        return false;
    }
    // Load has already set both flags on an uncertain spend, so in practice this refuses a
    // Prepared or Authorized record whose spend claims to have been sent.
    if (spend.submitted != uncertain || spend.inFlight != uncertain) return false;
    // Past this point both optionals are known to be set, which the dereferences below rely on.
    if (!spend.signedTx) return true;
    const Transaction& tx = *spend.signedTx;
    const WalletHistoryUpdate& update = *spend.historyUpdate;
    // The proposal id is the txid of the transaction it signs: anything else is not what was authorized.
    if (ComputeTxid(tx) != spend.summary.proposalId || !VerifyTransactionSignature(tx, params) ||
        update.binding != spend.summary.proposalId ||
        update.txid != ComputeTxid(tx) || update.fullTxHash != ComputeFullTxHash(tx) || update.sealedFile.empty()) {
        return false;
    }
    // An automatic fee was worked out from a size, so the signed transaction must have exactly
    // that size and carry that fee. A manual fee skips this test.
    if (spend.summary.autoFee &&
        (spend.summary.fee != tx.fee || SerializeTransaction(tx).size() != spend.summary.serializedSize)) {
        return false;
    }
    return true;
}

}  // namespace

bool StateReader::ReadU8(uint8_t& out) {
    // The position never passes the end, so this subtraction cannot wrap. Comparing what remains,
    // rather than adding to the position, also keeps a huge length from overflowing; the other
    // reads use the same form.
    if (bytes_.size() - pos_ < 1) return false;
    out = bytes_[pos_++];
    return true;
}

bool StateReader::ReadFlag(bool& out) {
    const size_t start = pos_;
    uint8_t v = 0;
    if (!ReadU8(v)) return false;
    // Any other value puts the position back, so a bad flag looks to the caller just like a
    // missing byte.
    if (v > 1) {
        pos_ = start;
        return false;
    }
    out = v == 1;
    return true;
}

bool StateReader::ReadU32(uint32_t& out) {
    if (bytes_.size() - pos_ < 4) return false;
    uint32_t v = 0;
    // The cast comes before the shift because a byte is promoted to int, where shifting a high
    // value by 24 could reach the sign bit. Bytes 04 03 02 01 give back 0x01020304.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes_[pos_ + i]) << (8 * i);
    pos_ += 4;
    out = v;
    return true;
}

bool StateReader::ReadU64(uint64_t& out) {
    if (bytes_.size() - pos_ < 8) return false;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(bytes_[pos_ + i]) << (8 * i);
    pos_ += 8;
    out = v;
    return true;
}

bool StateReader::ReadHash(Hash256& out) {
    if (bytes_.size() - pos_ < out.size()) return false;
    std::memcpy(out.data(), bytes_.data() + pos_, out.size());
    pos_ += out.size();
    return true;
}

// A length of 0 succeeds and leaves an empty result. The bounds test must stay ahead of the
// iterator arithmetic.
bool StateReader::ReadRaw(size_t n, Bytes& out) {
    if (bytes_.size() - pos_ < n) return false;
    out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
               bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return true;
}

// On failure the position returns to before the length prefix, not just behind it, and the output
// keeps its old value.
bool StateReader::ReadBytes(uint32_t maxBytes, Bytes& out) {
    const size_t start = pos_;
    uint32_t n = 0;
    if (!ReadU32(n)) return false;
    if (n > maxBytes || !ReadRaw(n, out)) {
        pos_ = start;
        return false;
    }
    return true;
}

bool StateReader::ReadTransaction(Transaction& out) {
    const size_t start = pos_;
    Bytes bytes;
    if (!ReadBytes(kStateFileMaxTransactionBytes, bytes)) return false;
    Transaction tx;
    uint64_t used = 0;
    // Parsing alone is not enough: trailing bytes or a second encoding of the same transaction
    // would make later hashes and byte comparisons disagree with what was stored.
    if (!ByteReader(bytes).ReadTransaction(used, tx) || used != bytes.size() || SerializeTransaction(tx) != bytes) {
        pos_ = start;
        return false;
    }
    out = std::move(tx);
    return true;
}

bool AppendStateBytes(Bytes& out, ByteSpan bytes) {
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) return false;
    PutU32(out, static_cast<uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return WithinCap(out);
}

bool AppendStateTransaction(Bytes& out, const Transaction& tx) {
    return AppendStateBytes(out, SerializeTransaction(tx));
}

// Also serves SpendMatchesRecord as its equality test, so a field added to the summary must be
// written here to be compared at all.
bool AppendProposalSummary(Bytes& out, const ProposalSummary& s) {
    if (s.inputs.size() > kStateFileMaxListEntries || s.outputs.size() > kStateFileMaxListEntries) return false;
    PutHash(out, s.proposalId);
    if (!AppendStateBytes(out, s.recipient)) return false;
    PutU64(out, s.amount);
    PutU64(out, s.fee);
    PutU64(out, s.change);
    PutU64(out, s.inputTotal);
    PutU64(out, s.outputTotal);
    PutU32(out, static_cast<uint32_t>(s.inputs.size()));
    for (const auto& in : s.inputs) {
        PutHash(out, in.txid);
        PutU32(out, in.index);
    }
    PutU32(out, static_cast<uint32_t>(s.outputs.size()));
    for (const auto& o : s.outputs) {
        PutU64(out, o.value);
        if (!AppendStateBytes(out, o.script)) return false;
    }
    if (!AppendStateBytes(out, s.unsignedTxBytes)) return false;
    PutU8(out, s.autoFee ? 1 : 0);
    PutU8(out, s.feePriority);
    PutU64(out, s.feeRate);
    PutU64(out, s.serializedSize);
    return WithinCap(out);
}

// Works on a local copy, so the output changes only on success. The reader is not moved back on
// failure, which is fine for Load because it gives up the whole file.
bool ReadProposalSummary(StateReader& r, uint32_t version, ProposalSummary& out) {
    ProposalSummary s;
    uint32_t count = 0;
    if (!r.ReadHash(s.proposalId) || !r.ReadBytes(kStateFileMaxScriptBytes, s.recipient) || !r.ReadU64(s.amount) ||
        !r.ReadU64(s.fee) || !r.ReadU64(s.change) || !r.ReadU64(s.inputTotal) || !r.ReadU64(s.outputTotal) ||
        !r.ReadU32(count) || count > kStateFileMaxListEntries) {
        return false;
    }
    s.inputs.resize(count);
    for (auto& in : s.inputs) {
        if (!r.ReadHash(in.txid) || !r.ReadU32(in.index)) return false;
    }
    if (!r.ReadU32(count) || count > kStateFileMaxListEntries) return false;
    s.outputs.resize(count);
    for (auto& o : s.outputs) {
        if (!r.ReadU64(o.value) || o.value > MAX_MONEY || !r.ReadBytes(kStateFileMaxScriptBytes, o.script)) {
            return false;
        }
    }
    if (!r.ReadBytes(kStateFileMaxTransactionBytes, s.unsignedTxBytes)) return false;
    // A version 1 block ends before the fee fields, which then keep the defaults of a new summary.
    if (version >= 2) {
        if (!r.ReadFlag(s.autoFee) || !r.ReadU8(s.feePriority) || s.feePriority > kFeeLevelCustom ||
            !r.ReadU64(s.feeRate) || !r.ReadU64(s.serializedSize)) {
            return false;
        }
        // A manual fee must leave rate and size at zero. For an automatic one, size zero is
        // refused before it can divide, and the division bounds the product before it is computed,
        // so it cannot overflow. With rate 5 and size 200 the fee must be at least 1000; 999 is
        // refused.
        if (!s.autoFee) {
            if (s.feeRate != 0 || s.serializedSize != 0) return false;
        } else if (!FeePriorityIsConsistent(s.feePriority, s.feeRate) || s.serializedSize == 0 ||
                   s.feeRate > MAX_MONEY / s.serializedSize || s.fee < s.feeRate * s.serializedSize) {
            return false;
        }
    }
    out = std::move(s);
    return true;
}

bool AtomicWriteFile(const std::string& path, ByteSpan bytes, const std::function<bool()>& beforeCommit) {
    // The second comparison relies on the numeric order of the probe results: everything above
    // kSecurePathSecure is refused. Reordering those values would change which targets may be
    // replaced.
    if (ProbeSecureDirectory(ParentDirectoryOf(path)) != kSecurePathSecure ||
        ProbeSecureFile(path) > kSecurePathSecure) {
        return false;
    }
    uint8_t random[16];
    // The random suffix gives each write its own temporary name; without good random bytes nothing
    // is written.
    if (RAND_bytes(random, sizeof(random)) != 1) return false;
    return ReplaceSecureFile(path, path + ".tmp." + HexEncode(ByteSpan(random, sizeof(random))), bytes, beforeCommit);
}

// With no state path the store lives in memory only and saving counts as success. Records are
// written in their current order, and a spend that matches no record is left out.
bool AgentStateStore::Save() {
    if (statePath_.empty()) return true;
    Bytes out(kStateFileMagic, kStateFileMagic + sizeof(kStateFileMagic));
    WipeOnExit wipeOut{out};
    PutU32(out, kStateFileVersion);
    PutU8(out, static_cast<uint8_t>(network_));
    // Load recomputes this hash from the open wallet's key and refuses a file that belongs to
    // another wallet.
    PutHash(out, ConsensusSha256(session_->WalletObject().SigningPublicKey()));
    if (proposals_.size() > kStateFileMaxRecords) return false;
    PutU32(out, static_cast<uint32_t>(proposals_.size()));
    const std::vector<PreparedSpend>& spends = session_->Spends();
    for (const auto& record : proposals_) {
        PutU8(out, static_cast<uint8_t>(record.state));
        PutU64(out, record.created);
        PutU64(out, record.expiry);
        if (!AppendProposalSummary(out, record.summary)) return false;
        // Record and spend are joined by proposal id alone, which is why Load refuses a file that
        // repeats an id.
        const auto spend = std::find_if(spends.begin(), spends.end(), [&](const PreparedSpend& s) {
            return s.summary.proposalId == record.summary.proposalId;
        });
        if (spend == spends.end()) {
            PutU8(out, 0);
        } else {
            PutU8(out, 1);
            if (!AppendSpend(out, *spend)) return false;
        }
    }
    // Leaves room for the 32 digest bytes, so the finished file stays within the same cap that
    // Load passes to its read.
    if (out.size() > kStateFileMaxBytes - 32) return false;
    PutHash(out, ConsensusSha256(out));
    return AtomicWriteFile(statePath_, out, preCommit_);
}

// Up to the point where the proposals are replaced, every failure leaves store and session as they
// were. The closing Save runs after that, so its failure is reported with the loaded records
// already in place.
bool AgentStateStore::Load() {
    if (statePath_.empty()) return true;
    if (ProbeSecureDirectory(ParentDirectoryOf(statePath_)) != kSecurePathSecure) return false;
    Bytes file;
    WipeOnExit wipeFile{file};
    bool absent = false;
    if (!ReadSecureFile(statePath_, file, kStateFileMaxBytes, absent)) return false;
    // A first start writes a file at once from the proposals held now; with none it is 81 bytes
    // long.
    if (absent) return Save();
    // Must come before the subtractions below: a 31-byte file would make the unsigned body length
    // wrap to a huge number.
    if (file.size() < 32) return false;
    const ByteSpan body(file.data(), file.size() - 32);
    const Hash256 digest = ConsensusSha256(body);
    if (!std::equal(digest.begin(), digest.end(), file.end() - 32)) return false;

    // The reader sees the body without its digest, so reaching its end means the records used up
    // every byte.
    StateReader r(body);
    Bytes magic;
    uint32_t version = 0;
    uint8_t network = 0;
    Hash256 fingerprint{};
    uint32_t count = 0;
    if (!r.ReadRaw(sizeof(kStateFileMagic), magic) || !std::equal(magic.begin(), magic.end(), kStateFileMagic) ||
        !r.ReadU32(version) || (version != 1 && version != 2) || !r.ReadU8(network) ||
        network != static_cast<uint8_t>(network_) || !r.ReadHash(fingerprint) ||
        fingerprint != ConsensusSha256(session_->WalletObject().SigningPublicKey()) || !r.ReadU32(count) ||
        count > kStateFileMaxRecords) {
        return false;
    }

    // An old file is written back in the current layout even when none of its records change.
    bool rewrite = version == 1;
    std::vector<ProposalRecord> records;
    std::vector<PreparedSpend> spends;
    std::set<Hash256> seen;
    size_t open = 0, inFlight = 0, finished = 0;
    for (uint32_t i = 0; i < count; ++i) {
        ProposalRecord record;
        uint8_t state = 0;
        bool hasSpend = false;
        // The state is range-checked while still a number, before the cast to the enum. The insert
        // into the set fails on a repeated proposal id.
        if (!r.ReadU8(state) || state > static_cast<uint8_t>(ProposalState::Expired) || !r.ReadU64(record.created) ||
            !r.ReadU64(record.expiry) || !ReadProposalSummary(r, version, record.summary) ||
            !seen.insert(record.summary.proposalId).second || !r.ReadFlag(hasSpend)) {
            return false;
        }
        record.state = static_cast<ProposalState>(state);
        switch (record.state) {
            case ProposalState::Prepared:
            case ProposalState::Authorized:
                ++open;
                break;
            case ProposalState::Submitting:
                // The broadcast was cut off: whether the node has it is unknown, so it must never run again.
                record.state = ProposalState::SubmissionUncertain;
                // Makes sure the changed state also reaches the disk at the end of this load.
                rewrite = true;
                ++inFlight;
                break;
            case ProposalState::SubmissionUncertain:
                ++inFlight;
                break;
            default:
                ++finished;
                break;
        }
        // A live record must have a spend and a finished one must not. This runs after the change
        // above, so an interrupted broadcast is judged as uncertain and needs its spend.
        if (hasSpend != !IsFinishedProposalState(record.state)) return false;
        if (hasSpend) {
            PreparedSpend spend;
            if (!ReadSpend(r, version, spend) || spend.summary.proposalId != record.summary.proposalId) return false;
            // A broadcast cut off midway may have been saved with either flag still clear;
            // SpendMatchesRecord expects both to be set.
            if (record.state == ProposalState::SubmissionUncertain) spend.submitted = spend.inFlight = true;
            spends.push_back(std::move(spend));
        }
        records.push_back(std::move(record));
    }
    // Prepared and Authorized records share one limit; uncertain and finished ones have their own.
    // Bytes left over after the last record also refuse the file.
    if (!r.AtEnd() || open > kMaxOpenProposals || inFlight > kMaxInFlightSpends || finished > kMaxFinishedProposals) {
        return false;
    }
    const ChainParams& params = ParamsForNetwork(network_);
    // The costly checks, signatures included, wait until the whole file has parsed and its counts
    // are within limits.
    for (const auto& record : records) {
        if (IsFinishedProposalState(record.state)) continue;
        const auto spend = std::find_if(spends.begin(), spends.end(), [&](const PreparedSpend& s) {
            return s.summary.proposalId == record.summary.proposalId;
        });
        if (spend == spends.end() || !SpendMatchesRecord(record, *spend, params)) return false;
    }

    // Nothing in memory has changed before this line. Proposals and spends are replaced together,
    // so that each live record finds its spend in the session.
    proposals_ = std::move(records);
    session_->ReplaceSpends(std::move(spends));
    const uint64_t now = Now();
    for (auto& record : proposals_) {
        // A proposal is expired from its expiry second on: expiry 1000 is over at time 1000.
        // Uncertain records are left alone however old they are, since their transaction may have
        // been sent.
        if ((record.state == ProposalState::Prepared || record.state == ProposalState::Authorized) &&
            record.expiry <= now) {
            (void)session_->ReleaseSpend(record.summary.proposalId);
            ScrubProposal(record, ProposalState::Expired);
            rewrite = true;
        }
    }
    // Expiry has just turned live records into finished ones, after their count was checked, so
    // pruning has to follow the loop.
    PruneFinishedProposals();
    return rewrite ? Save() : true;
}

}  // namespace tovu
