/*
 * Runs one wallet command from the parsed arguments to the exit code, 0 for success and 1 for
 * failure, with results on the console's output stream and failure lines on its error stream. The
 * program entry parses, applies the expert gate, opens the wallet and hands over to one command
 * function. Balance, listing and send share one query for unspent outputs; send then unlocks,
 * builds, posts and records the payment. Rescan replays the chain page by page into a copy of the
 * history and saves it only when the last page has been read. Commands that save need the password
 * twice, for unlocking and for writing, so it stays in an object that wipes itself.
 */
#include "client/wallet_program.h"

#include <map>
#include <string>
#include <utility>

#include "client/recipient.h"
#include "client/rpc/json_scan.h"
#include "client/rpc/rpc_client.h"
#include "client/transaction_direction.h"
#include "client/wallet_cargo_commands.h"
#include "client/wallet_node_calls.h"
#include "core/amount.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "core/secure_bytes.h"
#include "wallet/history_report.h"
#include "wallet/wallet_spend.h"

namespace tovu {

namespace {

// The password of one command, wiped when the command ends on any path.
struct CommandPassword {
    // Copying is deleted so that no second copy of the text arises through this type and escapes
    // the wipe in the destructor.
    std::string text;
    CommandPassword() = default;
    CommandPassword(const CommandPassword&) = delete;
    CommandPassword& operator=(const CommandPassword&) = delete;
    ~CommandPassword() { WipeString(text); }
    // A view into `text`, not a copy: it must not be used after the text has been changed or
    // wiped, or after this object is gone.
    ByteSpan Bytes() const { return TextBytes(text); }
};

RPCClient NodeClient(const WalletCommandLine& line) {
    return RPCClient(line.rpcHost, line.rpcPort, kWalletRpcTimeoutMs);
}

// Returns the exit code 1 so that a command can end with it directly. In a function that returns
// bool, that 1 would convert to true, so such functions call this and then return false on a line
// of their own.
int Fail(WalletConsole console, std::string_view text) {
    console.err << text << '\n';
    return 1;
}

// The readers print nothing when they fail (input not a terminal, an empty or over-long password, a bad
// descriptor), so the command says why it stopped.
bool ReadCommandPassword(const WalletCommandLine& line, CommandPassword& password, WalletConsole console) {
    if (line.ReadPassword(password.text)) return true;
    Fail(console, "unable to read the wallet password");
    return false;
}

// Reads the password and unlocks; false after the read or unlock failure line.
bool ReadAndUnlock(const WalletCommandLine& line, Wallet& wallet, CommandPassword& password, WalletConsole console) {
    if (!ReadCommandPassword(line, password, console)) return false;
    if (!wallet.Unlock(password.Bytes())) {
        Fail(console, "wallet unlock failed");
        return false;
    }
    return true;
}

// The address depends on the network of the command line, while the commitment is taken from the
// wallet alone.
void PrintAddressLines(const WalletCommandLine& line, const Wallet& wallet, std::ostream& out) {
    out << "address=" << wallet.Address(line.network) << '\n';
    out << "ownership_commitment=" << OwnershipCommitmentHex(wallet) << '\n';
}

// An outpoint of the rescan's tracked outputs.
using TrackedKey = std::pair<Hash256, uint32_t>;
struct TrackedOutput {
    uint64_t value = 0;
    Bytes script;
};

enum class RescanStep { Ok, Malformed };

// One scanned transaction against the wallet's tracked outputs; a transaction that touches the wallet becomes a
// confirmed record in `history` (replacing the first record of the same txid). Sums beyond all the coins there can
// be do not describe a real chain, so they make the page malformed rather than wrap around.
RescanStep ApplyScannedTransaction(const WalletScanTransaction& scanned, const Bytes& commitment,
                                   std::map<TrackedKey, TrackedOutput>& tracked, WalletHistory& history) {
    const Transaction& tx = scanned.tx;
    bool spendsWallet = false;
    for (const TxInput& input : tx.inputs) {
        // A removed entry means that this input spends a wallet output. The loop does not stop at
        // the first hit, because each further spent output has to leave the map as well.
        if (tracked.erase({input.prevTxid, input.prevIndex}) > 0) spendsWallet = true;
    }
    bool paysWallet = false;
    uint64_t toWallet = 0;
    uint64_t toOthers = 0;
    for (size_t i = 0; i < tx.outputs.size(); ++i) {
        const TxOutput& output = tx.outputs[i];
        // An output belongs to the wallet when its script is exactly the commitment; anything else
        // counts as paid to others.
        if (output.script == commitment) {
            tracked[{scanned.txid, static_cast<uint32_t>(i)}] = TrackedOutput{output.value, output.script};
            if (!AddMoney(toWallet, output.value)) return RescanStep::Malformed;
            paysWallet = true;
        } else if (!AddMoney(toOthers, output.value)) {
            return RescanStep::Malformed;
        }
    }
    bool signedByWallet = false;
    if (!tx.publicKey.empty()) {
        // The wallet signed the transaction when the hash of its public key equals the commitment.
        // A transaction without a public key is never counted as signed by the wallet.
        const Hash256 key = ConsensusSha256(tx.publicKey);
        signedByWallet = Bytes(key.begin(), key.end()) == commitment;
    }
    if (!spendsWallet && !paysWallet && !signedByWallet) return RescanStep::Ok;

    WalletTransactionRecord record;
    record.txid = scanned.txid;
    record.blockHash = scanned.blockHash;
    record.height = scanned.height;
    record.state = kWalletStateConfirmed;
    // For a payment of the wallet's own, the amount leaves out the change. Inputs of 1000 with
    // outputs of 600 to someone else and 390 back to the wallet, at a fee of 10, are recorded as
    // amount 600 and fee 10.
    if (signedByWallet) {
        record.direction = ClassifyDirection(true, toOthers);
        record.amount = toOthers;
        record.fee = tx.fee;
    } else {
        // When the wallet's key did not sign, the record shows what the outputs pay to the wallet,
        // and a fee of 0 because the fee is not the wallet's.
        record.direction = kWalletDirectionIncoming;
        record.amount = toWallet;
        record.fee = 0;
    }
    // Replacing in place keeps the record's position and turns an orphaned or pending entry into a
    // confirmed one. Without this search, a rescan would list known transactions twice.
    for (WalletTransactionRecord& existing : history) {
        if (existing.txid == record.txid) {
            existing = record;
            return RescanStep::Ok;
        }
    }
    history.push_back(record);
    return RescanStep::Ok;
}

// The pages of a rescan; false after the failure's own line (the caller adds the closing one).
bool ScanWalletHistory(const WalletCommandLine& line, const Bytes& commitment, WalletHistory& history,
                       uint64_t& tipHeight, WalletConsole console) {
    const RPCClient client = NodeClient(line);
    // Lives across all pages, since an output found on one page may be spent on a much later one.
    std::map<TrackedKey, TrackedOutput> tracked;
    // Scanning begins at the first block, because the map starts empty and a later start would
    // miss the outputs that existed before it.
    uint64_t start = 0;
    for (;;) {
        uint64_t tip = 0;
        uint64_t next = 0;
        std::vector<WalletScanTransaction> page;
        // Ok guarantees that `next` is above `start` and that the tip is bounded, which is what
        // makes this endless loop finish.
        switch (FetchScanPage(client, commitment, start, kRescanPageBlocks, tip, next, page)) {
            case ScanPageStatus::Ok:
                break;
            case ScanPageStatus::CallFailed:
                Fail(console, "scan RPC transport failed");
                return false;
            case ScanPageStatus::ErrorReply:
                Fail(console, "node returned scan error");
                return false;
            case ScanPageStatus::Malformed:
                Fail(console, "scan response malformed");
                return false;
            case ScanPageStatus::TipInvalid:
                Fail(console, kNodeReplyInvalidText);
                return false;
            case ScanPageStatus::NoProgress:
                Fail(console, "scan pagination made no progress");
                return false;
        }
        for (const WalletScanTransaction& scanned : page) {
            // Records from earlier pages are already in `history` at this point, so after a
            // failure the caller must throw the list away.
            if (ApplyScannedTransaction(scanned, commitment, tracked, history) != RescanStep::Ok) {
                Fail(console, "scan response malformed");
                return false;
            }
        }
        start = next;
        tipHeight = tip;
        // The scan is complete once the next height lies above the tip: with the tip at 40, a next
        // height of 33 goes on and 41 stops. The tip is taken anew from each page, so blocks that
        // arrive during the scan are followed too.
        if (tip < start) return true;
    }
}

}  // namespace

// `kept` says whether the payment was saved in the wallet's history, so the text promises a
// pending entry only when there is one.
std::string SendOutcomeUnknownText(std::string_view txid, bool kept) {
    return std::string("no answer from the node; the payment may have been sent") +
           (kept ? " and is kept in history as pending" : "") + " (txid=" + std::string(txid) +
           "): check it before sending again";
}

bool WalletCommitmentBytes(const Wallet& wallet, Bytes& out) {
    // A loaded wallet is enough here and no unlock is asked for, which is why balance and unspent
    // listing run without a password.
    if (!wallet.IsLoaded()) return false;
    return DecodeRecipient(OwnershipCommitmentHex(wallet), NetworkType::Mainnet, out);
}

// The password is read before anything is created, so a failed read leaves no new wallet behind.
// The address is printed only after creation has succeeded.
int RunCreateCommand(const WalletCommandLine& line, Wallet& wallet, WalletConsole console) {
    CommandPassword password;
    if (!ReadCommandPassword(line, password, console)) return 1;
    if (!wallet.Create(line.walletPath, password.Bytes())) return Fail(console, "wallet creation failed");
    PrintAddressLines(line, wallet, console.out);
    return 0;
}

int RunAddressCommand(const WalletCommandLine& line, Wallet& wallet, WalletConsole console) {
    PrintAddressLines(line, wallet, console.out);
    return 0;
}

// The three steps run in order and stop at the first failure: commitment, node call, reply. They
// share one failure line, printed here, so callers just return 1.
bool QueryWalletUnspent(const WalletCommandLine& line, const Wallet& wallet, std::vector<WalletOutput>& outputs,
                        WalletBalance& balance, WalletConsole console) {
    Bytes commitment;
    std::string reply;
    if (!WalletCommitmentBytes(wallet, commitment) ||
        !NodeClient(line).Call(MakeListWalletUnspentRequest(commitment), reply) ||
        !ParseListWalletUnspentReply(reply, commitment, outputs, balance)) {
        Fail(console, "wallet UTXO query failed");
        return false;
    }
    return true;
}

int RunBalanceCommand(const WalletCommandLine& line, Wallet& wallet, WalletConsole console) {
    std::vector<WalletOutput> outputs;
    WalletBalance balance;
    if (!QueryWalletUnspent(line, wallet, outputs, balance, console)) return 1;
    // Amounts are printed as plain integers, in the units the node reports.
    console.out << "confirmed=" << balance.confirmed << '\n' << "spendable=" << balance.spendable << '\n';
    return 0;
}

int RunListUnspentCommand(const WalletCommandLine& line, Wallet& wallet, WalletConsole console) {
    std::vector<WalletOutput> outputs;
    WalletBalance balance;
    if (!QueryWalletUnspent(line, wallet, outputs, balance, console)) return 1;
    // Unconfirmed outputs are listed as well and show confirmations=0.
    for (const WalletOutput& o : outputs) {
        console.out << "txid=" << HexEncode(o.txid) << " vout=" << o.vout << " value=" << o.value
                    << " height=" << o.originatingHeight << " confirmations=" << o.confirmations
                    << " coinbase=" << (o.coinbase ? "true" : "false")
                    << " spendable=" << (o.spendable ? "true" : "false") << '\n';
    }
    return 0;
}

int RunSendCommand(const WalletCommandLine& line, Wallet& wallet, WalletConsole console) {
    std::vector<WalletOutput> outputs;
    WalletBalance balance;
    // The node is asked before the password is read, so an unreachable node ends the command
    // without a prompt.
    if (!QueryWalletUnspent(line, wallet, outputs, balance, console)) return 1;
    CommandPassword password;
    if (!ReadAndUnlock(line, wallet, password, console)) return 1;
    Bytes recipient;
    if (!DecodeRecipient(line.recipient, line.network, recipient)) return Fail(console, "invalid recipient");

    const ChainParams& params = ParamsForNetwork(line.network);
    Transaction tx;
    CargoSendFees fees;
    const bool cargo = !line.cargoFiles.empty();
    if (cargo) {
        // The cargo builder receives the console and is relied on for its own failure line, so
        // nothing is added here; the plain builder gets no console, and its failure is reported
        // below.
        if (!BuildCargoSend(line, wallet, outputs, recipient, tx, fees, console)) return 1;
    } else if (!BuildPlainSpend(wallet, outputs, recipient, line.amount, line.fee, tx, params)) {
        return Fail(console, "unable to create spend");
    }

    std::string reply;
    std::string status;
    std::string txid;
    // Post is used instead of Call because a bare true or false could not tell a request that
    // never left from one whose answer was lost, and the two need opposite advice to the user.
    const RPCCallStatus call = NodeClient(line).Post(MakeSendRawTransactionRequest(tx), reply);
    // This is the one transport failure after which the payment can simply be tried again, so the
    // message says outright that nothing was sent.
    if (call == RPCCallStatus::NotSent) {
        return Fail(console,
                    "could not reach the node at " + HostPortText(line.rpcHost, line.rpcPort) + "; nothing was sent");
    }
    if (call != RPCCallStatus::Ok || !ParseSendRawTransactionReply(reply, status, txid)) {
        // Only a clear refusal ends here without a history entry; the node's reply is shown as it
        // came.
        if (!SendMayHaveLanded(call, reply)) {
            console.err << "transaction rejected: " << reply << '\n';
            return 1;
        }
        // The txid is computed from the transaction itself, because the reply held no acceptance
        // to take one from.
        const std::string sentTxid = HexEncode(ComputeTxid(tx));
        // The payment is recorded although its fate is unknown, so that the user can find it
        // later. If the record fails too, both facts are reported, the open outcome first.
        if (!wallet.RecordOutgoingTransaction(tx, password.Bytes(), params)) {
            Fail(console, SendOutcomeUnknownText(sentTxid, false));
            return Fail(console, "wallet history write failed");
        }
        return Fail(console, SendOutcomeUnknownText(sentTxid, true));
    }
    // The payment is made whatever happens to the record: it is reported as made, and a rescan restores the
    // record once the payment is in a block.
    const bool recorded = wallet.RecordOutgoingTransaction(tx, password.Bytes(), params);
    console.out << "status=" << status << '\n' << "txid=" << txid << '\n';
    if (cargo) PrintCargoSendFees(fees, console.out);
    // The exit code stays 0 even when the record could not be written. A failure code would tell a
    // calling script that the payment was not made and could lead it to pay again.
    if (!recorded) Fail(console, "wallet history write failed");
    return 0;
}

int RunHistoryCommand(const WalletCommandLine& line, Wallet& wallet, WalletConsole console) {
    CommandPassword password;
    if (!ReadAndUnlock(line, wallet, password, console)) return 1;
    Bytes commitment;
    std::string reply;
    uint64_t tip = 0;
    uint64_t next = 0;
    std::vector<WalletScanTransaction> page;
    // One block from height 0 is requested merely to learn the current tip for the report; the
    // transactions on that page are not used.
    if (!WalletCommitmentBytes(wallet, commitment) ||
        !NodeClient(line).Call(MakeScanWalletTransactionsRequest(commitment, 0, 1), reply) ||
        !ParseScanWalletTransactionsReply(reply, tip, next, page)) {
        return Fail(console, "wallet history query failed");
    }
    console.out << FormatHistoryReport(wallet.History(), tip);
    return 0;
}

int RunRescanCommand(const WalletCommandLine& line, Wallet& wallet, WalletConsole console) {
    CommandPassword password;
    if (!ReadAndUnlock(line, wallet, password, console)) return 1;
    Bytes commitment;
    if (!WalletCommitmentBytes(wallet, commitment)) return Fail(console, "wallet rescan failed");

    // Whatever the chain no longer shows stays in the list as orphaned; pending payments stay pending.
    WalletHistory history = wallet.History();
    // All confirmed records are marked orphaned first, and the scan then confirms again those it
    // finds. With A and B confirmed and C pending, a chain that shows only A ends with A
    // confirmed, B orphaned and C pending; if C is in a block, it becomes confirmed.
    for (WalletTransactionRecord& record : history) {
        if (record.state == kWalletStateConfirmed) record.state = kWalletStateOrphaned;
    }
    uint64_t tip = 0;
    if (!ScanWalletHistory(line, commitment, history, tip, console)) return Fail(console, "wallet rescan failed");
    // Until this call the work is done on a copy, so a scan that fails half-way leaves the
    // wallet's stored history unchanged.
    if (!wallet.ReplaceHistory(history, password.Bytes())) {
        Fail(console, "wallet history persistence failed");
        return Fail(console, "wallet rescan failed");
    }
    console.out << FormatHistoryReport(wallet.History(), tip);
    return 0;
}

int RunWalletProgram(int argc, const char* const* argv, WalletConsole console) {
    WalletCommandLine line;
    if (!ParseWalletCommandLine(argc, argv, line)) {
        // A bad command line and a request for help print the same text to the same stream; only
        // the exit code tells them apart.
        console.out << WalletUsageText();
        return 1;
    }
    if (line.command == WalletCommand::Help) {
        console.out << WalletUsageText();
        return 0;
    }
    // The gate comes before the wallet is opened or a password is read, so a cargo command without
    // expert mode touches nothing.
    if (line.IsCargoCommand() && !line.expert) return Fail(console, kExpertGateText);
    if (line.expert) console.err << ExpertWarningText();

    Wallet wallet;
    // Creation must branch off before the open below, which expects a wallet at the given path.
    if (line.command == WalletCommand::Create) return RunCreateCommand(line, wallet, console);
    // The commands that save find out now whether they can, not after a payment has gone out.
    const bool saves = line.command == WalletCommand::Send || line.command == WalletCommand::Rescan;
    if (!wallet.Open(line.walletPath) || (saves && !wallet.CanSave())) return Fail(console, "wallet open failed");
    switch (line.command) {
        case WalletCommand::Address:
            return RunAddressCommand(line, wallet, console);
        case WalletCommand::Balance:
            return RunBalanceCommand(line, wallet, console);
        case WalletCommand::ListUnspent:
            return RunListUnspentCommand(line, wallet, console);
        case WalletCommand::Send:
            return RunSendCommand(line, wallet, console);
        case WalletCommand::History:
            return RunHistoryCommand(line, wallet, console);
        case WalletCommand::Rescan:
            return RunRescanCommand(line, wallet, console);
        case WalletCommand::Unload: {
            CommandPassword password;
            if (!ReadCommandPassword(line, password, console)) return 1;
            if (!wallet.Unlock(password.Bytes())) return Fail(console, "wallet unlock failed");
            // The password is not needed after the unlock, so it is wiped before the unload work
            // starts instead of when the scope ends.
            WipeString(password.text);
            const bool ok = RunUnloadCommand(line, wallet, console);
            // The result is kept in `ok` first so that the wallet is locked again after success
            // and failure alike.
            wallet.Lock();
            return ok ? 0 : 1;
        }
        // Help and Create have returned above, so only a value without a case of its own comes
        // here, and it ends as a failure.
        default:
            return 1;
    }
}

}  // namespace tovu
