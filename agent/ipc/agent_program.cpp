/*
 * Runs the wallet agent from its command line to its exit code. RunWalletAgent parses the options,
 * checks the runtime folders, opens the wallet, and builds the session, the store, the token files
 * and the server in that order, because each stage uses what the earlier ones set up. It then
 * serves requests one after another until the stop flag is raised or serving fails. The flag is
 * the one piece of state shared with the signal handler.
 */
#include "agent/ipc/agent_program.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "agent/ipc/node_hooks_rpc.h"
#include "agent/ipc/session/agent_wallet_session.h"
#include "agent/state/audit_log.h"
#include "agent/state/secure_file.h"
#include "agent/state/token_files.h"
#include "client/password_input.h"
#include "client/rpc/rpc_client.h"
#include "core/amount.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "core/platform/socket.h"
#include "core/platform/wall_clock.h"
#include "core/secure_bytes.h"
#include "tovu/version.h"
#include "wallet/wallet.h"

namespace tovu {
namespace {

std::atomic<bool> stopFlag{false};

// The standard unsigned conversion, which takes leading blanks and a sign; the whole text must be used.
bool ConvertUnsigned(const std::string& text, uint64_t max, uint64_t& out) {
    // stoull throws when there are no digits or the number does not fit, and both end as false.
    // For "80x" it uses 2 of 3 characters, which the length check refuses. "-1" wraps to the
    // largest 64-bit value and so exceeds the bounds used in this program.
    try {
        size_t used = 0;
        const unsigned long long value = std::stoull(text, &used);
        if (used != text.size() || value > max) return false;
        out = value;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int Fail(const char* line) {
    std::cerr << line << '\n';
    return 1;
}

}  // namespace

// Fills options as it reads, so after a result other than Run they may be half set. A repeated
// option keeps its last value. A bad argument before "--help" is a usage error, while one after it
// is not looked at.
AgentCommand ParseAgentOptions(const std::vector<std::string>& args, AgentOptions& options) {
    if (args.empty()) return AgentCommand::UsageError;
    bool passwordFdGiven = false;
    for (const std::string& arg : args) {
        if (arg.empty()) return AgentCommand::UsageError;
        if (arg == "--help") return AgentCommand::Help;
        if (arg == "--version") return AgentCommand::Version;
        if (arg == "--unlock") {
            options.unlock = true;
            continue;
        }
        // The split is at the first '=', so a value may contain more of them: "--wallet=a=b" has
        // eq 8 and gives the value "a=b". An empty value such as "--wallet=" is refused here.
        const size_t eq = arg.find('=');
        if (eq == std::string::npos || eq + 1 == arg.size()) return AgentCommand::UsageError;
        const std::string name = arg.substr(0, eq);
        const std::string value = arg.substr(eq + 1);
        uint64_t number = 0;
        if (name == "--wallet") {
            options.walletPath = value;
        } else if (name == "--socket") {
            options.pipeName = value;
        } else if (name == "--token-dir") {
            options.tokenDir = value;
        } else if (name == "--audit") {
            options.auditPath = value;
        } else if (name == "--state") {
            options.statePath = value;
        } else if (name == "--rpc-host") {
            options.rpcHost = value;
        } else if (name == "--rpc-port") {
            // Port 0 is refused separately because the conversion accepts it; the bound of 65535
            // makes the cast to 16 bits lossless.
            if (!ConvertUnsigned(value, 65535, number) || number == 0) return AgentCommand::UsageError;
            options.rpcPort = static_cast<uint16_t>(number);
        } else if (name == "--password-fd") {
            // Descriptor 0 is valid, which is why a negative passwordFd, the default, stands for
            // "ask with a prompt" in RunWalletAgent.
            if (!ConvertUnsigned(value, 1023, number)) return AgentCommand::UsageError;
            options.passwordFd = static_cast<int32_t>(number);
            passwordFdGiven = true;
        } else if (name == "--network") {
            if (value == "mainnet") {
                options.network = NetworkType::Mainnet;
            } else if (value == "testnet") {
                options.network = NetworkType::Testnet;
            } else if (value == "regtest") {
                options.network = NetworkType::Regtest;
            } else {
                return AgentCommand::UsageError;
            }
        } else {
            return AgentCommand::UsageError;
        }
    }
    // Checked after the loop so that the order of the arguments does not matter: "--password-fd=0"
    // may come before "--unlock", but not without it. The state path is left out because it has a
    // default.
    if (options.walletPath.empty() || options.pipeName.empty() || options.tokenDir.empty() ||
        options.auditPath.empty() || (passwordFdGiven && !options.unlock)) {
        return AgentCommand::UsageError;
    }
    return AgentCommand::Run;
}

void PrintUsage() {
    std::cout << "tovu-wallet-agent \\\n"
                 "  --wallet=PATH \\\n"
                 "  --socket=\\\\.\\pipe\\NAME \\\n"
                 "  --token-dir=PATH \\\n"
                 "  --audit=PATH \\\n"
                 "  [--state=PATH] \\\n"
                 "  [--rpc-host=127.0.0.1] \\\n"
                 "  [--rpc-port=51213] \\\n"
                 "  [--network=mainnet|testnet|regtest] \\\n"
                 "  [--unlock [--password-fd=N]]\n"
                 "\n"
                 "--unlock lets cargo.read decrypt cargo. The wallet password is read\n"
                 "once at start (hidden prompt, or from file descriptor N until EOF;\n"
                 "on Windows use --password-fd=0 and pipe it in), checked, and kept in\n"
                 "memory only. The wallet is unlocked for each cargo.read and locked\n"
                 "again right after. There is no --password= option by design.\n";
}

std::string AgentVersionLine() { return std::string("Tovu wallet agent v1.0.5 (") + TOVU_BUILD_COMMIT + ")"; }

void OnStopSignal(int) { stopFlag.exchange(true); }

bool StopRequested() { return stopFlag.load(); }

uint64_t ClockHookNow() { return WallClockSeconds(); }

TokenRotationHook MakeTokenRotationHook(AgentStateStore& store, const TokenFilePaths& tokenPaths) {
    // The index i runs over kTokenFiles and tokenPaths together, so both must have the same order.
    // The last path is the one that authorises the rotation, so the admin file has to stay at the
    // end. A name not in the table gives false without calling the store.
    return [&store, &tokenPaths](const std::string& name) {
        for (size_t i = 0; i < tokenPaths.size(); ++i) {
            if (name == kTokenFiles[i].rotationName)
                return store.RotateTokenFile(kTokenFiles[i].capabilities, tokenPaths[i], tokenPaths.back());
        }
        return false;
    };
}

// Failures during start-up return 1 before the pipe is opened, so no client can reach a half-built
// agent. Help and version return 0 without touching the wallet or the file system.
int RunWalletAgent(const std::vector<std::string>& args) {
    AgentOptions options;
    switch (ParseAgentOptions(args, options)) {
        case AgentCommand::Help:
            PrintUsage();
            return 0;
        case AgentCommand::Version:
            std::cout << AgentVersionLine() << '\n';
            return 0;
        case AgentCommand::UsageError:
            PrintUsage();
            return 1;
        case AgentCommand::Run:
            break;
    }
    // With "--audit=C:\a\audit.log" the state goes to "C:\a\audit.log.state", in the same folder
    // as the log.
    if (options.statePath.empty()) options.statePath = options.auditPath + ".state";
    if (!IsSafePipeName(options.pipeName)) return Fail("--socket must be a local pipe name: \\\\.\\pipe\\NAME");
    for (const std::string* path : {&options.tokenDir, &options.auditPath, &options.statePath}) {
        // The token option names a folder and is checked itself; the other two name files, so
        // their parent folder is checked. The pointer comparison tells them apart even when two
        // options hold equal text.
        const std::string folder = path == &options.tokenDir ? *path : ParentDirectoryOf(*path);
        // The fixed line, then what is wrong with the folder, so that a window showing the last line says why.
        if (std::string problem; !EnsureSecureDirectory(folder, &problem)) {
            std::cerr << "unsafe runtime directory\n" << problem << '\n';
            return 1;
        }
    }

    Wallet wallet;
    if (!wallet.Open(options.walletPath)) return Fail("unable to open wallet");
    wallet.Lock();
    // The session starts with both limits at MAX_MONEY, the highest value PolicyUpdate accepts,
    // and with no recipients added.
    AgentPolicy policy;
    policy.maximumAmount = MAX_MONEY;
    policy.maximumFee = MAX_MONEY;
    AgentWalletSession session(wallet, policy);
    if (options.unlock) {
        std::string password;
        const bool read =
            options.passwordFd < 0 ? PromptPassword(password) : ReadPasswordFromFd(options.passwordFd, password);
        if (!read) {
            // A failed read may have left part of the password in the string, so it is wiped on
            // this path too.
            WipeString(password);
            return Fail("unable to read the wallet password");
        }
        const ByteSpan bytes(reinterpret_cast<const uint8_t*>(password.data()), password.size());
        // The unlock serves to test the password. The wallet is locked again before the result is
        // looked at, so both outcomes go on with it locked.
        const bool unlocked = wallet.Unlock(bytes);
        wallet.Lock();
        if (!unlocked) {
            WipeString(password);
            return Fail("wrong wallet password");
        }
        // bytes is a view of the password string, so the wipe must come after this call.
        session.KeepPassword(bytes);
        WipeString(password);
    }

    AgentStateStore store(session, options.auditPath, ClockHookNow, options.statePath, options.network, {});
    // Checked before the token files are set up and the pipe is opened, as both depend on a store
    // that has loaded its state.
    if (!store.Healthy()) return Fail("unable to load secure agent state");
    // The agent runs on without its log file, but the user learns why nothing reaches it.
    if (const std::string problem = AuditLogProblem(options.auditPath); !problem.empty()) {
        std::cerr << "warning: audit log " << options.auditPath << ' ' << problem
                  << "; events are kept in memory only\n";
    }
    // The loops below index both arrays with one i, so a token file added to one and not the other
    // has to stop the build.
    static_assert(std::size(kTokenFiles) == std::tuple_size_v<TokenFilePaths>);
    TokenFilePaths tokenPaths;
    for (size_t i = 0; i < tokenPaths.size(); ++i) {
        tokenPaths[i] = (std::filesystem::path(options.tokenDir) / std::string(kTokenFiles[i].fileName)).string();
    }
    for (size_t i = 0; i < tokenPaths.size(); ++i) {
        // A failure part of the way ends the start, but files handled in earlier rounds stay on
        // disk.
        if (!store.BootstrapTokenFile(kTokenFiles[i].capabilities, tokenPaths[i]))
            return Fail("unable to create secure bootstrap token files");
    }

    RPCClient client(options.rpcHost, options.rpcPort, 5000);
    const Hash256 commitmentHash = ConsensusSha256(wallet.SigningPublicKey());
    const Bytes commitment(commitmentHash.begin(), commitmentHash.end());
    const ChainParams& params = ParamsForNetwork(options.network);

    IpcServerOptions serverOptions;
    serverOptions.readTimeoutMs = 15000;
    serverOptions.writeTimeoutMs = 15000;
    serverOptions.pipeBufferBytes = 0;
    // The server points to the store, and the rotation hook refers to the store and tokenPaths.
    // All are locals declared before the server, so they are destroyed after it; keep that order.
    AgentSafeIpcServer server(&store, options.network, &params, MakeListOutputsHook(client, commitment),
                              MakeBroadcastHook(client), MakeTokenRotationHook(store, tokenPaths), serverOptions);
    // The hooks are assigned before Start, so the first request already finds them.
    server.cargoLookupHook = MakeCargoLookupHook(client);
    server.feeInfoHook = MakeFeeInfoHook(client);
    server.chainHeightHook = MakeChainHeightHook(client);
    server.historyChainInfoHook = MakeHistoryChainInfoHook(client);
    server.historyChainScanHook = MakeHistoryChainScanHook(client);

    std::string error;
    if (!server.Start(options.pipeName, error)) {
        std::cerr << "unable to start wallet agent: " << error << '\n';
        return 1;
    }
    // Signals raise the flag from here on; during the steps above, the password prompt included,
    // they do not go through OnStopSignal.
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);

    // Printed once the pipe has started, so a program that launched the agent can wait for it.
    // std::endl flushes the lines before the loop begins to wait.
    std::cout << "Tovu wallet agent ready\n"
              << "socket=" << options.pipeName << '\n'
              << "wallet_locked=" << (wallet.IsLocked() ? "true" : "false") << '\n'
              << "cargo_unlock=" << (session.HasKeptPassword() ? "on" : "off") << std::endl;

    int code = 0;
    while (!StopRequested()) {
        error.clear();
        // The flag is read between calls, so a request being served is finished first. When
        // ServeOnce fails after a stop was requested, that is the normal end and the code stays 0;
        // otherwise the error is printed and the code is 1.
        if (server.ServeOnce(error)) continue;
        if (!StopRequested()) {
            std::cerr << "wallet agent IPC failure: " << error << '\n';
            code = 1;
        }
        break;
    }
    // The pipe is stopped before the wallet is locked, and both ways out of the loop pass through
    // here.
    server.Stop();
    wallet.Lock();
    return code;
}

}  // namespace tovu
