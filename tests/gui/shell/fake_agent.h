/*
 * A background thread accepts a client, reads a length-prefixed frame, stores it for LastEnvelope
 * and sends the script's answer. The listener is opened before the thread starts, so a test can
 * connect once the constructor has returned and Ok is true. The script runs on that thread, so
 * data it shares with the test needs its own synchronisation.
 */
#pragma once
// A local pipe listener that plays the wallet agent for one connection at a time: it reads one request frame and
// sends whatever bytes the script returns for it (a frame, a broken frame, or nothing).
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/platform/local_socket.h"
#include "tests/support/pipe_client.h"

namespace tovu::test {

class FakeAgent {
  public:
    using Script = std::function<std::string(const std::string& envelope)>;

    FakeAgent(std::string pipeName, Script script) : pipeName_(std::move(pipeName)), script_(std::move(script)) {
        std::string path;
        // Each step needs the one before it; a failure leaves ok_ false and Run returns at once.
        ok_ = LocalPipePath(pipeName_, path) && EnsureOwnerOnlySocketFolder(path) &&
              listener_.Open(path) == LocalListenResult::Ok;
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeAgent() {
        stop_ = true;
        // Joined before the listener is closed, because Run still uses it until it sees stop_.
        thread_.join();
        listener_.Close();
    }
    bool Ok() const { return ok_; }
    const std::string& PipeName() const { return pipeName_; }
    std::string LastEnvelope() {
        std::lock_guard lock(mutex_);
        return last_;
    }

  private:
    void Run() {
        while (!stop_ && ok_) {
            int client = -1;
            if (AcceptLocalClient(listener_, -1, 50, client) != 1) continue;
            // Computed anew at each call, so the header, the body and the reply get three seconds
            // apiece.
            auto deadline = [] {
                return std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch() + std::chrono::seconds(3))
                    .count();
            };
            unsigned char head[4];
            std::string envelope;
            if (LocalTransferWithStop(client, -1, head, 4, false, deadline())) {
                // The length is big-endian: the bytes 0, 0, 1, 2 mean 258.
                uint32_t n = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
                envelope.resize(n);
                // A body cut short is discarded, so the script sees an empty envelope, as it does
                // when the header fails.
                if (!LocalTransferWithStop(client, -1, envelope.data(), n, false, deadline())) envelope.clear();
            }
            {
                // Released before the script runs, so a script may call LastEnvelope without
                // deadlock.
                std::lock_guard lock(mutex_);
                last_ = envelope;
            }
            std::string out = script_(envelope);
            // Sent as it stands: the script must add the length prefix itself.
            if (!out.empty()) LocalTransferWithStop(client, -1, out.data(), out.size(), true, deadline());
            CloseLocalSocket(client);
        }
    }

    std::string pipeName_;
    Script script_;
    LocalListener listener_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string last_;
    std::thread thread_;
};

}  // namespace tovu::test
