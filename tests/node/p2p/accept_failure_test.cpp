// An accept that keeps failing (here for want of descriptors) must not turn the accept thread into a busy loop,
// and the listener recovers once descriptors are free again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/node/p2p/p2p_server_fixture.h"

namespace tovu {
namespace {

int64_t ProcessCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return int64_t{t.tv_sec} * 1000 + t.tv_usec / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Takes every free descriptor below a lowered limit, and gives all back (with the limit) when it goes.
class DescriptorExhaustion {
  public:
    DescriptorExhaustion() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
        limited_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        for (int fd; limited_ && (fd = fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) fillers_.push_back(fd);
    }
    ~DescriptorExhaustion() {
        for (int fd : fillers_) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    bool Active() const { return limited_ && errno == EMFILE; }

  private:
    rlimit saved_{};
    bool limited_ = false;
    std::vector<int> fillers_;
};

TEST(AcceptFailureTest, PausesBetweenFailedAcceptsAndRecovers) {
    test::TestNode node;
    ASSERT_TRUE(node.Start());
    UniqueSocket client(OpenTcpSocket(AF_INET));
    ASSERT_TRUE(client.IsOpen());
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(node.Port());
    int64_t cpuMs = 0;
    {
        DescriptorExhaustion exhaustion;
        ASSERT_TRUE(exhaustion.Active());
        // The connection waits in the backlog; every accept of it fails with EMFILE.
        ASSERT_EQ(::connect(client.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof(target)), 0);
        const int64_t before = ProcessCpuMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cpuMs = ProcessCpuMs() - before;
    }
    EXPECT_LT(cpuMs, 100);
    EXPECT_TRUE(test::WaitUntil([&] { return node.OpenPeerCount() == 1; }));
}

}  // namespace
}  // namespace tovu
