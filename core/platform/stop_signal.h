#pragma once
// Ctrl+C, termination and terminal hang-up (SIGINT, SIGTERM, SIGHUP) as one process-wide stop flag. The
// handler only raises the flag, or, while the program is not yet ready to stop in order, ends the process at
// once with a fixed exit code.
#include <atomic>

namespace tovu {

// Installs the handler for the three signals; a hang-up that is ignored when this is called stays ignored. `stop`
// is raised on every signal; while `ready` is clear the process ends at once with `exitBeforeReady` (no clean-up,
// no flush). Both flags must outlive the process's last signal. False when a handler could not be installed.
bool InstallStopSignalHandler(std::atomic<bool>& stop, const std::atomic<bool>& ready, int exitBeforeReady);

}  // namespace tovu
