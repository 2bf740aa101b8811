/*
 * Turns Dear ImGui's finished draw lists into SDL calls, choosing a cheap one for each stretch of
 * triangles. For a visible command, RenderDrawDataFast sets the clip rectangle and has
 * PlanFastDraw sort the index list into steps. Rectangles become fills, textured runs go out as
 * geometry, and plain runs pass through DrawUntexturedTriangles, which splits them again by
 * opacity. Steps keep the order of the index list, since later triangles paint over earlier ones.
 */
#include "gui/shell/fast_render.h"

#include <SDL.h>

#include <algorithm>

namespace tovu::gui {

namespace {

constexpr int kStride = sizeof(ImDrawVert);
static_assert(sizeof(ImDrawVert) == 20, "the draw path reads 20-byte vertices");
static_assert(sizeof(ImDrawIdx) == 2, "the draw path reads 16-bit indices");

// Dear ImGui gives solid shapes exactly the white pixel's coordinate, so comparing floats for
// equality is enough.
bool IsPlain(const ImDrawVert& v, ImVec2 white) { return v.uv.x == white.x && v.uv.y == white.y; }

uint8_t Alpha(ImU32 c) { return static_cast<uint8_t>(c >> IM_COL32_A_SHIFT); }

}  // namespace

// Walks the list three indices at a time and extends the open run while the kind stays the same.
// Twelve indices holding a solid rectangle and then a glyph's two triangles give Rect 0 to 6 and
// Textured 6 to 12. One or two indices left at the end make no triangle and are dropped.
std::vector<FastDrawOp> PlanFastDraw(const ImDrawVert* vtx, const ImDrawIdx* idx, uint32_t count, ImVec2 white) {
    std::vector<FastDrawOp> ops;
    if (count <= 2) return ops;
    bool runOpen = false;
    FastDrawOp run{FastDrawOp::Plain, 0, 0, {}, {}, 0};
    auto flush = [&] {
        if (runOpen) ops.push_back(run);
        runOpen = false;
    };
    uint32_t k = 0;
    while (k + 2 < count) {
        // Dear ImGui writes a rectangle as corners 0 1 2, 0 2 3: both triangles share the first
        // and third corner, which leaves the sixth index as the fourth corner.
        if (k + 5 < count && idx[k] == idx[k + 3] && idx[k + 2] == idx[k + 4]) {
            const ImDrawVert& a = vtx[idx[k]];
            const ImDrawVert& b = vtx[idx[k + 1]];
            const ImDrawVert& c = vtx[idx[k + 2]];
            const ImDrawVert& d = vtx[idx[k + 5]];
            // Besides sharing one colour and the white pixel, the corners must line up along both
            // axes. A rotated or slanted quad fails here and is drawn as two triangles.
            if (IsPlain(a, white) && IsPlain(b, white) && IsPlain(c, white) && IsPlain(d, white) && a.col == b.col &&
                a.col == c.col && a.col == d.col && a.pos.y == b.pos.y && c.pos.x == b.pos.x && c.pos.y == d.pos.y &&
                a.pos.x == d.pos.x) {
                flush();
                FastDrawOp rect{FastDrawOp::Rect, k, k + 6, {}, {}, a.col};
                rect.min = ImVec2(std::min(a.pos.x, c.pos.x), std::min(a.pos.y, c.pos.y));
                rect.max = ImVec2(std::max(a.pos.x, c.pos.x), std::max(a.pos.y, c.pos.y));
                ops.push_back(rect);
                k += 6;
                continue;
            }
        }
        bool plain = IsPlain(vtx[idx[k]], white) && IsPlain(vtx[idx[k + 1]], white) && IsPlain(vtx[idx[k + 2]], white);
        FastDrawOp::Kind kind = plain ? FastDrawOp::Plain : FastDrawOp::Textured;
        if (runOpen && run.kind == kind) {
            run.end = k + 3;
        } else {
            flush();
            run = FastDrawOp{kind, k, k + 3, {}, {}, 0};
            runOpen = true;
        }
        k += 3;
    }
    flush();
    return ops;
}

std::vector<OpacityRun> SplitByOpacity(const ImDrawVert* vtx, const ImDrawIdx* idx, uint32_t first, uint32_t end) {
    std::vector<OpacityRun> runs;
    for (uint32_t k = first; k + 2 < end; k += 3) {
        ImU32 c0 = vtx[idx[k]].col, c1 = vtx[idx[k + 1]].col, c2 = vtx[idx[k + 2]].col;
        // Equal colours make one alpha check enough. A triangle fading from solid to clear, such
        // as an anti-aliased edge, has unequal colours and counts as not opaque; drawn without
        // blending, its soft edge would come out hard.
        bool opaque = c0 == c1 && c1 == c2 && Alpha(c0) == 255;
        if (!runs.empty() && runs.back().opaque == opaque && runs.back().end == k) {
            runs.back().end = k + 3;
        } else {
            runs.push_back({k, k + 3, opaque});
        }
    }
    return runs;
}

void DrawUntexturedTriangles(const CommandView& view, uint32_t first, uint32_t end) {
    const char* base = reinterpret_cast<const char*>(view.vertices);
    for (const OpacityRun& run : SplitByOpacity(view.vertices, view.indices, first, end)) {
        // Without a texture SDL takes the blend mode from the renderer, so it is set for each run.
        SDL_SetRenderDrawBlendMode(view.renderer, run.opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        SDL_RenderGeometryRaw(view.renderer, nullptr, reinterpret_cast<const float*>(base + offsetof(ImDrawVert, pos)),
                              kStride, reinterpret_cast<const SDL_Color*>(base + offsetof(ImDrawVert, col)), kStride,
                              nullptr, 0, view.vertexCount, view.indices + run.first,
                              static_cast<int>(run.end - run.first), sizeof(ImDrawIdx));
    }
}

void RenderDrawDataFast(ImDrawData* drawData, SDL_Renderer* renderer) {
    int width = static_cast<int>(drawData->DisplaySize.x);
    int height = static_cast<int>(drawData->DisplaySize.y);
    if (width < 1 || height < 1) return;
    // An unclipped renderer reports an empty rectangle, so this flag is needed to tell at the end
    // whether to restore a clip or switch clipping off.
    bool clipping = SDL_RenderIsClipEnabled(renderer) == SDL_TRUE;
    SDL_Rect oldViewport, oldClip;
    SDL_RenderGetViewport(renderer, &oldViewport);
    SDL_RenderGetClipRect(renderer, &oldClip);
    SDL_RenderSetViewport(renderer, nullptr);

    ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    ImVec2 offset = drawData->DisplayPos;
    for (int n = 0; n < drawData->CmdListsCount; ++n) {
        const ImDrawList* list = drawData->CmdLists[n];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback != nullptr) {
                // ImDrawCallback_ResetRenderState is a marker value and not a function, so it must
                // not be called.
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
                continue;
            }
            // On an 800 x 600 display with offset 0, a clip from (-10, 20) to (900, 300) is cut to
            // (0, 20) and (800, 300), giving SDL a rectangle 800 wide and 280 high.
            ImVec2 cmin(std::clamp(cmd.ClipRect.x - offset.x, 0.0f, static_cast<float>(width)),
                        std::clamp(cmd.ClipRect.y - offset.y, 0.0f, static_cast<float>(height)));
            ImVec2 cmax(std::clamp(cmd.ClipRect.z - offset.x, 0.0f, static_cast<float>(width)),
                        std::clamp(cmd.ClipRect.w - offset.y, 0.0f, static_cast<float>(height)));
            if (cmin.x >= cmax.x || cmin.y >= cmax.y) continue;
            SDL_Rect clip{static_cast<int>(cmin.x), static_cast<int>(cmin.y), static_cast<int>(cmax.x - cmin.x),
                          static_cast<int>(cmax.y - cmin.y)};
            SDL_RenderSetClipRect(renderer, &clip);

            const ImDrawVert* vtx = list->VtxBuffer.Data + cmd.VtxOffset;
            const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
            CommandView view{renderer, vtx, list->VtxBuffer.Size - static_cast<int>(cmd.VtxOffset), idx};
            const char* base = reinterpret_cast<const char*>(vtx);
            for (const FastDrawOp& op : PlanFastDraw(vtx, idx, cmd.ElemCount, white)) {
                if (op.kind == FastDrawOp::Rect) {
                    SDL_SetRenderDrawBlendMode(renderer,
                                               Alpha(op.colour) == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
                    // Red sits in the lowest byte and alpha in the highest: 0x80FF0000 is
                    // half-transparent blue.
                    SDL_SetRenderDrawColor(renderer, op.colour & 0xff, (op.colour >> 8) & 0xff,
                                           (op.colour >> 16) & 0xff, (op.colour >> 24) & 0xff);
                    SDL_FRect r{op.min.x, op.min.y, op.max.x - op.min.x, op.max.y - op.min.y};
                    SDL_RenderFillRectF(renderer, &r);
                } else if (op.kind == FastDrawOp::Textured) {
                    SDL_RenderGeometryRaw(renderer, static_cast<SDL_Texture*>(cmd.GetTexID()),
                                          reinterpret_cast<const float*>(base + offsetof(ImDrawVert, pos)), kStride,
                                          reinterpret_cast<const SDL_Color*>(base + offsetof(ImDrawVert, col)), kStride,
                                          reinterpret_cast<const float*>(base + offsetof(ImDrawVert, uv)), kStride,
                                          view.vertexCount, idx + op.first, static_cast<int>(op.end - op.first),
                                          sizeof(ImDrawIdx));
                } else {
                    DrawUntexturedTriangles(view, op.first, op.end);
                }
            }
        }
    }
    // SDL takes the clip rectangle relative to the viewport, so the viewport goes back first.
    SDL_RenderSetViewport(renderer, &oldViewport);
    if (clipping) {
        SDL_RenderSetClipRect(renderer, &oldClip);
    } else {
        SDL_RenderSetClipRect(renderer, nullptr);
    }
}

}  // namespace tovu::gui
