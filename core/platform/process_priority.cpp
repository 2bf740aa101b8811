#include "core/platform/process_priority.h"

#include <sys/resource.h>

namespace tovu {

bool NiceValueForPriority(std::string_view level, int& nice) {
    struct Level {
        std::string_view name;
        int nice;
    };
    static constexpr Level kLevels[] = {{"idle", 19},  {"low", 19},         {"belownormal", 10},
                                        {"normal", 0}, {"abovenormal", -5}, {"high", -10}};
    for (const Level& l : kLevels) {
        if (l.name == level) {
            nice = l.nice;
            return true;
        }
    }
    return false;
}

bool SetProcessPriority(std::string_view level) {
    int nice = 0;
    if (!NiceValueForPriority(level, nice)) return false;
    // On Linux this sets the calling thread, and every thread it starts later inherits the value.
    return setpriority(PRIO_PROCESS, 0, nice) == 0;
}

}  // namespace tovu
