// Priority levels as nice values; the change itself runs in a child, since a raised nice value cannot be
// lowered again without privileges.
#include "core/platform/process_priority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tovu {
namespace {

TEST(ProcessPriority, LevelsMapToNiceValues) {
    struct Case {
        std::string level;
        bool known;
        int nice;
    };
    const Case cases[] = {
        {"idle", true, 19},        {"low", true, 19},   {"belownormal", true, 10}, {"normal", true, 0},
        {"abovenormal", true, -5}, {"high", true, -10}, {"Low", false, 0},         {"", false, 0},
        {"realtime", false, 0}};
    for (const Case& c : cases) {
        int nice = 99;
        EXPECT_EQ(NiceValueForPriority(c.level, nice), c.known) << c.level;
        EXPECT_EQ(nice, c.known ? c.nice : 99) << c.level;
    }
    EXPECT_FALSE(SetProcessPriority("Low"));
}

TEST(ProcessPriority, IdleSetsNiceNineteen) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!SetProcessPriority("idle")) _exit(1);
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, 0);
        _exit(nice == 19 && errno == 0 ? 0 : 2);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tovu
