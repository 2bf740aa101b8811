/*
 * Drives the miner from the command line to the exit code: it parses options, installs the stop
 * handler, builds the RandomX memory, then runs either the benchmark or the mining loop. The
 * mining loop fetches a template, publishes it to the workers and waits until a block is found,
 * the tip changes or a stop is asked for, then fetches again. Threads share a state object that
 * lives on the stack of the function that starts them, so they are joined before it returns.
 * Status lines, submissions and template calls are made by the main thread, which is why
 * MinerStats needs no lock.
 */
#include "miner/miner_app.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "client/rpc/rpc_client.h"
#include "core/platform/process_priority.h"
#include "core/platform/randomx_memory.h"
#include "core/platform/steady_clock.h"
#include "core/platform/stop_signal.h"
#include "miner/hashing_workers.h"
#include "miner/node_calls.h"
#include "miner/tip_watcher.h"

namespace tovu {

namespace {

constexpr int32_t kMainClientTimeoutMs = 5000;
constexpr double kStatsIntervalSeconds = 5.0;
constexpr double kFinalStatsMinSeconds = 0.2;
constexpr double kMinRateSeconds = 0.0001;
constexpr int64_t kStandbyReminderSeconds = 30;
constexpr uint64_t kStandbyRetryMs = 1000;
constexpr uint64_t kTemplateRetryMs = 200;
// Longest the main thread waits before it looks at the stop flag and the statistics timer again.
constexpr auto kWakeWait = std::chrono::milliseconds(200);

double SecondsBetween(int64_t fromNs, int64_t toNs) { return static_cast<double>(toNs - fromNs) / 1000000000.0; }
// Drops the fraction: 29.9 seconds count as 29, so a 30 second limit is not reached early.
int64_t WholeSecondsBetween(int64_t fromNs, int64_t toNs) { return (toNs - fromNs) / 1000000000; }

std::string OneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The counters of the status lines; main thread only.
struct MinerStats {
    bool miningStarted = false;
    int64_t lastStatsTime = 0;
    uint64_t lastStatsHashes = 0;
    uint64_t jobHeight = 0;
};

// Prints a line when enough time has passed and makes that line the new baseline, so the rate
// covers the time since the last line, not the whole run. From 1200 to 1700 hashes in 5 seconds
// gives H/s=100.0. Callers may call it as often as they like; early calls return without changing
// anything.
void PrintMinerStats(std::ostream& out, MinerStats& stats, const MiningState& state, uint64_t threads, bool final) {
    if (!stats.miningStarted) return;
    const int64_t now = SteadyNowNs();
    const double seconds = SecondsBetween(stats.lastStatsTime, now);
    // The last line of a run accepts a much shorter span than the regular ones, but not one so
    // short that the rate would mean little.
    if (seconds < (final ? kFinalStatsMinSeconds : kStatsIntervalSeconds)) return;
    const uint64_t hashes = state.totalHashes.load();
    const double rate = seconds >= kMinRateSeconds ? static_cast<double>(hashes - stats.lastStatsHashes) / seconds : 0;
    std::string line =
        "threads=" + std::to_string(threads) + " hashes=" + std::to_string(hashes) + " H/s=" + OneDecimal(rate);
    if (stats.jobHeight != 0) line += " height=" + std::to_string(stats.jobHeight);
    out << line << std::endl;
    stats.lastStatsHashes = hashes;
    stats.lastStatsTime = now;
}

// Sends the solved block and prints the result line.
void SubmitFoundBlock(const RPCClient& client, const Block& block, MinerStats& stats, const MiningState& state,
                      std::ostream& out) {
    std::string reply;
    const bool called = client.Call(MakeSubmitBlockRequest(block), reply);
    // A call that failed has no reply to parse, so it counts as an RPC error; the result line is
    // printed either way.
    const SubmitStatus status = called ? ParseSubmitBlockReply(reply) : SubmitStatus::RpcError;
    const uint64_t hashes = state.totalHashes.load();
    std::string line = "height=" + std::to_string(stats.jobHeight) + " hashes=" + std::to_string(hashes);
    const int64_t now = SteadyNowNs();
    const double seconds = SecondsBetween(stats.lastStatsTime, now);
    if (stats.miningStarted && seconds >= kMinRateSeconds) {
        line += " H/s=" + OneDecimal(static_cast<double>(hashes - stats.lastStatsHashes) / seconds);
        // After a very short span the baseline stays put. A block found 0.05 seconds after a
        // status line prints its rate, but the next status line still counts those hashes and that
        // time.
        if (seconds >= kFinalStatsMinSeconds) {
            stats.lastStatsHashes = hashes;
            stats.lastStatsTime = now;
        }
    }
    line += " submit=";
    line += SubmitStatusWord(status);
    out << line << std::endl;
}

// Starts one thread per call of `start` with indices 0 to count-1; on a failure to start one, the ones
// already running are told to stop and joined, and false is returned.
template <typename Start>
bool StartThreads(uint64_t count, std::vector<std::thread>& threads, Start start) {
    // Both a failed thread start and a failed allocation end up as false. The threads started so
    // far stay in the vector, and the caller must raise their stop flag before joining them.
    try {
        for (uint64_t i = 0; i < count; ++i) threads.push_back(start(i));
        return true;
    } catch (...) {
        return false;
    }
}

// Returns once every thread has ended, so the flag that stops them must be raised first.
// Destroying a std::thread that is still joinable would end the program.
void JoinAll(std::vector<std::thread>& threads) {
    for (std::thread& t : threads) {
        if (t.joinable()) t.join();
    }
    threads.clear();
}

}  // namespace

std::string MiningModeLines(const RandomXMiningStatus& status, const MinerOptions& options, double initSeconds) {
    std::string text = std::string("mode=") + (status.fast != 0 ? "fast" : "light") +
                       " large_pages=" + (status.largePages != 0 ? "on" : "off") + " init=" + OneDecimal(initSeconds) +
                       "s threads=" + std::to_string(options.threads) + "\n";
    // The division turns bytes into whole MiB: 1610612736 bytes show as 1536.
    if (status.fastUnavailable != 0) {
        text += "note: fast mode unavailable (free RAM " + std::to_string(status.freePhysicalBytes / 1048576) +
                " MiB, need about 2560); using light mode\n";
    }
    // Printed when large pages were asked for but not obtained; without the request their absence
    // is no news.
    if (options.largePages != 0 && status.largePages == 0) {
        text += "note: large pages unavailable; using normal pages (see README for how to enable them)\n";
    }
    // Large pages take precedence when both flags are set, so a single page line is printed.
    const RandomXPages pages = status.largePages != 0  ? RandomXPages::Large
                               : status.hugePages != 0 ? RandomXPages::TransparentHuge
                                                       : RandomXPages::Normal;
    return text + RandomXPagesLine(pages) + "\n";
}

int RunBenchmark(const MinerOptions& options, RandomXMiningContext& context, std::ostream& out, std::ostream& err) {
    BenchmarkState bench;
    std::vector<std::thread> threads;
    const bool started = StartThreads(options.threads, threads, [&](uint64_t i) {
        // The threads hold references to bench, context and options, so each way out of this
        // function joins them first.
        return std::thread(BenchmarkWorker, i, std::ref(context), std::ref(bench), std::cref(options));
    });
    if (!started) {
        bench.benchmarkStop.store(true);
        JoinAll(threads);
        err << "could not start the benchmark threads" << std::endl;
        return 1;
    }

    const int64_t start = SteadyNowNs();
    int64_t lastSwitch = start;
    int64_t lastPrint = start;
    uint64_t lastPrinted = 0;
    while (!bench.benchmarkStop.load() && !StopRequested().load()) {
        // Sets the resolution of the checks below: the duration, the switch interval and the
        // printing can each run about 100 ms late.
        SleepInterruptible(100);
        const int64_t now = SteadyNowNs();
        if (SecondsBetween(start, now) >= static_cast<double>(options.benchmarkSeconds)) break;
        if (options.benchmarkSwitchSeconds != 0 &&
            SecondsBetween(lastSwitch, now) >= static_cast<double>(options.benchmarkSwitchSeconds)) {
            // Each worker notices the new value before its next hash and starts on a changed
            // header.
            bench.switchCounter.fetch_add(1);
            lastSwitch = now;
        }
        if (SecondsBetween(lastPrint, now) >= kStatsIntervalSeconds) {
            const uint64_t hashes = bench.hashes.load();
            // The rate since the last print, so a change of speed shows at once; the closing line
            // gives the average of the whole run.
            out << "H/s=" << OneDecimal(static_cast<double>(hashes - lastPrinted) / SecondsBetween(lastPrint, now))
                << std::endl;
            lastPrint = now;
            lastPrinted = hashes;
        }
    }
    bench.benchmarkStop.store(true);
    // Joined before the total is read, because workers add their last incomplete batch as they
    // leave. The time is also taken after the join, so it covers the hashes finished while
    // stopping.
    JoinAll(threads);
    const double seconds = SecondsBetween(start, SteadyNowNs());
    const uint64_t total = bench.hashes.load();
    out << "benchmark threads=" << options.threads << " hashes=" << total << " seconds=" << OneDecimal(seconds)
        << " H/s=" << OneDecimal(seconds > 0 ? static_cast<double>(total) / seconds : 0) << std::endl;
    // A stopped benchmark still prints its result above; the exit code tells it from a full run.
    if (StopRequested().load()) {
        err << "stopped" << std::endl;
        return kMinerExitStopped;
    }
    return 0;
}

RPCClient MiningClient(const MinerOptions& options) {
    RPCClient client(options.rpcHost, options.rpcPort, kMainClientTimeoutMs);
    // Points to a function-local static, which outlives the client. Raising the flag lets a stop
    // cut a node call short instead of waiting for the timeout.
    client.cancelFlag = &StopRequested();
    client.maxReply = kMinerMaxReply;
    client.maxRequestBody = kMinerMaxRequestBody;
    return client;
}

// Two nested loops: the outer one gets a usable template and publishes it, the inner one waits for
// that job to end. Any end of the inner loop other than a stop leads to a new template request.
// Returns 1 when setup fails and kMinerExitStopped once a stop was requested.
int MiningControlLoop(const MinerOptions& options, RandomXMiningContext& context, const RPCClient& client,
                      std::ostream& out, std::ostream& err) {
    const std::string node = HostPortText(options.rpcHost, options.rpcPort);
    out << "node=" << node << std::endl;
    MiningState state;
    MinerStats stats;
    stats.lastStatsTime = SteadyNowNs();

    // Sized before any thread starts and not resized afterwards, because each worker keeps a
    // reference to its element.
    state.workerVms.resize(options.threads);
    for (RandomXMiningVm& vm : state.workerVms) {
        if (!context.CreateVm(vm)) {
            err << "Lumivane worker setup failed" << std::endl;
            // No thread is running yet, so a plain return is enough here.
            return 1;
        }
    }

    std::vector<std::thread> workers;
    std::thread watcher;
    bool started = StartThreads(options.threads, workers, [&](uint64_t i) {
        return std::thread(MiningWorker, i, std::ref(state), std::cref(options));
    });
    if (started) {
        try {
            watcher = std::thread(TipWatcher, std::cref(options), std::ref(state));
        } catch (...) {
            started = false;
        }
    }
    if (!started) {
        // The workers end on the stop flag; the program is ending anyway.
        StopRequested().store(true);
        // Wakes workers waiting for a first job, so the join need not wait out their time slice.
        // The watcher needs no join: it either was not tried or failed to start.
        state.jobCondition.notify_all();
        JoinAll(workers);
        err << "Lumivane worker setup failed" << std::endl;
        return 1;
    }

    int64_t standbyStart = SteadyNowNs();
    int64_t lastStandbyMessage = standbyStart;
    bool inStandby = false;
    uint64_t generation = 0;
    // Why the last request gave no template; empty after a usable one.
    std::string lastCause;

    while (!StopRequested().load()) {
        std::string reason;
        MiningJob job;
        std::string reply;
        int callError = 0;
        const RPCCallStatus status =
            client.Post(MakeGetBlockTemplateRequest(options.payoutCommitment), reply, &callError);
        // The order matters: the reply is read after a successful call, and the not-synced answer
        // is ruled out before the reply is taken as a template. The reason filled in here decides
        // below between standby and a plain retry.
        const bool usable =
            status == RPCCallStatus::Ok && !ParseNotSynced(reply, reason) && ParseBlockTemplate(reply, job);
        if (!usable) {
            // A stop can cancel the call itself; leaving here keeps that from being reported as a
            // node failure.
            if (StopRequested().load()) break;
            const std::string cause = TemplateFailureCause(status, callError, reply);
            const bool causeChanged = cause != lastCause;
            lastCause = cause;
            if (!reason.empty()) {
                // Repeated on every standby pass. Workers already idle stay idle, as the pause
                // flag holds them back although the generation rises.
                PauseMining(state);
                const int64_t now = SteadyNowNs();
                // The first pass announces the standby and starts both clocks; later passes print
                // a reminder once 30 seconds have gone by since the last message, while the total
                // is counted from the start.
                if (!inStandby) {
                    out << "standby: mining paused, " << reason
                        << "; will resume automatically once the node catches up" << std::endl;
                    standbyStart = now;
                    lastStandbyMessage = now;
                } else if (WholeSecondsBetween(lastStandbyMessage, now) >= kStandbyReminderSeconds) {
                    out << "standby: still paused after " << WholeSecondsBetween(standbyStart, now) << " s, " << reason
                        << std::endl;
                    lastStandbyMessage = now;
                }
                SleepInterruptible(kStandbyRetryMs);
                inStandby = true;
                continue;
            }
            // Unlike standby, this path does not pause the workers: those on a job keep hashing it
            // while the request is repeated.
            err << "template unavailable" << std::endl;
            // The standby lines name a node that is not synced; any other cause gets its line once.
            if (causeChanged) err << "cause: " << cause << " (node " << node << ")" << std::endl;
            PrintMinerStats(out, stats, state, options.threads, false);
            SleepInterruptible(kTemplateRetryMs);
            continue;
        }

        // Forgets the cause, so that the same failure is reported again if it returns after a
        // usable template.
        lastCause.clear();
        if (inStandby) {
            out << "resume: node synced again after " << WholeSecondsBetween(standbyStart, SteadyNowNs())
                << " s; mining height " << job.height << std::endl;
        }
        // Cleared before the job is published: a flag left from the previous job must not end the
        // new one, while one raised from here on must.
        state.newTipSeen.store(false);
        // Read before the job is moved into PublishJob.
        stats.jobHeight = job.height;
        generation = PublishJob(state, std::move(job));
        if (!stats.miningStarted) {
            stats.miningStarted = true;
            // The rate clock starts with the first job, so time spent waiting for the node does
            // not lower the first figure.
            stats.lastStatsTime = SteadyNowNs();
        }

        while (!StopRequested().load()) {
            if (state.blockStored.load()) {
                Block found;
                // False means the stored solution belonged to an older job. The slot is open again
                // by then, and the wait for the current job goes on.
                if (TakeFoundBlock(state, generation, found)) {
                    if (!StopRequested().load()) SubmitFoundBlock(client, found, stats, state, out);
                    // Whatever the node answered, this job is finished: its slot stays closed, so
                    // a new template is needed.
                    break;
                }
            }
            // The exchange reads and clears the flag in one step, so a signal arriving between a
            // separate read and clear cannot be lost.
            if (state.newTipSeen.exchange(false)) break;
            PrintMinerStats(out, stats, state, options.threads, false);
            // The mutex is here because the condition variable needs one; the flags are atomics.
            // Notifiers do not hold it, so a notify can slip in between the check and the wait,
            // and the time limit bounds that delay.
            std::unique_lock lock(state.wakeMutex);
            state.wakeCondition.wait_for(lock, kWakeWait, [&] {
                return StopRequested().load() || state.blockStored.load() || state.newTipSeen.load();
            });
        }
        // Reset after the job rather than on resuming; the resume line has been printed by then,
        // and the next standby is announced afresh.
        inStandby = false;
    }

    state.wakeCondition.notify_all();
    state.jobCondition.notify_all();
    // Watcher and workers use the local state by reference, so both must have ended before this
    // function returns.
    watcher.join();
    JoinAll(workers);
    // Comes after the join, so the hashes the workers added on leaving are in the final line.
    PrintMinerStats(out, stats, state, options.threads, true);
    err << "stopped" << std::endl;
    return kMinerExitStopped;
}

int RunMinerProgram(int argc, char** argv) {
    // Flushes after every output operation, so the lines appear at once even when the output goes
    // to a pipe or a file.
    std::cout << std::unitbuf;
    // Looked for ahead of the real parsing, so --version answers even beside arguments that would
    // be refused.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::cout << MinerVersionLine() << std::endl;
            return 0;
        }
    }

    MinerOptions options;
    bool help = false;
    if (!ParseMinerCommandLine(argc, argv, options, help)) {
        std::cerr << "invalid arguments; use --help" << std::endl;
        return 1;
    }
    if (help) {
        std::cout << MinerUsageText();
        return 0;
    }

    // Installed before the memory is built, which can take long. MinerReady is still false at that
    // point, and it is what tells the handler whether the loops that watch the stop flag are in
    // place.
    InstallStopSignalHandler(StopRequested(), MinerReady(), kMinerExitStopped);

    if (options.priority != "normal") {
        if (!SetProcessPriority(options.priority)) {
            // A refused priority is not fatal: the note goes to the error stream and the run
            // continues.
            std::cerr << "note: could not set process priority to " << options.priority << std::endl;
        }
        std::cout << "priority=" << options.priority << std::endl;
    }

    const RPCClient client = MiningClient(options);

    RandomXMiningContext context(SystemRandomXMiningBackend());
    const RandomXMiningOptions rxOptions{.light = options.light, .largePages = options.largePages, .initThreads = 0};
    const int64_t initStart = SteadyNowNs();
    std::cout << "Lumivane (fork) starting"
              << (options.light == 1 ? " (light mode requested)" : "; building fast-mode dataset if memory allows")
              << std::endl;
    if (!context.Initialize(rxOptions)) {
        std::cerr << "Lumivane (fork) initialization failed" << std::endl;
        return 1;
    }
    std::cout << MiningModeLines(context.Status(), options, SecondsBetween(initStart, SteadyNowNs()));
    // Set after the mode lines are printed and before any hashing thread starts; from here on a
    // stop goes through the loops, which join their threads and print their last figures.
    MinerReady().store(true);

    // The benchmark makes no node call, so the client is left unused on this path.
    if (options.benchmarkSeconds != 0) return RunBenchmark(options, context, std::cout, std::cerr);
    return MiningControlLoop(options, context, client, std::cout, std::cerr);
}

}  // namespace tovu
