// The pipes these tests open live in a runtime folder of the test process's own, removed when it ends, so no run
// leaves lock files behind in the user's shared pipe folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "tests/support/temp_dir.h"

namespace tovu::test {
namespace {

class PrivateRuntimeDir : public ::testing::Environment {
  public:
    void SetUp() override {
        dir_ = std::make_unique<TempDir>();
        ::setenv("XDG_RUNTIME_DIR", dir_->Path().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_RUNTIME_DIR");
        dir_.reset();
    }

  private:
    std::unique_ptr<TempDir> dir_;
};

[[maybe_unused]] ::testing::Environment* const kPrivateRuntimeDir =
    ::testing::AddGlobalTestEnvironment(new PrivateRuntimeDir);

}  // namespace
}  // namespace tovu::test
