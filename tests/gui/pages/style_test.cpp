#include "gui/pages/style.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace tovu::gui {
namespace {

// A Dear ImGui context without a window or renderer: enough to lay out one frame and read its draw lists.
class HeadlessFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(800, 600);
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    void Begin() {
        ImGui::NewFrame();
        ImGui::Begin("page");
    }
    // Returns the vertices the window gained while `draw` ran.
    template <class F>
    int VerticesOf(F draw) {
        const int before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        draw();
        return ImGui::GetWindowDrawList()->VtxBuffer.Size - before;
    }
    void End() {
        ImGui::End();
        ImGui::Render();
    }
};

TEST_F(HeadlessFrame, StyleSizesAreScaled) {
    ApplyStyle(2.0f);
    EXPECT_FLOAT_EQ(UiScale(), 2.0f);
    const ImGuiStyle& s = ImGui::GetStyle();
    EXPECT_FLOAT_EQ(s.WindowPadding.x, 36.0f);
    EXPECT_FLOAT_EQ(s.FrameRounding, 14.0f);
    EXPECT_FLOAT_EQ(s.WindowBorderSize, 1.0f);  // border sizes are not scaled by Dear ImGui
    EXPECT_FLOAT_EQ(s.Colors[ImGuiCol_Text].x, palette::TextMain.x);
    ApplyStyle(1.0f);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().WindowPadding.x, 18.0f);  // a second call starts from the defaults
}

TEST_F(HeadlessFrame, ProgressBarShowsATinyFractionAsACircleAndZeroAsTrackOnly) {
    ApplyStyle(1.0f);
    Begin();
    const int trackOnly = VerticesOf([] { ProgressBar(0.0f, ImVec2(200, 8)); });
    const int tiny = VerticesOf([] { ProgressBar(0.001f, ImVec2(200, 8)); });
    const int full = VerticesOf([] { ProgressBar(5.0f, ImVec2(200, 8)); });
    const int nan = VerticesOf([] { ProgressBar(std::numeric_limits<float>::quiet_NaN(), ImVec2(200, 8)); });
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImDrawVert* v = dl->VtxBuffer.Data + dl->VtxBuffer.Size - nan - full;
    float maxX = -1e9f, minX = 1e9f;
    for (int i = 0; i < full; ++i) {
        maxX = std::max(maxX, v[i].pos.x);
        minX = std::min(minX, v[i].pos.x);
    }
    End();
    EXPECT_GT(trackOnly, 0);
    EXPECT_GT(tiny, trackOnly);
    EXPECT_EQ(nan, trackOnly);
    EXPECT_LT(maxX - minX, 202.0f);  // a fraction above 1 stays within the track (plus its anti-aliased fringe)
}

}  // namespace
}  // namespace tovu::gui
