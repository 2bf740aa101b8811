#pragma once
// The interface's three font faces, built into the program in Dear ImGui's compressed TrueType form
// (generated at build time from the system's font files).

#include <array>

struct ImFont;
struct ImFontAtlas;

namespace tovu::gui {

struct EmbeddedFont {
    const void* data;
    int size;
};

EmbeddedFont InterRegular();
EmbeddedFont InterSemiBold();
EmbeddedFont CousineRegular();

// The interface's six fonts in the App's order (body, semibold, page title, big figures, monospace, section),
// sizes times the scale, all with the same glyph ranges; null entries when a font could not be added. The atlas
// is built here, and each font's line height rounded up to whole pixels.
std::array<ImFont*, 6> BuildFonts(ImFontAtlas* atlas, float scale);

}  // namespace tovu::gui
