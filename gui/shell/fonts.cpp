#include "gui/shell/fonts.h"

#include <imgui.h>

#include <cmath>

namespace tovu::gui {

std::array<ImFont*, 6> BuildFonts(ImFontAtlas* atlas, float scale) {
    // Latin-1, dashes, quotes, bullet and ellipsis, four arrows, the almost-equal sign.
    static const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0x2190, 0x2193, 0x2248, 0x2248, 0};
    struct Face {
        EmbeddedFont font;
        float size;
    };
    const Face faces[6] = {{InterRegular(), 16.0f},  {InterSemiBold(), 17.0f},  {InterSemiBold(), 25.0f},
                           {InterSemiBold(), 34.0f}, {CousineRegular(), 14.5f}, {InterSemiBold(), 12.5f}};
    std::array<ImFont*, 6> fonts{};
    for (size_t i = 0; i < 6; ++i) {
        ImFontConfig config;
        config.OversampleH = 2;
        config.OversampleV = 1;
        config.PixelSnapH = false;
        fonts[i] = atlas->AddFontFromMemoryCompressedTTF(faces[i].font.data, faces[i].font.size, faces[i].size * scale,
                                                         &config, kRanges);
    }
    // Each line of text starts a whole line height below the one before; a fractional height (the monospace
    // font's 14.5 px) would put every other wrapped row on a half pixel, where the top of its glyphs is lost.
    // The glyphs stay rasterised at their own size; only the line pitch is rounded up.
    if (!atlas->Build()) return fonts;
    for (ImFont* font : fonts)
        if (font) font->FontSize = std::ceil(font->FontSize);
    return fonts;
}

}  // namespace tovu::gui
