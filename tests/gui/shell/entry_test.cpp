/*
 * Checks the calculations behind startup and drawing: option parsing, the choice of UI scale and
 * window size, and the grouping of Dear ImGui triangles into drawing operations. No window is
 * opened; hand-made values and vertex arrays go in and the results are compared. The drawing test
 * alters one quad step by step, so each block depends on the vertices left by the one before.
 */
#include "gui/shell/entry.h"

#include <gtest/gtest.h>

#include "gui/shell/fast_render.h"

namespace tovu::gui {
namespace {

TEST(StartupOptions, ReadsArgumentsInOrder) {
    StartupOptions o = ParseCommandLine({"--scale=2.5", "--software", "--bogus"});
    EXPECT_EQ(o.action, StartupOptions::Run);
    EXPECT_FLOAT_EQ(o.requestedScale, 2.5f);
    EXPECT_TRUE(o.software);
    EXPECT_EQ(ParseCommandLine({"--scale=3", "--help"}).action, StartupOptions::Help);
    // Unknown options are skipped, and the first of help and version decides the action whatever
    // follows it.
    EXPECT_EQ(ParseCommandLine({"--unknown", "-h", "--version"}).action, StartupOptions::Help);
    EXPECT_EQ(ParseCommandLine({"--version", "--help"}).action, StartupOptions::Version);
    // A malformed scale resets the earlier valid one to 0, which ChooseUiScale treats as no
    // request.
    EXPECT_FLOAT_EQ(ParseCommandLine({"--scale=2", "--scale=abc"}).requestedScale, 0.0f);
    EXPECT_FLOAT_EQ(ParseCommandLine({"--scale="}).requestedScale, 0.0f);
}

TEST(UiScale, ClampsDpiAndRequestedScales) {
    // Without a request the scale is dpi / 96 held between 1 and 3: 144 gives 1.5, 480 would give
    // 5 and becomes 3, 72 would give 0.75 and becomes 1. A positive request overrides the DPI and
    // is held between 0.75 and 4; zero or a negative one falls back to the DPI.
    struct Case {
        bool dpiKnown;
        float dpi, requested, scale;
    } cases[] = {{false, 0, 0, 1.0f},  {true, 288, 0, 3.0f},    {true, 480, 0, 3.0f},
                 {true, 72, 0, 1.0f},  {true, 144, 0, 1.5f},    {true, 288, 2.5f, 2.5f},
                 {false, 0, 10, 4.0f}, {false, 0, 0.5f, 0.75f}, {true, 144, -1, 1.5f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(ChooseUiScale(c.dpiKnown, c.dpi, c.requested), c.scale) << c.dpi;
}

TEST(UiScale, WindowFitsTheDesktop) {
    // A small desktop leaves a margin of 60 by 90, so 1280 x 720 gives 1220 x 630. When the
    // desktop is unknown, the base size of 1360 x 860 is only scaled: times 1.25 it is 1700 x
    // 1075.
    EXPECT_EQ(WindowSize(1.0f, true, 1280, 720), std::make_pair(1220, 630));
    EXPECT_EQ(WindowSize(1.25f, false, 0, 0), std::make_pair(1700, 1075));
    EXPECT_EQ(WindowSize(1.0f, true, 3840, 2160), std::make_pair(1360, 860));
}

ImDrawVert Vert(float x, float y, ImVec2 uv, ImU32 col) {
    ImDrawVert v;
    v.pos = ImVec2(x, y);
    v.uv = uv;
    v.col = col;
    return v;
}

TEST(FastDraw, SolidRectanglesBecomeFilledRectangles) {
    const ImVec2 white(0.5f, 0.5f);
    const ImU32 red = IM_COL32(255, 0, 0, 255);
    // Dear ImGui's rectangle: a b c, a c d with a top-left, b top-right, c bottom-right, d bottom-left.
    std::vector<ImDrawVert> v = {Vert(1, 2, white, red), Vert(9, 2, white, red), Vert(9, 7, white, red),
                                 Vert(1, 7, white, red)};
    std::vector<ImDrawIdx> idx = {0, 1, 2, 0, 2, 3};
    auto ops = PlanFastDraw(v.data(), idx.data(), 6, white);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].kind, FastDrawOp::Rect);
    EXPECT_EQ(ops[0].min.x, 1);
    EXPECT_EQ(ops[0].max.y, 7);
    EXPECT_EQ(ops[0].colour, red);

    // One corner off the white pixel: two triangles, each classed by its own vertices.
    v[3].uv = ImVec2(0.1f, 0.1f);
    ops = PlanFastDraw(v.data(), idx.data(), 6, white);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].kind, FastDrawOp::Plain);
    EXPECT_EQ(ops[1].kind, FastDrawOp::Textured);

    // Different colours: one plain run of both triangles.
    v[3].uv = white;
    // Vertex 2 belongs to both triangles, so neither has a single colour and the quad can no
    // longer be one filled rectangle.
    v[2].col = IM_COL32(0, 255, 0, 255);
    ops = PlanFastDraw(v.data(), idx.data(), 6, white);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].kind, FastDrawOp::Plain);
    EXPECT_EQ(ops[0].end, 6u);
    auto runs = SplitByOpacity(v.data(), idx.data(), 0, 6);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(runs[0].opaque);  // colours differ within a triangle

    std::vector<ImDrawVert> solid = {Vert(0, 0, white, red), Vert(1, 0, white, red), Vert(1, 1, white, red),
                                     Vert(0, 0, white, IM_COL32(255, 0, 0, 128))};
    // The second triangle repeats vertex 3, so its colour is uniform but its alpha is 128; opacity
    // alone splits the run.
    std::vector<ImDrawIdx> two = {0, 1, 2, 3, 3, 3};
    runs = SplitByOpacity(solid.data(), two.data(), 0, 6);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[0].opaque);
    EXPECT_FALSE(runs[1].opaque);
}

}  // namespace
}  // namespace tovu::gui
