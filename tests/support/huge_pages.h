#pragma once
// What the kernel offers this process of transparent huge pages, for tests of where the advice takes effect.
#include <sys/prctl.h>

#include <fstream>
#include <string>

namespace tovu::test {

// The system-wide mode: "always", "madvise" or "never"; empty when the kernel has none.
inline std::string TransparentHugePageMode() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(in, line);
    const size_t open = line.find('[');
    const size_t close = line.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    return line.substr(open + 1, close - open - 1);
}

// Memory advised into transparent huge pages may get them.
inline bool AdvisedMemoryMayGetHugePages() {
    const std::string mode = TransparentHugePageMode();
    return (mode == "always" || mode == "madvise") && prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 0;
}

// Turns transparent huge pages off for this process while it lives, as a system without them would be.
class HugePagesRefused {
  public:
    HugePagesRefused() { prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0); }
    ~HugePagesRefused() { prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0); }
    HugePagesRefused(const HugePagesRefused&) = delete;
    HugePagesRefused& operator=(const HugePagesRefused&) = delete;
};

}  // namespace tovu::test
