/*
 * Starts, stops and watches the node, the miner and the wallet agent as child programs of the
 * window. A successful start sets a marker for the run: nodeStartedHere, minerStats.startTime or
 * agentStartedHere. PollChildren takes the children's output and, when a marked child has ended,
 * reports the exit code and clears the marker. The stop functions block their caller while the
 * child ends. A refused or failed start leaves its reason in nodeError, minerError or
 * agentMessage.
 */
#include "client/rpc/hex_text.h"
#include "gui/shell/app.h"
#include "gui/shell/platform_files.h"
#include "gui/shell/settings.h"

namespace tovu::gui {

namespace {

constexpr const char* kNodeProgram = "tovud";
constexpr const char* kMinerProgram = "tovu-miner";
constexpr const char* kAgentProgram = "tovu-wallet-agent";

}  // namespace

std::vector<std::string> App::NodeArguments() const {
    std::vector<std::string> args;
    // The bare file name works because StartNode launches the node with programFolder as its
    // working directory.
    if (confFound) args.push_back("--conf=tovu.conf");
    if (upnp) args.push_back("--upnp");
    return args;
}

// Takes the decoded commitment, not the payout text, so an address and a 64-hex commitment reach
// the miner in the same form.
std::vector<std::string> App::MinerArguments(const Bytes& commitment) const {
    return {"--rpc-host=127.0.0.1", "--rpc-port=" + std::to_string(rpcPort),
            std::string("--priority=") + PriorityWord(priority), "--threads=" + std::to_string(threads),
            "--payout-commitment=" + BytesToHex(commitment)};
}

std::vector<std::string> App::AgentArguments(const std::string& walletFile) const {
    return {"--wallet=" + walletFile,
            std::string("--socket=") + aiSocket,
            std::string("--token-dir=") + aiTokenDir,
            "--audit=" + JoinPath(programFolder, "agent-audit.log"),
            "--state=" + JoinPath(programFolder, "agent-state.json"),
            "--rpc-host=127.0.0.1",
            "--rpc-port=" + std::to_string(rpcPort),
            "--network=mainnet"};
}

void App::StartNode() {
    std::string program = JoinPath(programFolder, kNodeProgram);
    if (!FileExists(program)) {
        nodeError = std::string(kNodeProgram) + " is not in this folder.";
        return;
    }
    std::vector<std::string> args = NodeArguments();
    std::string error;
    if (!nodeChild.Start(program, args, programFolder, error)) {
        nodeError = error;
        return;
    }
    nodeStartedHere = true;
    nodeError.clear();
    std::string line = std::string("[gui] started ") + kNodeProgram;
    for (const auto& a : args) line += " " + a;
    nodeLog.Push(line);
}

// The miner goes first, since it works through the node's RPC port. Clearing nodeStartedHere keeps
// PollChildren from reporting a requested stop as an exit. The waits add up: as much as 6 seconds
// for the miner and 8 for the node before each is killed.
void App::StopNode() {
    if (minerChild.IsRunning()) {
        minerChild.Stop(6000);
        minerLog.Push("[gui] miner stopped");
        minerStats.rate = 0;
    }
    nodeChild.Stop(8000);
    nodeStartedHere = false;
    nodeLog.Push("[gui] node stopped");
}

void App::StartMiner() {
    minerError.clear();
    Bytes commitment;
    if (payout[0] == '\0') {
        minerError = "Enter your payout address first. Mined coins go to it.";
        return;
    }
    if (!ParseOwnershipCommitment(payout, commitment)) {
        minerError = "That payout is not a valid t71 address (or 64-hex commitment).";
        return;
    }
    if (!status.online) {
        minerError = "The node is not running yet.";
        return;
    }
    std::string program = JoinPath(programFolder, kMinerProgram);
    if (!FileExists(program)) {
        minerError = std::string(kMinerProgram) + " is not in this folder.";
        return;
    }
    std::string error;
    if (!minerChild.Start(program, MinerArguments(commitment), programFolder, error)) {
        minerError = error;
        return;
    }
    // The new child's first lines may already be queued, but PollChildren applies them on this
    // same UI thread, so the reset cannot wipe out their counts.
    minerStats.rate = 0;
    minerStats.hashes = 0;
    minerStats.accepted = 0;
    minerStats.sideChain = 0;
    minerStats.rateSamples.clear();
    // Doubles as the run's marker: while it is above 0, PollChildren reports the miner's end.
    minerStats.startTime = Now();
    // A run that starts before the first frame still counts as watched.
    if (minerStats.startTime <= 0) minerStats.startTime = 1e-9;
    minerLog.Push("[gui] miner started: " + std::to_string(threads) + " threads, priority " + PriorityWord(priority));
    SaveSettings();
}

// startTime stays set, so the next PollChildren also logs the exit code and clears it.
void App::StopMiner() {
    minerChild.Stop(6000);
    minerLog.Push("[gui] miner stopped");
    minerStats.rate = 0;
}

void App::StartAgent() {
    if (agentChild.IsRunning()) return;
    std::string program = JoinPath(programFolder, kAgentProgram);
    if (!FileExists(program)) {
        agentMessage = std::string(kAgentProgram) + " not found next to tovu-gui in " + programFolder +
                       ". Place it beside the GUI or start it manually.";
        return;
    }
    std::string walletFile = walletPath.empty() ? JoinPath(programFolder, "my.t7w") : walletPath;
    if (!FileExists(walletFile)) {
        agentMessage = "Wallet file not found: " + walletFile;
        return;
    }
    if (aiSocket[0] == '\0' || aiTokenDir[0] == '\0') {
        agentMessage = "Set both socket/pipe path and token directory first.";
        return;
    }
    CreateOwnerOnlyFolders(aiTokenDir);  // a failure is the agent's to report
    std::string error;
    // Cleared before the launch so that an early exit is not explained with a line from the
    // previous run.
    agentLastLine.clear();
    if (!agentChild.Start(program, AgentArguments(walletFile), programFolder, error)) {
        agentMessage = error;
        return;
    }
    agentStartedHere = true;
    aiPoller.Configure(aiSocket, aiTokenDir, nuboUrl);
    aiPoller.PollNow();
}

void App::StopAgent() {
    if (!agentStartedHere) return;
    agentChild.Stop(6000);
    agentStartedHere = false;
    aiPoller.PollNow();
}

void App::PollChildren() {
    for (std::string& line : nodeChild.TakeOutput()) nodeLog.Push(std::move(line));
    for (std::string& line : minerChild.TakeOutput()) {
        // Has to read the line before the next statement moves it away.
        ApplyMinerLine(minerStats, line);
        minerLog.Push(std::move(line));
    }
    bool nodeRunning = nodeChild.IsRunning();
    if (!nodeRunning && nodeStartedHere) {
        nodeLog.Push("[gui] node exited with code " + std::to_string(nodeChild.ExitCode()));
        nodeStartedHere = false;
    }
    if (!minerChild.IsRunning() && minerStats.startTime > 0) {
        minerLog.Push("[gui] miner exited with code " + std::to_string(minerChild.ExitCode()));
        minerStats.startTime = 0;
        minerStats.rate = 0;
    }
    // Autostart gets one try per run of the window. A node seen online uses it up too, so one that
    // goes offline later is not started again from here. Waiting for pollCount > 0 gives the first
    // poll a chance to find a node already running.
    if (status.online) {
        autostartAttempted = true;
    } else if (status.pollCount > 0 && !nodeRunning && !autostartAttempted && autostartNode) {
        autostartAttempted = true;
        StartNode();
    }
    // The pipe must be drained; the last line is kept, since an agent that refuses to start says why there.
    const auto drainAgent = [this] {
        for (std::string& line : agentChild.TakeOutput())
            if (!line.empty()) agentLastLine = std::move(line);
    };
    drainAgent();
    // IsRunning joins the reader thread of an ended child, so the second drain gets every complete
    // line still queued.
    if (!agentChild.IsRunning() && agentStartedHere) {
        drainAgent();  // the lines written just before the end
        agentStartedHere = false;
        agentMessage = "tovu-wallet-agent exited (code " + std::to_string(agentChild.ExitCode()) + ").";
        agentExitLine = agentChild.ExitCode() != 0 ? agentLastLine : std::string();
        aiPoller.PollNow();
    }
    if (agentStartedHere && aiStatus.agentState == 3) {
        agentMessage.clear();
        agentExitLine.clear();
    }
}

}  // namespace tovu::gui
