/*
 * Opens the wallet window and runs it until the app agrees to quit, with the start-up arithmetic
 * kept in small functions that touch no SDL state. RunDesktopWallet answers help and version
 * without needing a display, then settles the scale before the window, fonts and style, since all
 * three are sized from it. Each pass of its loop waits for input, hands events to Dear ImGui and
 * the App, and draws one frame unless the window is minimised. Teardown runs against the order of
 * creation.
 */
#include "gui/shell/entry.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "gui/shell/app.h"
#include "gui/shell/fast_render.h"
#include "gui/shell/fonts.h"
#include "gui/shell/gui_version.h"
#include "gui/shell/style.h"
#include "tovu/version.h"

namespace tovu::gui {

namespace {

// Returns 0 for null, empty or non-numeric text, which the callers read as no scale given.
// Trailing text is ignored, so "1.5x" gives 1.5.
float ReadScale(const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    float v = std::strtof(text, &end);
    if (end == text) return 0;
    return v;
}

}  // namespace

StartupOptions ParseCommandLine(const std::vector<std::string>& args) {
    StartupOptions options;
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            options.action = StartupOptions::Help;
            return options;
        }
        if (a == "--version") {
            options.action = StartupOptions::Version;
            return options;
        }
        // The 8 is the length of "--scale=". A later --scale replaces an earlier one, and an
        // unreadable value leaves 0, which lets the environment variable decide.
        if (a.rfind("--scale=", 0) == 0) {
            options.requestedScale = ReadScale(a.c_str() + 8);
        } else if (a == "--software") {
            options.software = true;
        }
    }
    return options;
}

// 96 DPI counts as scale 1: 144 DPI gives 1.5, while 72 DPI gives 0.75 and is raised to 1. A
// request replaces the DPI result instead of multiplying it and has wider limits, so 0.5 becomes
// 0.75 and 5 becomes 4.
float ChooseUiScale(bool dpiKnown, float dpi, float requested) {
    float scale = 1.0f;
    if (dpiKnown && dpi > 0) scale = std::clamp(dpi / 96.0f, 1.0f, 3.0f);
    if (requested > 0) scale = std::clamp(requested, 0.75f, 4.0f);
    return scale;
}

// At scale 1.25 the wish is 1700 x 1075; on a 1920 x 1080 desktop the width stays at 1700 and the
// height drops to 990.
std::pair<int, int> WindowSize(float scale, bool desktopKnown, int desktopWidth, int desktopHeight) {
    int w = static_cast<int>(1360 * scale);
    int h = static_cast<int>(860 * scale);
    if (desktopKnown) {
        w = std::min(w, desktopWidth - 60);
        h = std::min(h, desktopHeight - 90);
    }
    return {w, h};
}

std::string UsageText() {
    return "tovu-gui: Tovu desktop wallet\n"
           "Run it from the unpacked Tovu folder (next to tovud, tovu-miner and tovu.conf).\n"
           "It attaches to a tovud already listening on the RPC port from tovu.conf,\n"
           "or starts tovud from the same folder.\n"
           "\n"
           "  --scale=N        interface scale (default: from screen DPI), e.g. 1.25\n"
           "  --software       use the software renderer\n"
           "  --version        print version and build commit\n"
           "  --help           this text\n";
}

int RunDesktopWallet(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    StartupOptions options = ParseCommandLine(args);
    if (options.action == StartupOptions::Help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (options.action == StartupOptions::Version) {
        std::printf("Tovu wallet %s\n", GuiVersionText().c_str());
        return 0;
    }
    float requested = options.requestedScale;
    // The command line wins over TOVU_GUI_SCALE. The negated test also sends a NaN on to the
    // environment variable, which "requested <= 0" would let through.
    if (!(requested > 0)) requested = ReadScale(std::getenv("TOVU_GUI_SCALE"));
    const bool fastAllowed = std::getenv("TOVU_GUI_STOCK_RENDER") == nullptr;
    const bool frameStats = std::getenv("TOVU_GUI_FRAME_STATS") != nullptr;

    SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "tovu-gui: cannot open a window: %s\n", SDL_GetError());
        return 1;
    }
    float dpi = 0;
    bool dpiKnown = SDL_GetDisplayDPI(0, &dpi, nullptr, nullptr) == 0;
    float scale = ChooseUiScale(dpiKnown, dpi, requested);
    SDL_DisplayMode desktop{};
    bool desktopKnown = SDL_GetDesktopDisplayMode(0, &desktop) == 0;
    auto [width, height] = WindowSize(scale, desktopKnown, desktop.w, desktop.h);
    std::string title = std::string("Tovu Wallet v") + TOVU_VERSION_STRING;
    SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                          SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window == nullptr) {
        std::fprintf(stderr, "tovu-gui: SDL_CreateWindow failed: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    // The minimum size stops growing at scale 1.2, at 1200 x 768, so a larger scale does not push
    // the smallest window up with it.
    float m = std::min(scale, 1.2f);
    SDL_SetWindowMinimumSize(window, static_cast<int>(1000 * m), static_cast<int>(640 * m));
    SDL_Renderer* renderer = nullptr;
    if (!options.software) {
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    }
    // Reached when software was asked for and also when no accelerated renderer could be made, so
    // options.software does not tell which renderer is in use.
    if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (renderer == nullptr) {
        std::fprintf(stderr, "tovu-gui: no renderer: %s\n", SDL_GetError());
        SDL_DestroyWindow(window);
        SDL_Quit();
        return 1;
    }
    bool fastPath = false;
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) == 0 && info.name != nullptr) {
        // The name SDL reports decides, not the option, so the fast path also serves the fallback
        // above. Setting TOVU_GUI_STOCK_RENDER to any value, even an empty one, turns it off.
        fastPath = std::string(info.name) == "software" && fastAllowed;
    }

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    std::array<ImFont*, 6> fonts = BuildFonts(io.Fonts, scale);
    io.FontDefault = fonts[FontBody];
    ApplyStyle(scale);
    ImGui_ImplSDL2_InitForSDLRenderer(window);
    ImGui_ImplSDLRenderer_Init(renderer);
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);

    auto app = std::make_unique<App>(fonts, scale);
    Uint64 statsStart = SDL_GetTicks64();
    int frames = 0;
    double uiMs = 0, drawMs = 0, presentMs = 0;
    const double frequency = static_cast<double>(SDL_GetPerformanceFrequency());
    int idleIterations = 0;
    const Uint32 windowId = SDL_GetWindowID(window);

    while (!app->QuitRequested()) {
        // An event sets the counter to 1, so the next two waits are short as well and let Dear
        // ImGui settle changes that take more than one frame. After that an idle window wakes
        // about four times a second, a busy one every 16 ms.
        int wait = idleIterations <= 2 ? 16 : (app->IsBusy() ? 16 : 250);
        SDL_Event event;
        // Dear ImGui 1.86 keeps no queue of input events between frames, so every iteration may wait.
        bool got = SDL_WaitEventTimeout(&event, wait) == 1;
        if (got) {
            do {
                ImGui_ImplSDL2_ProcessEvent(&event);
                if (event.type == SDL_QUIT) {
                    app->RequestClose();
                } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
                           event.window.windowID == windowId) {
                    // SDL also posts SDL_QUIT once the last window closes, so one click can call
                    // RequestClose twice. Neither call leaves the loop; only QuitRequested does.
                    app->RequestClose();
                } else if (event.type == SDL_DROPFILE && event.drop.file != nullptr) {
                    app->OnFileDropped(event.drop.file);
                    // SDL hands ownership of the dropped path to the receiver, so it is freed here
                    // once OnFileDropped has returned.
                    SDL_free(event.drop.file);
                }
            } while (SDL_PollEvent(&event) == 1);
            idleIterations = 1;
        } else {
            ++idleIterations;
        }
        if (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) continue;

        Uint64 t0 = SDL_GetPerformanceCounter();
        ImGui_ImplSDLRenderer_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        app->Draw();
        ImGui::Render();
        Uint64 t1 = SDL_GetPerformanceCounter();
        SDL_RenderSetScale(renderer, io.DisplayFramebufferScale.x, io.DisplayFramebufferScale.y);
        SDL_SetRenderDrawColor(renderer, 16, 16, 15, 255);
        SDL_RenderClear(renderer);
        if (fastPath) {
            RenderDrawDataFast(ImGui::GetDrawData(), renderer);
        } else {
            ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
        }
        Uint64 t2 = SDL_GetPerformanceCounter();
        SDL_RenderPresent(renderer);
        Uint64 t3 = SDL_GetPerformanceCounter();
        if (frameStats) {
            ++frames;
            uiMs += static_cast<double>(t1 - t0) * 1000.0 / frequency;
            drawMs += static_cast<double>(t2 - t1) * 1000.0 / frequency;
            presentMs += static_cast<double>(t3 - t2) * 1000.0 / frequency;
            Uint64 now = SDL_GetTicks64();
            // avg_ms is elapsed time per frame with the waits for events included, while the other
            // three time their own stage: 300 frames in 5000 ms give 16.7.
            if (now - statsStart > 4999) {
                std::fprintf(stderr, "frames=%d avg_ms=%.1f ui=%.1f draw=%.1f present=%.1f vtx=%d\n", frames,
                             static_cast<double>(now - statsStart) / frames, uiMs / frames, drawMs / frames,
                             presentMs / frames, ImGui::GetDrawData()->TotalVtxCount);
                frames = 0;
                uiMs = drawMs = presentMs = 0;
                statsStart = now;
            }
        }
    }

    // The App was given fonts owned by the Dear ImGui context, so it goes before the context. The
    // renderer backend likewise releases its texture while the renderer still exists.
    app.reset();
    ImGui_ImplSDLRenderer_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

}  // namespace tovu::gui
