/*
 * Carries out the wallet's cargo commands. For a send, BuildCargoSend has LoadSendCargo turn the
 * named files into a sealed note, asks the node for its rate per byte, and builds the spend either
 * at the user's total fee or at an automatic one matched to the transaction's size. The
 * CargoSendFees filled on the way are what PrintCargoSendFees reports. For an unload,
 * RunUnloadCommand walks the chain page by page, opens the cargo it can and writes each one to the
 * folder named by UnloadFolder.
 */
#include "client/wallet_cargo_commands.h"

#include <fstream>
#include <string>
#include <utility>

#include "client/recipient.h"
#include "client/rpc/rpc_client.h"
#include "client/wallet_node_calls.h"
#include "core/ascii_text.h"
#include "core/chain_params.h"
#include "wallet/cargo_file_name.h"
#include "wallet/cargo_key.h"
#include "wallet/cargo_open.h"
#include "wallet/cargo_payload.h"
#include "wallet/cargo_seal.h"
#include "wallet/cargo_unload.h"
#include "wallet/encrypted_note.h"
#include "wallet/wallet_spend.h"

namespace tovu {

namespace {

// The send rounds of settling a cargo fee.
constexpr int kCargoFeeSettleRounds = 9;

// Returns false so that a caller can print its reason and fail in a single return statement.
bool Refuse(WalletConsole console, std::string_view text) {
    console.err << text << '\n';
    return false;
}

// At most `limit` + 1 bytes of the file, so that an oversized file is seen without reading it all. False when the
// file cannot be opened or read (a folder included).
bool ReadCargoFile(const std::string& path, uint64_t limit, Bytes& contents) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    contents.assign(limit + 1, 0);
    file.read(reinterpret_cast<char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    // A file shorter than the buffer sets both the fail and the end-of-file bits, which is the
    // normal outcome for a file within the limit. Only a failure without end-of-file is an error.
    if (file.bad() || (file.fail() && !file.eof())) return false;
    // Drops the zero filling behind the bytes really read; an empty file gives an empty vector and
    // still succeeds.
    contents.resize(static_cast<size_t>(file.gcount()));
    return true;
}

// False means the result does not fit in 64 bits. The wrapped value has been stored in `out` even
// then, so a caller must stop and not use it.
bool MultiplyU64(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
bool AddU64(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

}  // namespace

std::string_view LastPathComponent(std::string_view path) {
    // Without a separator the whole text is the name. The result is a view into `path` and lives
    // only as long as the text behind it.
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

bool LoadSendCargo(const WalletCommandLine& line, EncryptedNote& note, WalletConsole console) {
    std::vector<CargoFile> files;
    for (const std::string& path : line.cargoFiles) {
        CargoFile file;
        if (!ReadCargoFile(path, kCargoMaxPayloadBytes, file.contents)) {
            return Refuse(console, "cannot read cargo file " + path);
        }
        if (file.contents.size() > kCargoMaxPayloadBytes) {
            return Refuse(console, "cargo file " + path + " is over 512 bytes");
        }
        // Only the file's own name travels; the folders it came from stay private.
        file.name = SanitizeCargoFileName(LastPathComponent(path));
        files.push_back(std::move(file));
    }
    Bytes publicKey;
    if (!ParseCargoKey(line.cargoKey, publicKey)) return Refuse(console, "invalid cargo key");
    CargoPayload payload;
    std::string error;
    if (!PackCargo(files, payload, error)) return Refuse(console, error);
    // Sealing into a local and moving it out after the last check is what leaves the caller's note
    // untouched when a step fails.
    EncryptedNote sealed;
    if (!EncryptCargo(payload, publicKey, sealed, error)) return Refuse(console, error);
    note = std::move(sealed);
    console.err << "cargo_bytes=" << payload.size() << '\n';
    return true;
}

bool BuildCargoSend(const WalletCommandLine& line, const Wallet& wallet, const std::vector<WalletOutput>& outputs,
                    ByteSpan recipient, Transaction& tx, CargoSendFees& fees, WalletConsole console) {
    EncryptedNote note;
    if (!LoadSendCargo(line, note, console)) return false;

    const FeeInfoReply policy = RequestFeeInfo(line.rpcHost, line.rpcPort);
    if (policy.status == FeeInfoStatus::Failed) {
        return Refuse(console, "could not read the node's cargo fee policy (getfeeinfo); is the node running?");
    }
    // Only Failed stops the send. With any status other than Ok the rate is zero, so no surcharge
    // is added, and the printed fee source says that the node gave no policy.
    fees.nodePolicy = policy.status == FeeInfoStatus::Ok;
    fees.surchargePerByte = fees.nodePolicy ? policy.cargoSurchargePerByte : 0;
    fees.encryptedBytes = NoteFeeBytes(note);
    // The surcharge follows the byte count of the sealed note, not the size of the files: at a
    // rate of 10 and 700 counted bytes it is 7000.
    if (!MultiplyU64(fees.surchargePerByte, fees.encryptedBytes, fees.surcharge)) {
        return Refuse(console, "cargo fee policy out of range");
    }
    fees.explicitFee = line.feeExplicit;

    const ChainParams& params = ParamsForNetwork(line.network);
    if (line.feeExplicit) {
        if (line.fee < fees.surcharge) {
            console.err << "--fee=" << line.fee << " is below the node's required cargo surcharge of " << fees.surcharge
                        << " base units (" << fees.surchargePerByte << " per encrypted byte x " << fees.encryptedBytes
                        << " encrypted bytes). Use at least --fee=" << fees.surcharge
                        << ", or omit --fee to use the automatic fee (standard base fee + cargo surcharge).\n";
            return false;
        }
        // The given fee is the whole fee, so the base part is what the surcharge leaves: 9000 with
        // a surcharge of 7000 gives 2000. The check above keeps this subtraction from wrapping
        // below zero.
        fees.baseFee = line.fee - fees.surcharge;
        fees.totalFee = line.fee;
        if (!BuildSpend(wallet, outputs, recipient, line.amount, fees.totalFee, note, tx, params)) {
            return Refuse(console, "unable to create spend");
        }
        return true;
    }

    FeeQuote quote;
    // This build supplies the quote, whose fee knows nothing of the surcharge. The transaction it
    // leaves in `tx` is replaced by the last BuildSpend below.
    if (!BuildSpendWithAutoFee(wallet, outputs, recipient, line.amount, kStandardFeePriority, note, tx, quote,
                               params)) {
        return Refuse(console, "unable to create spend");
    }
    fees.baseFee = quote.fee;
    if (!AddU64(fees.baseFee, fees.surcharge, fees.totalFee)) return Refuse(console, "fee out of range");
    if (fees.surcharge != 0) {
        // The surcharge may change the spend's shape (another coin, another size); the base fee must still be the
        // standard rate times the size of the spend that is finally sent.
        bool settled = false;
        for (int round = 0; round < kCargoFeeSettleRounds && !settled; ++round) {
            Transaction attempt;
            if (!BuildSpend(wallet, outputs, recipient, line.amount, fees.totalFee, note, attempt, params)) {
                return Refuse(console, "unable to create spend");
            }
            Bytes serialized;
            SerializeTransaction(attempt, serialized);
            uint64_t sizeFee = 0;
            uint64_t needed = 0;
            if (!MultiplyU64(kStandardFeePriority.rate, serialized.size(), sizeFee) ||
                !AddU64(fees.surcharge, sizeFee, needed) || needed > fees.totalFee) {
                return Refuse(console, "could not settle the cargo fee");
            }
            // Equality means the fee agrees with itself: the transaction built at this total has
            // exactly the size the total pays for. With a rate of 2, a surcharge of 7000 and 480
            // serialized bytes, the needed fee is 7000 + 960 = 7960, so a round that was built at
            // 7960 settles with a base fee of 960.
            if (needed == fees.totalFee) {
                fees.baseFee = sizeFee;
                settled = true;
            } else {
                fees.totalFee = needed;
            }
        }
        if (!settled) return Refuse(console, "could not settle the cargo fee");
    }
    // Builds the spend to be sent at the final total. With a zero surcharge the rounds are skipped
    // and the total is just the quoted fee.
    if (!BuildSpend(wallet, outputs, recipient, line.amount, fees.totalFee, note, tx, params)) {
        return Refuse(console, "unable to create spend");
    }
    return true;
}

void PrintCargoSendFees(const CargoSendFees& fees, std::ostream& out) {
    out << "base_fee=" << fees.baseFee << '\n'
        << "cargo_surcharge=" << fees.surcharge << '\n'
        << "total_fee=" << fees.totalFee << '\n'
        << "cargo_encrypted_bytes=" << fees.encryptedBytes << '\n'
        << "cargo_surcharge_per_byte=" << fees.surchargePerByte << '\n'
        << "fee_mode=" << (fees.explicitFee ? "explicit" : "auto") << '\n'
        << "cargo_fee_source=" << (fees.nodePolicy ? "node" : "node_without_getfeeinfo") << '\n';
}

std::string UnloadFolder(const std::string& outDir, uint64_t height, const Hash256& txid) {
    std::string folder = outDir;
    if (folder.empty() || folder.back() != '/') folder += '/';
    // Height 1200 below `out` gives out/1200- and 12 digits; the digits keep apart transactions of
    // the same block.
    return folder + std::to_string(height) + "-" + HexEncode(txid).substr(0, 12);
}

bool RunUnloadCommand(const WalletCommandLine& line, Wallet& wallet, WalletConsole console) {
    Bytes commitment;
    if (!WalletCommitmentBytes(wallet, commitment)) return false;
    const RPCClient client(line.rpcHost, line.rpcPort, kWalletRpcTimeoutMs);
    uint64_t start = line.heightGiven ? line.height : 0;
    const uint64_t pageBlocks = line.heightGiven ? 1 : kRescanPageBlocks;
    // HexEncode writes lower-case digits while --txid accepts either case, so the chosen id is
    // lowered before the text comparison.
    const std::string chosen = AsciiLower(line.txid);
    uint64_t scanned = 0, found = 0, opened = 0, written = 0;
    bool chosenMet = false;

    for (;;) {
        uint64_t tip = 0;
        uint64_t next = 0;
        std::vector<WalletScanTransaction> page;
        const ScanPageStatus status = FetchScanPage(client, commitment, start, pageBlocks, tip, next, page);
        if (status == ScanPageStatus::TipInvalid) return Refuse(console, kNodeReplyInvalidText);
        if (status != ScanPageStatus::Ok) return Refuse(console, "chain scan failed (is tovud running?)");
        for (const WalletScanTransaction& item : page) {
            const std::string txidHex = HexEncode(item.txid);
            if (line.heightGiven) {
                if (txidHex != chosen) continue;
                chosenMet = true;
            }
            // The counters narrow step by step: transactions that passed the filter, those among
            // them that carry cargo, and those whose cargo opened. Cargo that does not open is
            // counted as found and passed over, without ending the run.
            ++scanned;
            std::vector<CargoFile> files;
            const CargoOpenResult result = OpenCargo(wallet, item.tx, files);
            if (result == CargoOpenResult::NoCargo) continue;
            ++found;
            if (result != CargoOpenResult::Opened) continue;
            ++opened;
            const std::string folder = UnloadFolder(line.outDir, item.height, item.txid);
            std::string error;
            // A write failure ends the whole run before the summary line; folders of earlier
            // transactions are not removed here.
            if (!WriteCargoFiles(folder, files, written, error)) return Refuse(console, error);
            console.out << "cargo txid=" << txidHex << " height=" << item.height << " files=" << files.size()
                        << " folder=" << folder << '\n';
        }
        start = next;
        if (line.heightGiven) {
            // With a height given only one page is read, so a transaction that is not on it is
            // reported as a failure instead of a summary of zeros.
            if (!chosenMet) return Refuse(console, "transaction not found at that height");
            break;
        }
        // The tip is fetched anew with every page, so blocks added during a long scan are still
        // reached. With a tip of 99 the scan ends once the next start is 100.
        if (tip < start) break;
    }
    console.out << "transactions_scanned=" << scanned << " cargos_found=" << found << " cargos_opened=" << opened
                << " files_written=" << written << '\n';
    return true;
}

}  // namespace tovu
