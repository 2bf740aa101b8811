#pragma once
// A headless Dear ImGui context and one App in a program folder of its own, for the tests that draw and drive the
// desktop wallet without a window. Header-only: it needs tovu_gui, which the shared test library does not link.
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <memory>

#include "gui/shell/app.h"
#include "tests/support/temp_dir.h"

namespace tovu::gui {

class HeadlessApp : public ::testing::Test {
  protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1360, 860);
        io.DeltaTime = 1.0f / 60;
        io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        app = std::make_unique<App>(std::array<ImFont*, 6>{}, 1.0f);
        app->programFolder = dir.Path().string();
        app->autostartNode = false;
    }
    void TearDown() override {
        app.reset();
        ImGui::DestroyContext();
    }
    // One frame of the App itself, `seconds` after the one before.
    void Frame(float seconds = 1.0f / 60) {
        ImGui::GetIO().DeltaTime = seconds;
        ImGui::NewFrame();
        app->Draw();
        ImGui::Render();
    }

    test::TempDir dir;
    std::unique_ptr<App> app;
};

}  // namespace tovu::gui
