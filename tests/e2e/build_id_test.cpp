// One build, one identifier: every program's --version line, the node's banner and its RPC reports, and the
// desktop wallet's own text all carry the same seven hex digits, so the About page finds a node of this build
// to be the same build.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "gui/pages/page_rules.h"
#include "gui/shell/gui_version.h"
#include "tests/e2e/tovud_process.h"
#include "tests/support/process.h"
#include "tests/support/reply_members.h"
#include "tests/support/temp_dir.h"

namespace tovu::test {
namespace {

// The seven hex digits in parentheses that end the first line of `text`, or "" when it has none.
std::string IdOfFirstLine(const std::string& text) {
    std::smatch m;
    const std::string line = text.substr(0, text.find('\n'));
    return std::regex_search(line, m, std::regex(R"( \(([0-9a-f]{7})\)$)")) ? m[1].str() : "";
}

TEST(BuildId, EveryProgramTheNodeAndTheAboutPageShowTheSameSevenDigits) {
    const std::string id(gui::GuiBuildId());
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{7}"))) << id;

    for (const char* program : {"tovud", "tovu-miner", "tovu-wallet-agent", "tovu-gui"}) {
        const RunResult version = RunProgram(ProgramPath(program), {"--version"});
        EXPECT_EQ(IdOfFirstLine(version.out), id) << program << ": " << version.out;
    }

    TempDir tmp;
    auto node = TovudProcess::StartServing(tmp.Sub("data"));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(IdOfFirstLine(node->Process().Stdout()), id) << node->Process().Stdout();
    const std::string version = node->Call(R"({"method":"version"})");
    EXPECT_EQ(StringMember(version, "commit"), id) << version;
    const std::string info = node->Call(R"({"method":"getblockchaininfo"})");
    const std::string commit = StringMember(info, "commit");
    EXPECT_EQ(commit, id) << info;

    const gui::VersionNote note = gui::AboutVersionNote(true, StringMember(info, "version"), commit, id);
    EXPECT_EQ(note.tone, gui::NoteTone::None) << note.text;
}

}  // namespace
}  // namespace tovu::test
