#include "core/platform/stop_signal.h"

#include <signal.h>
#include <unistd.h>

namespace tovu {

namespace {

// Lock-free atomics and _exit are all a signal handler may touch.
std::atomic<bool>* gStop = nullptr;
const std::atomic<bool>* gReady = nullptr;
int gExitBeforeReady = 1;

static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void StopSignalHandler(int) {
    if (gStop != nullptr) gStop->store(true);
    if (gReady == nullptr || !gReady->load()) _exit(gExitBeforeReady);
}

}  // namespace

bool InstallStopSignalHandler(std::atomic<bool>& stop, const std::atomic<bool>& ready, int exitBeforeReady) {
    gStop = &stop;
    gReady = &ready;
    gExitBeforeReady = exitBeforeReady;
    struct sigaction action {};
    action.sa_handler = StopSignalHandler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait should return so that its loop sees the flag.
    action.sa_flags = 0;
    bool ok = true;
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        // A hang-up ignored from the start (nohup, or a parent that ignores it) was meant to be survived.
        struct sigaction current {};
        if (signo == SIGHUP && sigaction(signo, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        ok = sigaction(signo, &action, nullptr) == 0 && ok;
    }
    return ok;
}

}  // namespace tovu
