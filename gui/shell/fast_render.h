#pragma once
// A drawing path for SDL's software renderer: Dear ImGui's output with solid axis-aligned rectangles drawn as
// filled rectangles, untextured triangles without texture sampling (and opaque ones without blending), and only
// the textured triangles (text) through the general geometry call.
#include <imgui.h>

#include <cstdint>
#include <vector>

struct SDL_Renderer;

namespace tovu::gui {

// One step of drawing a command's triangles; `first` and `end` index the command's index list.
struct FastDrawOp {
    enum Kind { Rect, Plain, Textured } kind;
    uint32_t first = 0;
    uint32_t end = 0;
    ImVec2 min{}, max{};  // Rect only
    ImU32 colour = 0;     // Rect only
};

// Splits a command's triangles into filled rectangles and runs of plain (white-pixel) or textured triangles.
std::vector<FastDrawOp> PlanFastDraw(const ImDrawVert* vertices, const ImDrawIdx* indices, uint32_t elementCount,
                                     ImVec2 whiteUv);

// Maximal runs of triangles in [first, end) of one opacity: (first, end, opaque).
struct OpacityRun {
    uint32_t first = 0;
    uint32_t end = 0;
    bool opaque = false;
};
std::vector<OpacityRun> SplitByOpacity(const ImDrawVert* vertices, const ImDrawIdx* indices, uint32_t first,
                                       uint32_t end);

// One command's vertices and indices as the untextured path sees them.
struct CommandView {
    SDL_Renderer* renderer = nullptr;
    const ImDrawVert* vertices = nullptr;  // the command's first vertex
    int vertexCount = 0;                   // from there to the end of the vertex buffer
    const ImDrawIdx* indices = nullptr;    // the command's first index
};

void DrawUntexturedTriangles(const CommandView& view, uint32_t first, uint32_t end);
void RenderDrawDataFast(ImDrawData* drawData, SDL_Renderer* renderer);

}  // namespace tovu::gui
