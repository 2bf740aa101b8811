// The real tovu-gui, headless: its usage and version texts, and a window that opens, draws and closes on a
// termination request. The program runs from a copy in a temporary folder, so that it finds no node program
// next to itself and starts nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace tovu::gui {
namespace {

using namespace std::chrono_literals;

std::string CopiedProgram(const test::TempDir& dir) {
    std::string built = test::ProgramPath("tovu-gui");
    if (!std::filesystem::exists(built)) return {};
    std::string copy = dir.Sub("tovu-gui");
    std::filesystem::copy_file(built, copy);
    return copy;
}

TEST(GuiProgram, PrintsUsageAndVersionWithoutAWindow) {
    test::TempDir dir;
    std::string program = CopiedProgram(dir);
    if (program.empty()) GTEST_SKIP() << "tovu-gui is not built";
    test::RunResult help = test::RunProgram(program, {"--scale=2", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("tovu-gui: Tovu desktop wallet\n", 0), 0u);
    EXPECT_NE(help.out.find("  --help           this text\n"), std::string::npos);
    test::RunResult version = test::RunProgram(program, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("Tovu wallet v1.0.5 (", 0), 0u);
}

TEST(GuiProgram, OpensHeadlessAndClosesOnRequest) {
    test::TempDir dir;
    std::string program = CopiedProgram(dir);
    if (program.empty()) GTEST_SKIP() << "tovu-gui is not built";
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    auto gui = test::ChildProcess::Start(program, {"--software"}, dir.Path().string());
    ASSERT_NE(gui, nullptr);
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(gui->Running()) << gui->Stderr();
    gui->Signal(SIGTERM);
    EXPECT_EQ(gui->Wait(15s), 0) << gui->Stderr();
    EXPECT_FALSE(std::filesystem::exists(dir.Sub("gui.conf")));  // nothing changed, nothing written
    EXPECT_FALSE(std::filesystem::exists(dir.Sub("imgui.ini")));
}

}  // namespace
}  // namespace tovu::gui
