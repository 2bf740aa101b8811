// The desktop wallet's two drawing paths on SDL's software renderer: a frame of cards, bars and text drawn by
// the stock SDL_Renderer back end and by the shell's fast path. Printed, never asserted.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_impl_sdlrenderer.h>

#include "bench/bench_main.h"
#include "gui/shell/app.h"
#include "gui/shell/fast_render.h"
#include "gui/shell/fonts.h"
#include "gui/shell/style.h"

namespace {

struct Frame {
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;

    Frame() {
        surface = SDL_CreateRGBSurfaceWithFormat(0, 1360, 860, 32, SDL_PIXELFORMAT_RGBA32);
        renderer = SDL_CreateSoftwareRenderer(surface);
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1360, 860);
        io.DeltaTime = 1.0f / 60;
        tovu::gui::BuildFonts(io.Fonts, 1.0f);
        tovu::gui::ApplyStyle(1.0f);  // the interface's own style and rounding
        ImGui_ImplSDLRenderer_Init(renderer);
        ImGui_ImplSDLRenderer_NewFrame();  // builds the font texture
    }
    ~Frame() {
        ImGui_ImplSDLRenderer_Shutdown();
        ImGui::DestroyContext();
        SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(surface);
    }
    // A page-like frame: twelve cards with a bar and a few lines of text each.
    void Build() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1360, 860));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        for (int i = 0; i < 12; ++i) {
            ImGui::PushID(i);
            ImGui::BeginChild("card", ImVec2(420, 200), true);
            ImGui::Text("Card %d", i);
            ImGui::ProgressBar(0.4f, ImVec2(-1, 8));
            ImGui::TextWrapped("Balance 1,234.5678 TOVU, 12 confirmations, 3 peers, 240 H/s on 4 threads.");
            ImGui::Button("Action");
            ImGui::EndChild();
            if (i % 3 != 2) ImGui::SameLine();
            ImGui::PopID();
        }
        ImGui::End();
        ImGui::Render();
    }
};

void BM_StockDraw(benchmark::State& state) {
    Frame frame;
    frame.Build();
    for (auto _ : state) {
        SDL_RenderClear(frame.renderer);
        ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    }
    state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}

void BM_FastDraw(benchmark::State& state) {
    Frame frame;
    frame.Build();
    for (auto _ : state) {
        SDL_RenderClear(frame.renderer);
        tovu::gui::RenderDrawDataFast(ImGui::GetDrawData(), frame.renderer);
    }
    state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}

BENCHMARK(BM_StockDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastDraw)->Unit(benchmark::kMillisecond);

}  // namespace

TOVU_BENCHMARK_MAIN()
