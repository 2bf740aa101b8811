#pragma once
// The wallet agent program: its command line, usage and version texts, the stop flag raised by SIGINT and
// SIGTERM, the clock and token-rotation hooks, and the start-up sequence and serve loop that main runs.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/ipc/agent_ipc_server.h"
#include "core/network_type.h"

namespace tovu {

struct AgentOptions {
    std::string walletPath;
    std::string pipeName;
    std::string tokenDir;
    std::string auditPath;
    std::string statePath;  // empty: the audit path followed by ".state"
    std::string rpcHost = "127.0.0.1";
    uint16_t rpcPort = 51213;
    NetworkType network = NetworkType::Mainnet;
    bool unlock = false;
    int32_t passwordFd = -1;
};

enum class AgentCommand : uint8_t { Run, Help, Version, UsageError };

// Reads the arguments after the program name, left to right; "--help" and "--version" end the reading at once.
AgentCommand ParseAgentOptions(const std::vector<std::string>& args, AgentOptions& options);

void PrintUsage();
// "Tovu wallet agent v1.0.5 (COMMIT)".
std::string AgentVersionLine();

// Sets the process-wide stop flag; nothing else, so it is safe in a signal handler.
void OnStopSignal(int signal);
bool StopRequested();
// The wall clock in whole seconds since 1970.
uint64_t ClockHookNow();

// The token files in the order they are created: read, prepare, authorize, submit, admin.
inline constexpr std::array<const char*, 5> kTokenFileNames = {"read.token", "prepare.token", "authorize.token",
                                                               "submit.token", "admin.token"};
inline constexpr std::array<uint32_t, 5> kTokenFileCapabilities = {1, 2, 4, 8, 17};

// Maps a token name to its file and rotates it through the store, authorised by the admin token file. The store
// and the paths must outlive the hook.
TokenRotationHook MakeTokenRotationHook(AgentStateStore& store, const std::array<std::string, 5>& tokenPaths);

// Everything main does; returns the exit code.
int RunWalletAgent(const std::vector<std::string>& args);

}  // namespace tovu
