#include "gui/shell/fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace tovu::gui {
namespace {

// The packed fonts must come out of Dear ImGui's decompressor whole: a bad token or checksum fails the build.
TEST(EmbeddedFonts, EveryFaceDecompressesAndRasterises) {
    ImFontAtlas atlas;
    for (EmbeddedFont font : {InterRegular(), InterSemiBold(), CousineRegular()}) {
        ASSERT_GT(font.size, 16);
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;
        ASSERT_NE(atlas.AddFontFromMemoryCompressedTTF(font.data, font.size, 16.0f, &config), nullptr);
    }
    ASSERT_TRUE(atlas.Build());
    for (ImFont* font : atlas.Fonts) EXPECT_NE(font->FindGlyphNoFallback(L'W'), nullptr);
}

}  // namespace
}  // namespace tovu::gui
