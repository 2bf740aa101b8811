#pragma once
// The interface's three font faces, built into the program in Dear ImGui's compressed TrueType form
// (generated at build time from the system's font files).

namespace tovu::gui {

struct EmbeddedFont {
    const void* data;
    int size;
};

EmbeddedFont InterRegular();
EmbeddedFont InterSemiBold();
EmbeddedFont CousineRegular();

}  // namespace tovu::gui
