#pragma once
// A headless Dear ImGui context and one App in a program folder of its own, for the tests that draw and drive the
// desktop wallet without a window. Header-only: it needs tovu_gui, which the shared test library does not link.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "gui/shell/app.h"
#include "gui/shell/fonts.h"
#include "gui/shell/style.h"
#include "tests/support/temp_dir.h"

namespace tovu::gui {

// Creates the Dear ImGui context with a display of the given size. With `interfaceLook` the window's own six
// fonts and style are used (for layout that must hold as the user sees it); otherwise Dear ImGui's default font
// and style, and no App font.
inline std::array<ImFont*, 6> CreateHeadlessContext(ImVec2 display, bool interfaceLook = false) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60;
    std::array<ImFont*, 6> fonts{};
    if (interfaceLook) {
        fonts = BuildFonts(io.Fonts, 1.0f);
        io.FontDefault = fonts[FontBody];
        ApplyStyle(1.0f);
    } else {
        io.Fonts->AddFontDefault();
    }
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    return fonts;
}

// An App working in `programFolder` that starts no node by itself.
inline std::unique_ptr<App> MakeHeadlessApp(const std::string& programFolder, const std::array<ImFont*, 6>& fonts) {
    auto app = std::make_unique<App>(fonts, 1.0f);
    app->programFolder = programFolder;
    app->autostartNode = false;
    return app;
}

// One frame of the App itself, `seconds` after the one before.
inline void HeadlessFrame(App& app, float seconds = 1.0f / 60) {
    ImGui::GetIO().DeltaTime = seconds;
    ImGui::NewFrame();
    app.Draw();
    ImGui::Render();
}

// Frames of `app`, `pause` apart, until `done` holds or `limit` passes; whether it holds. The App's jobs and
// poller run on threads of their own, so the pause lets them answer between frames.
template <class F>
bool FramesUntil(App& app, const F& done, std::chrono::milliseconds limit, std::chrono::milliseconds pause) {
    for (const auto until = std::chrono::steady_clock::now() + limit;
         !done() && std::chrono::steady_clock::now() < until;) {
        HeadlessFrame(app);
        std::this_thread::sleep_for(pause);
    }
    return done();
}

// The first window whose name contains `part` (a child window's name holds its parents' names and its id).
inline ImGuiWindow* WindowNamed(const char* part) {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::strstr(w->Name, part)) return w;
    return nullptr;
}

class HeadlessApp : public ::testing::Test {
  protected:
    void SetUp() override { app = MakeHeadlessApp(dir.Path().string(), CreateHeadlessContext(ImVec2(1360, 860))); }
    void TearDown() override {
        app.reset();
        ImGui::DestroyContext();
    }
    void Frame(float seconds = 1.0f / 60) { HeadlessFrame(*app, seconds); }

    test::TempDir dir;
    std::unique_ptr<App> app;
};

}  // namespace tovu::gui
