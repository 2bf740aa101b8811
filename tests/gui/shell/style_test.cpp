#include "gui/shell/style.h"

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
        ImGui::SetNextWindowSize(ImVec2(600, 900));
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

TEST_F(HeadlessFrame, EveryWidgetLeavesTheStyleStacksBalanced) {
    ApplyStyle(1.5f);
    char field[16] = "12.5";
    for (int frame = 0; frame < 3; ++frame) {
        Begin();
        const ImVec2 before = ImGui::GetCursorScreenPos();
        DrawPill("Synced", palette::Positive, palette::PositiveFill);
        const ImVec2 after = ImGui::GetCursorScreenPos();
        EXPECT_NEAR(after.y - before.y, ImGui::GetFrameHeight() - 4 * 1.5f + ImGui::GetStyle().ItemSpacing.y, 0.01f);
        SidebarItem("Overview", true);
        SidebarItem("Send", false);
        PrimaryButton("Go");
        DangerButton("Stop");
        ChoiceButton("Slow", true);
        ChoiceButton("Fast", false);
        AddButton("add", 20);
        if (BeginCard("card", ImVec2(200, 100), palette::HighlightCardFill)) DrawSectionTitle(nullptr, "TITLE");
        EndCard();
        if (BeginCard("card2", ImVec2(200, 100))) DrawPageHeader(nullptr, "Title", "Subtitle");
        EndCard();
        ImGui::TextUnformatted("copy me");
        ReadOnlyTextMenu("copy me", "##menu");
        InputTextWithMenu("##f", field, sizeof field, ImGuiInputTextFlags_CharsDecimal);
        InputTextHintWithMenu("##h", "hint", field, sizeof field);
        InputTextMultilineWithMenu("##m", field, sizeof field, ImVec2(100, 40));
        EXPECT_GT(TextWidthPadded("abc"), 30.0f);
        End();  // Dear ImGui asserts on unbalanced pushes at the end of the frame
    }
    EXPECT_STREQ(field, "12.5");
}

// The pages discard a shown payment review whenever a field reports a change, so a paste or cut made through
// the field's own menu must be reported like typing.
TEST_F(HeadlessFrame, EditMenuPasteAndCutReportTheFieldAsChanged) {
    char field[32] = "1";
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_CharsDecimal;
    ImVec2 fieldCentre;
    auto frame = [&] {
        Begin();
        const bool changed = InputTextWithMenu("##f", field, sizeof field, flags);
        fieldCentre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                             (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
        End();
        return changed;
    };
    auto click = [&](int button, ImVec2 at) {
        bool changed = false;
        ImGui::GetIO().MousePos = at;
        changed |= frame();
        ImGui::GetIO().MouseDown[button] = true;
        changed |= frame();
        ImGui::GetIO().MouseDown[button] = false;
        changed |= frame();
        changed |= frame();
        return changed;
    };
    // The first entry of the menu, which opens at the mouse: Paste; the third: Cut.
    auto menuEntry = [&](int index) {
        const ImGuiStyle& style = ImGui::GetStyle();
        return ImVec2(fieldCentre.x + style.WindowPadding.x + 10,
                      fieldCentre.y + style.WindowPadding.y + ImGui::GetTextLineHeight() / 2 +
                          static_cast<float>(index) * (ImGui::GetTextLineHeight() + style.ItemSpacing.y));
    };
    frame();
    ImGui::SetClipboardText("2.5");

    EXPECT_FALSE(click(1, fieldCentre));
    EXPECT_TRUE(click(0, menuEntry(0)));
    EXPECT_STREQ(field, "2.51");  // nothing selected in a field never clicked: inserted at its start

    EXPECT_FALSE(click(1, fieldCentre));
    EXPECT_TRUE(click(0, menuEntry(2)));
    EXPECT_STREQ(field, "");

    // A field whose result means Enter (the console, the password prompt) is not "entered" by a paste.
    flags = ImGuiInputTextFlags_EnterReturnsTrue;
    EXPECT_FALSE(click(1, fieldCentre));
    EXPECT_FALSE(click(0, menuEntry(0)));
    EXPECT_STREQ(field, "2.51");  // what the cut put on the clipboard

    // A plain single-line field takes no line feed from the menu either, as from Dear ImGui's own paste.
    flags = 0;
    ImGui::SetClipboardText("a\nb");
    EXPECT_FALSE(click(1, fieldCentre));
    EXPECT_TRUE(click(0, menuEntry(0)));
    EXPECT_STREQ(field, "2.51ab");  // at the caret the last paste left
}

}  // namespace
}  // namespace tovu::gui
