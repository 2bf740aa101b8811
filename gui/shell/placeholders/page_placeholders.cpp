// Stand-ins for the page functions the pages library does not define (yet): each shows the page's name so that
// the shell builds, runs and can be tested on its own. The build compiles a stand-in only when no source in
// gui/pages defines that function.
#include <imgui.h>

#include "gui/shell/app.h"

namespace tovu::gui {

namespace {
// Each caller below can be compiled out on its own, so with all of them gone this function has no
// use left; the attribute keeps that from raising a warning.
[[maybe_unused]] void Placeholder(const char* name) {
    ImGui::TextUnformatted(name);
    ImGui::TextDisabled("This page is not part of this build.");
}
}  // namespace

#ifndef TOVU_PAGES_HAVE_DrawOverview
void App::DrawOverview() { Placeholder("Overview"); }
#endif
#ifndef TOVU_PAGES_HAVE_DrawSend
void App::DrawSend() { Placeholder("Send"); }
#endif
#ifndef TOVU_PAGES_HAVE_DrawReceive
void App::DrawReceive() { Placeholder("Receive"); }
#endif
#ifndef TOVU_PAGES_HAVE_DrawHistory
void App::DrawHistory() { Placeholder("History"); }
#endif
#ifndef TOVU_PAGES_HAVE_DrawCargo
void App::DrawCargo() { Placeholder("Cargo"); }
#endif
#ifndef TOVU_PAGES_HAVE_DrawMining
void App::DrawMining() { Placeholder("Mining"); }
#endif
#ifndef TOVU_PAGES_HAVE_DrawNetwork
void App::DrawNetwork() { Placeholder("Network & peers"); }
#endif
#ifndef TOVU_PAGES_HAVE_DrawConsole
void App::DrawConsole() { Placeholder("Console"); }
#endif
#ifndef TOVU_PAGES_HAVE_DrawAiPort
void App::DrawAiPort() { Placeholder("AI port"); }
#endif
#ifndef TOVU_PAGES_HAVE_DrawAbout
void App::DrawAbout() { Placeholder("About"); }
#endif
#ifndef TOVU_PAGES_HAVE_DrawWalletSetup
void App::DrawWalletSetup() { Placeholder("Set up your wallet"); }
#endif
#ifndef TOVU_PAGES_HAVE_OpenWalletFile
void App::OpenWalletFile(const std::string& path) { ShowToast("Cannot open " + path + " in this build.", true); }
#endif
#ifndef TOVU_PAGES_HAVE_OnFileDropped
void App::OnFileDropped(const std::string& path) {
    page = 4;
    AddCargoFile(path);
}
#endif
#ifndef TOVU_PAGES_HAVE_AddCargoFile
void App::AddCargoFile(const std::string& path) { ShowToast("Cargo is not part of this build: " + path, true); }
#endif
#ifndef TOVU_PAGES_HAVE_RunConsole
// Only echoes the typed line into the console's list; no command is run.
void App::RunConsole(const std::string& line) { consoleLines.push_back("> " + line); }
#endif
#ifndef TOVU_PAGES_HAVE_PageHeader
void App::PageHeader(const char* title, const char* subtitle) {
    ImGui::TextUnformatted(title);
    // The "%s" keeps a percent sign in the subtitle from being read as a format.
    ImGui::TextDisabled("%s", subtitle);
}
#endif
#ifndef TOVU_PAGES_HAVE_SectionTitle
void App::SectionTitle(const char* text) { ImGui::TextUnformatted(text); }
#endif
#ifndef TOVU_PAGES_HAVE_ApplyStyle
// Call it once per style: StyleColorsDark resets colours but not sizes, and ScaleAllSizes
// multiplies the sizes it finds. Two calls with 1.5 would give about 2.25 times the original
// sizes.
void ApplyStyle(float scale) {
    ImGui::StyleColorsDark();
    ImGui::GetStyle().ScaleAllSizes(scale);
}
#endif
#ifndef TOVU_PAGES_HAVE_UnloadPasswordCallback
// The parameters after `app` are unnamed because nothing here reads them; they stay so that the
// signature still fits its callers.
void UnloadPasswordCallback(App& app, const std::string&, bool, uint64_t, const Hash256&, const std::string&) {
    app.ShowToast("Cargo unloading is not part of this build.", true);
}
#endif

}  // namespace tovu::gui
