/*
 * Carries the window's settings between App's fields and gui.conf in programFolder, with a
 * GuiSettings value as the step between them. A new setting has to be added to both
 * CurrentSettings and LoadSettings.
 */
#include "gui/shell/app.h"
#include "gui/shell/platform_files.h"
#include "gui/shell/settings.h"

namespace tovu::gui {

namespace {
constexpr size_t kGuiConfLimit = 65536;
}

GuiSettings App::CurrentSettings() const {
    GuiSettings s;
    s.payout = payout;
    s.threads = threads;
    s.priority = priority;
    s.autostartNode = autostartNode;
    s.walletPath = walletPath;
    s.upnp = upnp;
    s.aiSocket = aiSocket;
    s.aiTokenDir = aiTokenDir;
    s.nuboUrl = nuboUrl;
    s.aiAutoPoll = aiAutoPoll;
    return s;
}

void App::LoadSettings() {
    std::vector<uint8_t> bytes;
    // When the file cannot be read, the fields keep their present values.
    if (!ReadFileBytes(JoinPath(programFolder, "gui.conf"), kGuiConfLimit, bytes)) return;
    // Parsing starts from the present values, so a setting it leaves alone is copied back
    // unchanged.
    GuiSettings s = CurrentSettings();
    ParseGuiSettings(std::string(bytes.begin(), bytes.end()), programFolder, LogicalCpuCount(), s);
    CopyToBuffer(payout, s.payout);
    threads = s.threads;
    priority = s.priority;
    autostartNode = s.autostartNode;
    walletPath = s.walletPath;
    upnp = s.upnp;
    CopyToBuffer(aiSocket, s.aiSocket);
    CopyToBuffer(aiTokenDir, s.aiTokenDir);
    CopyToBuffer(nuboUrl, s.nuboUrl);
    aiAutoPoll = s.aiAutoPoll;
}

void App::SaveSettings() {
    std::string text = FormatGuiSettings(CurrentSettings(), programFolder);
    ReplaceFileBytes(JoinPath(programFolder, "gui.conf"), std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace tovu::gui
