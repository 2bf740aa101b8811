#pragma once
// A second local user for tests of what one user can do to another's files. Where the tests run as root, a shell
// command runs as the unused uid and gid 65534 through setpriv, so no account is created; elsewhere such tests
// skip.
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "tests/support/process.h"

namespace tovu::test {

inline constexpr uid_t kOtherUser = 65534;

inline bool CanActAsOtherUser() { return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0; }

// Runs `command` with /bin/sh as the other user, with no supplementary groups.
inline RunResult RunAsOtherUser(const std::string& command) {
    const std::string id = std::to_string(kOtherUser);
    return RunProgram("/usr/bin/setpriv",
                      {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", "/bin/sh", "-c", command});
}

}  // namespace tovu::test
