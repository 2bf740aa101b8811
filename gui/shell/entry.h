#pragma once
// The desktop wallet's start: command line, UI scale, window, renderer, Dear ImGui and the frame loop.
#include <string>
#include <utility>
#include <vector>

namespace tovu::gui {

struct StartupOptions {
    enum Action { Run, Help, Version } action = Run;
    float requestedScale = 0;  // 0: none
    bool software = false;
};

// Arguments in order; --help, -h and --version end the reading; unknown arguments are ignored.
StartupOptions ParseCommandLine(const std::vector<std::string>& args);

// The scale from the screen's diagonal DPI (when known) and a requested scale above 0.
float ChooseUiScale(bool dpiKnown, float dpi, float requested);

// 1360 x 860 times the scale, kept 60 x 90 inside the desktop when its size is known.
std::pair<int, int> WindowSize(float scale, bool desktopKnown, int desktopWidth, int desktopHeight);

std::string UsageText();

// The whole program: returns the process exit code.
int RunDesktopWallet(int argc, char** argv);

}  // namespace tovu::gui
