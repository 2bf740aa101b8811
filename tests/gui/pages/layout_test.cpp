// The desktop wallet's layout at its smallest window (1000x640) and at its default one (1360x860): every page is
// drawn by the App's own frame code in the window's own fonts, with long, realistic values, and every item Dear
// ImGui lays out is checked to lie whole inside its card and the window, apart from the other items of its card.
//
// Dear ImGui registers each item it lays out through ImGui::ItemAdd and draws each label through its RenderText
// functions. This test program is linked with those calls wrapped (tests/CMakeLists.txt), so the wrappers below
// see every item rectangle and its text on the way.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "client/rpc/hex_text.h"
#include "core/amount.h"
#include "core/chain_params.h"
#include "gui/pages/console_syntax.h"
#include "gui/shell/app.h"
#include "gui/shell/format.h"
#include "gui/shell/style.h"
#include "tests/gui/headless_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace tovu::gui {
namespace {

// One call of ItemAdd as the wrapper below saw it. The rectangles are copies, because a window's
// clip and work rects move on while the frame is drawn. The window is a pointer into the Dear
// ImGui context and is valid only as long as that is.
struct Item {
    ImGuiWindow* window = nullptr;
    ImRect rect;
    ImRect bound;  // where the item has to lie: its window's work rect, or its table cell
    // 0 for items that take no input, such as plain text, so the checks treat 0 as "no id" and
    // never as a match.
    ImGuiID id = 0;
    bool tableCell = false;
    bool container = false;  // a table's own rectangle, around its cells
    bool header = false;     // a table's header cell, which spans the cell's padding
    bool elided = false;     // a header label Dear ImGui had to cut
    std::string text;
};

// Null means that nothing is recorded and the wrappers only pass their calls on. It is global
// because the wrapped functions have no parameter to carry it; Frame sets it around DrawWindow
// alone.
std::vector<Item>* g_items = nullptr;
constexpr float kSlack = 1.0f;  // a pixel of rounding between Dear ImGui's float rectangles

// Text arrives without an item of its own. A widget adds its item first and draws its label
// afterwards, so the text belongs to the item recorded last. A null end means a zero-terminated
// string, as it does in Dear ImGui.
void AttachText(const char* text, const char* end) {
    if (!g_items || g_items->empty() || text == nullptr) return;
    if (end == nullptr) end = text + std::strlen(text);
    // Stops at "##", so a label "Save##2" is kept as "Save", the way it is shown.
    end = ImGui::FindRenderedTextEnd(text, end);
    Item& last = g_items->back();
    // Text drawn in another window than the last item's would otherwise be credited to an item it
    // has nothing to do with.
    if (last.window != GImGui->CurrentWindow) return;
    // An item that draws several pieces gets them joined by blanks, "a" and "b" as "a b", and Find
    // has to be given the joined text.
    if (!last.text.empty()) last.text += ' ';
    last.text.append(text, end);
}

}  // namespace
}  // namespace tovu::gui

// The wrapped Dear ImGui functions, by their linker names.
extern "C" {
// The linker's wrap option sends calls of a symbol to __wrap_ plus its name and lets __real_ plus
// its name reach the library's own function. The mangled names encode the parameter types, so
// these declarations have to match Dear ImGui's signatures exactly, and a change there needs new
// names here and in the link options. extern "C" keeps the compiler from mangling them a second
// time.
bool __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* navBb, ImGuiItemFlags flags);
void __real__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(ImVec2 pos, const char* text, const char* end, bool hideAfterHash);
void __real__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(ImVec2 pos, const char* text, const char* end, float wrap);
void __real__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(const ImVec2& min, const ImVec2& max,
                                                                            const char* text, const char* end,
                                                                            const ImVec2* size, const ImVec2& align,
                                                                            const ImRect* clip);
void __real__ZN5ImGui18RenderTextEllipsisEP10ImDrawListRK6ImVec2S4_ffPKcS6_PS3_(ImDrawList* dl, const ImVec2& min,
                                                                                const ImVec2& max, float clipMaxX,
                                                                                float ellipsisMaxX, const char* text,
                                                                                const char* end, const ImVec2* size);

// Records the item before passing the call on and hands back the real result, so the drawing is
// not affected. Items that Dear ImGui then finds to be clipped are recorded too; they stay in the
// list without text.
bool __wrap__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* navBb, ImGuiItemFlags flags) {
    using namespace tovu::gui;
    if (g_items) {
        ImGuiContext& g = *GImGui;
        ImGuiWindow* w = g.CurrentWindow;
        Item item;
        item.window = w;
        item.rect = bb;
        item.id = id;
        // The table's inner window has to be the current one, so items of a child window opened
        // inside a cell are not taken for cells.
        item.tableCell = g.CurrentTable != nullptr && g.CurrentTable->InnerWindow == w;
        // A table ends by adding its own outer rectangle as an item. It is recognised by having
        // the same left, top and right edges as a table of this window, and is marked so that the
        // overlap check does not set it against its own cells. TryGetMapData gives null for a slot
        // that is no longer used.
        for (int n = 0; n < g.Tables.GetMapSize(); ++n) {
            const ImGuiTable* table = g.Tables.TryGetMapData(n);
            if (table && table->OuterWindow == w && table->OuterRect.Min.x == bb.Min.x &&
                table->OuterRect.Min.y == bb.Min.y && table->OuterRect.Max.x == bb.Max.x)
                item.container = true;
        }
        // Inside a table the clip rect is that of the current column, which is narrower than the
        // window's work rect, so text running into the next column is noticed.
        item.bound = item.tableCell ? w->ClipRect : w->WorkRect;
        g_items->push_back(item);
    }
    return __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(bb, id, navBb, flags);
}
void __wrap__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(ImVec2 pos, const char* text, const char* end, bool hideAfterHash) {
    tovu::gui::AttachText(text, end);
    __real__ZN5ImGui10RenderTextE6ImVec2PKcS2_b(pos, text, end, hideAfterHash);
}
void __wrap__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(ImVec2 pos, const char* text, const char* end, float wrap) {
    tovu::gui::AttachText(text, end);
    __real__ZN5ImGui17RenderTextWrappedE6ImVec2PKcS2_f(pos, text, end, wrap);
}
void __wrap__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(const ImVec2& min, const ImVec2& max,
                                                                            const char* text, const char* end,
                                                                            const ImVec2* size, const ImVec2& align,
                                                                            const ImRect* clip) {
    tovu::gui::AttachText(text, end);
    __real__ZN5ImGui17RenderTextClippedERK6ImVec2S2_PKcS4_PS1_S2_PK6ImRect(min, max, text, end, size, align, clip);
}
void __wrap__ZN5ImGui18RenderTextEllipsisEP10ImDrawListRK6ImVec2S4_ffPKcS6_PS3_(ImDrawList* dl, const ImVec2& min,
                                                                                const ImVec2& max, float clipMaxX,
                                                                                float ellipsisMaxX, const char* text,
                                                                                const char* end, const ImVec2* size) {
    using namespace tovu::gui;
    // The text has to be attached before the flags are set, and both go to the item recorded last.
    // A label drawn through this function is treated as a table header.
    AttachText(text, end);
    if (g_items && !g_items->empty()) {
        const char* shownEnd = ImGui::FindRenderedTextEnd(text, end);
        g_items->back().header = true;
        // Compares the label's full width with the room up to the ellipsis limit. With 50 pixels
        // of room a label of 51 still counts as whole and one of 52 as cut.
        g_items->back().elided = ImGui::CalcTextSize(text, shownEnd).x > ellipsisMaxX - min.x + kSlack;
    }
    __real__ZN5ImGui18RenderTextEllipsisEP10ImDrawListRK6ImVec2S4_ffPKcS6_PS3_(dl, min, max, clipMaxX, ellipsisMaxX,
                                                                               text, end, size);
}
}

namespace tovu::gui {
namespace {

// Dear ImGui names a child window by its parent's name, a slash, its own name and an underscore
// with its id in hex. "##root/##content_1A2B3C4D" becomes "##content", and "##root" stays as it
// is. The test for hash > 0 keeps a name that starts with an underscore from becoming empty.
std::string ShortName(const ImGuiWindow* w) {
    std::string name = w->Name;
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const size_t hash = name.rfind('_');
    if (hash != std::string::npos && hash > 0) name = name.substr(0, hash);
    return name;
}

std::string Describe(const Item& item) {
    std::ostringstream out;
    out << ShortName(item.window) << " [" << item.rect.Min.x << "," << item.rect.Min.y << " - " << item.rect.Max.x
        << "," << item.rect.Max.y << "]";
    if (!item.text.empty()) out << " \"" << item.text.substr(0, 80) << "\"";
    return out.str();
}

// Leaves out spacers and other items with no width or no height, which cannot be cut or cover
// anything.
bool HasArea(const ImRect& r) { return r.Max.x - r.Min.x > 0.5f && r.Max.y - r.Min.y > 0.5f; }

// The shared area has to be more than a pixel in both directions. Spans 0-10 and 9-20 only touch,
// while 0-10 and 8-20 overlap if they do so on the other axis as well.
bool Overlap(const ImRect& a, const ImRect& b) {
    return std::min(a.Max.x, b.Max.x) - std::max(a.Min.x, b.Min.x) > kSlack &&
           std::min(a.Max.y, b.Max.y) - std::max(a.Min.y, b.Min.y) > kSlack;
}

bool SameRect(const ImRect& a, const ImRect& b) {
    return std::fabs(a.Min.x - b.Min.x) <= kSlack && std::fabs(a.Min.y - b.Min.y) <= kSlack &&
           std::fabs(a.Max.x - b.Max.x) <= kSlack && std::fabs(a.Max.y - b.Max.y) <= kSlack;
}

// ScrollMax is how far the contents reach beyond the visible part, so above zero means that not
// everything fits.
bool ScrollsX(const ImGuiWindow* w) { return w->ScrollMax.x > 0.0f; }
bool ScrollsY(const ImGuiWindow* w) { return w->ScrollMax.y > 0.0f; }

// The page windows of this frame: the root window and every child window drawn inside it.
std::vector<ImGuiWindow*> PageWindows() {
    std::vector<ImGuiWindow*> out;
    for (ImGuiWindow* w : GImGui->Windows) {
        // The context keeps windows of pages drawn earlier, and those must not be checked.
        // WasActive speaks of the frame before this one, which holds the same windows because Draw
        // repeats a page before it records.
        if (!w->WasActive || w->Hidden) continue;
        if ((w->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0) continue;
        if (w->RootWindow == nullptr || std::strcmp(w->RootWindow->Name, "##root") != 0) continue;
        out.push_back(w);
    }
    return out;
}

bool IsContent(const ImGuiWindow* w) {
    // A card's full name contains "##content" as well, since it includes its parent's name; the
    // comparison of the short name rules it out.
    return std::strstr(w->Name, "##content") != nullptr && ShortName(w) == "##content";
}
// Only direct children of the content window are cards. Windows deeper down are panes inside a
// card and follow other scrolling rules.
bool IsCard(const ImGuiWindow* w) { return w->ParentWindow && IsContent(w->ParentWindow); }

// Everything the layout rules say about one drawn frame, one line per fault.
std::vector<std::string> LayoutFaults(const std::vector<Item>& recorded) {
    // Works in four steps: collect the items, check how windows scroll, check each item against
    // its bound, then compare items in pairs. It reads scroll positions and rectangles from the
    // live windows, so it has to run after Draw and before another frame begins.
    std::vector<std::string> faults;
    const std::vector<ImGuiWindow*> windows = PageWindows();
    // Items recorded in tooltips and popups drop out here, because PageWindows does not list those
    // windows.
    auto drawn = [&](const ImGuiWindow* w) { return std::find(windows.begin(), windows.end(), w) != windows.end(); };

    // A child window is an item of its parent too.
    std::vector<Item> items;
    for (const Item& i : recorded)
        if (drawn(i.window) && HasArea(i.rect)) items.push_back(i);
    for (ImGuiWindow* w : windows) {
        if (!w->ParentWindow) continue;
        Item child;
        child.window = w->ParentWindow;
        child.rect = w->Rect();
        child.bound = w->ParentWindow->WorkRect;
        // The "(window" prefix is what the pair check below looks for to recognise these entries.
        child.text = "(window " + ShortName(w) + ")";
        items.push_back(child);
    }

    // A multi-line text field draws inside a window of its own and scrolls its text itself.
    auto textField = [&](const ImGuiWindow* w) {
        for (const Item& i : recorded)
            if (w->ParentWindow && i.window == w->ParentWindow && i.id != 0 && i.id == w->ChildId) return true;
        return false;
    };
    for (ImGuiWindow* w : windows) {
        if (textField(w)) continue;
        const std::string name = ShortName(w);
        // A pane is a window inside a card, such as a log or a scrolling table. It may scroll up
        // and down, and sideways if it has a horizontal scrollbar. The content window may scroll
        // up and down only; a card, the sidebar and the root window may not scroll at all.
        const bool pane = w->ParentWindow && !IsCard(w) && !IsContent(w) && name != "##sidebar";
        if (ScrollsX(w) && !(pane && (w->Flags & ImGuiWindowFlags_HorizontalScrollbar)))
            faults.push_back(name + " scrolls sideways");
        if (ScrollsY(w) && !pane && !IsContent(w)) faults.push_back(name + " scrolls inside the page");
        if (!w->ParentWindow) {
            const ImVec2 display = ImGui::GetIO().DisplaySize;
            if (w->Pos.x < 0 || w->Pos.y < 0 || w->Pos.x + w->Size.x > display.x + kSlack ||
                w->Pos.y + w->Size.y > display.y + kSlack)
                faults.push_back(name + " is larger than the window");
        }
    }

    for (const Item& i : items) {
        ImGuiWindow* w = i.window;
        if (textField(w)) continue;
        // Has to come before the next line: headers are excused from the bounds, since they span
        // the cell's padding, but not from being cut.
        if (i.elided) faults.push_back("header cut short: " + Describe(i));
        if (i.header) continue;
        if (i.rect.GetHeight() <= 1.0f + kSlack) continue;  // a separator runs across the whole window
        const ImRect& b = i.bound;
        // An item may pass the side edge only where the user can scroll to it, which takes both
        // something to scroll and a horizontal scrollbar.
        const bool checkX = !ScrollsX(w) || !(w->Flags & ImGuiWindowFlags_HorizontalScrollbar);
        if (checkX && (i.rect.Min.x < b.Min.x - kSlack || i.rect.Max.x > b.Max.x + kSlack))
            faults.push_back("cut at the side: " + Describe(i));
        // In a window that scrolls vertically an item beyond the edge can be reached. Elsewhere it
        // has to stay inside the padding, or inside the inner rect for a table cell.
        if (!ScrollsY(w)) {
            const float top = w->InnerRect.Min.y + (i.tableCell ? 0 : w->WindowPadding.y);
            const float bottom = w->InnerRect.Max.y - (i.tableCell ? 0 : w->WindowPadding.y);
            if (i.rect.Min.y < top - kSlack || i.rect.Max.y > bottom + kSlack)
                faults.push_back("cut at the top or bottom: " + Describe(i));
        }
    }

    // Each pair is looked at once. Items of different windows are not compared, because a child
    // window takes part in its parent's list as one rectangle.
    for (size_t a = 0; a < items.size(); ++a) {
        for (size_t b = a + 1; b < items.size(); ++b) {
            const Item& x = items[a];
            const Item& y = items[b];
            if (x.window != y.window || x.container || y.container || !Overlap(x.rect, y.rect)) continue;
            // A widget may add the same id more than once, and that is one thing on the screen,
            // not two.
            if (x.id != 0 && x.id == y.id) continue;
            // A widget that holds a child window of its own (a multi-line field, a table that scrolls).
            if (SameRect(x.rect, y.rect) && (x.text.rfind("(window", 0) == 0 || y.text.rfind("(window", 0) == 0))
                continue;
            faults.push_back("overlap: " + Describe(x) + " and " + Describe(y));
        }
    }
    return faults;
}

// Glyphs whose top edge lies between two pixel rows, in every draw list of the frame.
size_t GlyphsOffPixel() {
    // Filled shapes take their colour from the one white texel of the font texture, so a vertex
    // with other coordinates belongs to a glyph. This holds because SetUp turns off textured
    // lines.
    const ImVec2 white = GImGui->DrawListSharedData.TexUvWhitePixel;
    size_t off = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList* list = data->CmdLists[n];
        for (const ImDrawVert& v : list->VtxBuffer) {
            if (v.uv.x == white.x && v.uv.y == white.y) continue;
            // Vertices are counted, so one misplaced glyph can add up to four; the tests only
            // compare the sum with 0.
            if (std::fabs(v.pos.y - std::round(v.pos.y)) > 0.01f) ++off;
        }
    }
    return off;
}

const ImVec2 kSizes[] = {ImVec2(1000, 640), ImVec2(1360, 860)};
// The position is the page number given to Draw, so 3 is History. The names serve the failure
// messages.
const char* const kPageNames[kPageCount] = {"Overview", "Send",    "Receive", "History", "Cargo",
                                            "Mining",   "Network", "Console", "AI port", "About"};

std::string Hex64(char c) { return std::string(64, c); }

// A node on the fixture chain as alice's wallet sees it, with the values that are the longest a page shows.
NodeStatus FixtureStatus() {
    NodeStatus s;
    s.online = true;
    s.height = 144;
    s.tipHash = "0000a3f29c81d4e5b6a7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d";
    s.genesisHash = "785263b672787c0bd7dbdd52b246fe59cb09b038c6abdfa5a515819d8a750d97";
    s.tipTime = 1;
    s.peerCount = 1;
    s.peerAddresses = {"127.0.0.1:51212", "[2001:db8:85a3::8a2e:370:7334]:51212"};
    s.bits = 0x1f00ffff;
    s.mempoolTransactions = 12;
    s.upnpStatus = "no router answered (UPnP discovery timed out after 2 s)";
    s.nodeVersion = "v1.0.4";
    s.nodeCommit = "0123abc";
    s.balanceValid = true;
    // The last eight digits are the fraction, so this is 20999999.99999999, as in the amount typed
    // into the Send form.
    s.confirmedBalance = 20'999'999'99999999;
    s.spendableBalance = 20'999'999'12345678;
    s.historyValid = true;
    // Gives 140 entries, newest first, as heights 144 down to 5. Multiples of 7 get direction 2,
    // other multiples of 11 get 3 and the rest 1, so every kind of row turns up many times.
    for (uint64_t h = 144; h >= 5; --h) {
        ScanHistoryEntry e;
        // The height becomes the first byte: 144 is 0x90, so the newest txid reads 90 followed by
        // zeros, which is what the History cases search for.
        e.txid[0] = static_cast<uint8_t>(h);
        e.txid[31] = 0xab;
        e.height = h;
        e.direction = h % 7 == 0 ? 2 : (h % 11 == 0 ? 3 : 1);
        e.coinbase = e.direction == 1 && h % 3 != 0;
        e.amount = e.coinbase ? 50'00000000 : 20'999'999'99999999;
        e.fee = e.direction == 1 ? 0 : 1'23456789;
        e.hasCargo = h % 2 == 0 && !e.coinbase;
        s.history.push_back(e);
    }
    s.history[1].direction = 2;  // "Sent + cargo" at #143 in the Overview's recent activity
    s.history[1].coinbase = false;
    s.history[1].hasCargo = true;
    // This entry is at height 142. With the tip at 144 it has 144 - 142 + 1 = 3 confirmations,
    // which is the "immature 3/100" that the History case looks for.
    s.history[2].coinbase = true;  // immature 3/100 ... and 16/100 further down
    s.history[2].direction = 1;
    return s;
}

AiPortStatus FixtureAgent() {
    AiPortStatus a;
    a.agentState = 3;
    a.agentStateText = "Connected";
    a.agentDetail = "Live local IPC connected.";
    a.policyKnown = true;
    // Limits at MAX_MONEY restrict nothing, and the AI port page is expected to show them as "Not
    // capped".
    a.maximumAmount = MAX_MONEY;
    a.maximumFee = MAX_MONEY;
    a.requirePassword = true;
    a.walletAddress = "t71qyqsr4ld5dlq6znh5qgdlcg5gpxxxwypq7exym9te6asvc56hlz82fy5xm587q";
    a.auditEventCount = 1234;
    // Five events, 1234 down to 1230. The odd ids get the longer text, and ids that divide by 3
    // get false as their last value, so both kinds are drawn.
    for (uint64_t id = 1234; id > 1229; --id)
        a.recentEvents.push_back({id, 0, id % 2 ? "tx.authorize proposal 9f3c2a7e1b" : "policy-update", id % 3 != 0});
    a.companionState = 1;
    a.companionStateText = "Offline";
    a.companionDetail = "No answer from http://127.0.0.1:51280/status (connection refused)";
    return a;
}

// Holds one App in a Dear ImGui context without a real window. A test calls Draw and then examines
// the recorded items. The members are public because the case lambdas reach them through a
// Layout&, which protected access would not allow.
class Layout : public ::testing::Test {
  public:
    void SetUp() override {
        // The context has to exist before the style can be changed and before the App is made with
        // its fonts.
        fonts = CreateHeadlessContext(kSizes[0], true);
        // Thick lines then come without texture, so that every textured vertex is a glyph's.
        ImGui::GetStyle().AntiAliasedLinesUseTex = false;
        app = MakeHeadlessApp(dir.Path().string(), fonts);
        const std::string wallet = dir.Sub("alice.t7w");
        std::filesystem::copy_file(test::TestDataPath("fixture-alice.t7w"), wallet);
        // Copying a file takes its permissions along, so the copy is set to owner read and write
        // whatever the fixture file has.
        std::filesystem::permissions(wallet, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        app->OpenWalletFile(wallet);
        ASSERT_TRUE(app->wallet);
        status = FixtureStatus();
        // 3000 seconds before now, so the age of the tip is the same 50 minutes whenever the test
        // runs; the 1 from FixtureStatus is replaced.
        status.tipTime = static_cast<uint64_t>(std::time(nullptr)) - 3000;
        agent = FixtureAgent();
        // Comes last, because it reads the agent's address and the opened wallet's cargo key.
        FillPages();
    }
    void TearDown() override {
        g_items = nullptr;
        // The App goes before the context that it draws with.
        app.reset();
        ImGui::DestroyContext();
    }

    // What the pages hold after a while of use: a review on show, cargo loaded, logs and console output.
    void FillPages() {
        CopyToBuffer(app->sendRecipient, agent.walletAddress);
        CopyToBuffer(app->sendAmount, "20999999.99999999");
        app->reviewReady = true;
        app->reviewTime = 1e9;  // never expires while the test draws
        app->review.recipientText = agent.walletAddress;
        app->review.amount = 20'999'999'99999999;
        // The parts add up: 1.00000000 base fee plus 0.23456789 surcharge is the fee of
        // 1.23456789.
        app->review.fee = 1'23456789;
        app->review.baseFee = 1'00000000;
        app->review.cargoSurcharge = 23456789;
        app->review.size = 12345;
        app->review.cargoBytes = 512;
        app->review.chargedCargoBytes = 1234;
        app->review.surchargePerByte = 19;
        app->review.surchargeKnown = true;
        app->sendError = "The node rejected the payment: bad-txns-inputs-missingorspent (input 0 already spent)";
        app->lastTxid = Hex64('e');
        for (int i = 0; i < 6; ++i)
            app->cargoFiles.push_back(
                {"a-rather-long-file-name-for-cargo-" + std::to_string(i) + ".txt", Bytes(40, 'x')});
        CopyToBuffer(app->cargoNote, "Invoice 2024-117, paid in full. Thank you!");
        app->encryptToRecipient = true;
        CopyToBuffer(app->recipientCargoKey, app->cargoKeyText);
        app->unloadResultShown = true;
        app->unloadResult = {40, 7, 3, 12, dir.Sub("cargo-unloaded")};
        CopyToBuffer(app->payout, agent.walletAddress);
        app->minerError = "tovu-miner was not found next to this program; put it in the same folder and try again.";
        app->addPeerMessage =
            "Added [2001:db8:85a3::8a2e:370:7334]:51212; the node keeps retrying it. (saved to tovu.conf)";
        app->upnpMessage = "The node did not answer; the setting applies the next time the node starts.";
        app->confPeers = {"seed-one.example.org:51212", "[2001:db8:85a3::8a2e:370:7334]:51212"};
        app->nodeError = "Could not start tovud: it is not in the program folder.";
        std::string longLine = "sync: block 144 accepted from 127.0.0.1:51212";
        for (int i = 0; i < 4; ++i) longLine += " " + Hex64(static_cast<char>('a' + i));
        // Every fifth line is the long one, with four hashes of 64 digits, which is far wider than
        // the pane and makes it scroll sideways. The miner's log gets one in four.
        for (int i = 0; i < 40; ++i) app->nodeLog.Push(i % 5 ? "P2P: peer 127.0.0.1:51212 sent headers" : longLine);
        for (int i = 0; i < 30; ++i) app->minerLog.Push(i % 4 ? "hashrate 123.4 H/s, 8 threads" : longLine);
        // Puts the help lines into the console, where a case below searches for two of them.
        app->RunConsole("help");
        app->consoleLines.push_back("{");
        // 294 characters with its key and quotes, just below the 300 at which AppendConsoleReply
        // cuts a line.
        app->consoleLines.push_back("  \"result\": \"" + std::string(280, '0') + "\"");
        app->consoleLines.push_back("}");
        app->agentMessage = "tovu-wallet-agent stopped: the wallet file is not where gui.conf says it is.";
        app->includeMined = true;
    }

    // Draws the window at `size` on `page` until its layout has settled, then once more recording its items.
    void Draw(ImVec2 size, int page) {
        // Dear ImGui sizes windows, columns and scroll ranges from the contents of the frame
        // before, so the first frames after a change of page or size are not final. The list is
        // emptied for the recorded frame, so pointers from Find and FindStarting are good only
        // until the next Draw.
        ImGui::GetIO().DisplaySize = size;
        app->page = page;
        for (int i = 0; i < 4; ++i) Frame(nullptr);
        items.clear();
        Frame(&items);
    }
    void Frame(std::vector<Item>* record) {
        ImGui::GetIO().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        // Set again in every frame, so the pages show the fixture's values whatever the App did to
        // its copies in between.
        app->status = status;
        app->aiStatus = agent;
        g_items = record;
        app->DrawWindow();
        g_items = nullptr;
        // Ends the frame and builds the draw data that GlyphsOffPixel reads.
        ImGui::Render();
    }
    // Matches the whole joined text of an item and gives the first in drawing order. Null can also
    // mean that the item is scrolled out of view, since it then has no text.
    const Item* Find(const std::string& text) const {
        for (const Item& i : items)
            if (i.text == text) return &i;
        return nullptr;
    }
    // For text that may be cut with an ellipsis or goes on with values the test does not spell
    // out.
    const Item* FindStarting(const std::string& text) const {
        for (const Item& i : items)
            if (i.text.rfind(text, 0) == 0) return &i;
        return nullptr;
    }

    // Moves the mouse onto `item` and draws until its tooltip shows; the tooltip's text, or "".
    std::string HoverText(const Item& item) {
        // The item usually lies in the list that Draw is about to empty, so its position is taken
        // first and it must not be used afterwards. The mouse stays where it is put; the loop over
        // the cases moves it away again.
        ImGui::GetIO().MousePos = item.rect.GetCenter();
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        Draw(size, app->page);
        for (const Item& i : items)
            if (i.window->Flags & ImGuiWindowFlags_Tooltip) return i.text;
        return "";
    }
    // Scrolls the page and every pane in it to their ends and draws again: items out of view draw no text.
    void Reveal() {
        for (ImGuiWindow* w : PageWindows()) {
            // Every page window goes to its right end, but only the content window goes to its
            // bottom. A new scroll position takes effect when the window is next begun, hence the
            // Draw that follows.
            ImGui::SetScrollX(w, w->ScrollMax.x);
            if (IsContent(w)) ImGui::SetScrollY(w, w->ScrollMax.y);
        }
        Draw(ImGui::GetIO().DisplaySize, app->page);
    }
    // Looks at the sides only and is false for null, so a case can pass the result of Find
    // straight in.
    static bool Whole(const Item* i) {
        return i && i->rect.Min.x >= i->bound.Min.x - kSlack && i->rect.Max.x <= i->bound.Max.x + kSlack;
    }
    // Finds a window by its short name; null when the current page has no such window, which the
    // cases test before using it.
    static ImGuiWindow* Window(const char* name) {
        for (ImGuiWindow* w : PageWindows())
            if (ShortName(w) == name) return w;
        return nullptr;
    }

    std::array<ImFont*, 6> fonts{};
    test::TempDir dir;
    std::unique_ptr<App> app;
    NodeStatus status;
    AiPortStatus agent;
    std::vector<Item> items;
};

TEST_F(Layout, EveryPageAtBothSizesShowsEachItemWholeInsideItsCardAndApartFromTheOthers) {
    for (const ImVec2 size : kSizes) {
        for (int page = 0; page < kPageCount; ++page) {
            Draw(size, page);
            const std::vector<std::string> faults = LayoutFaults(items);
            std::string all;
            // All faults of a page go into one message, and EXPECT lets the loop carry on, so one
            // run lists the faults of every page and size.
            for (const std::string& f : faults) all += "\n  " + f;
            EXPECT_TRUE(faults.empty()) << kPageNames[page] << " at " << size.x << "x" << size.y << ":" << all;
            EXPECT_EQ(GlyphsOffPixel(), 0u) << kPageNames[page] << " at " << size.x << "x" << size.y;
        }
    }
}

// The review card's other two states: the kept unanswered payment, and the question a new review meets.
TEST_F(Layout, TheKeptPaymentAndThePayAgainQuestionStayWholeAtBothSizes) {
    Hash256 txid;
    txid.fill(0xe7);
    app->keptPayment = KeptPayment{app->review, txid, 140};
    // The card would otherwise go on showing the review that FillPages put there.
    app->reviewReady = false;
    for (int state = 0; state < 2; ++state) {
        if (state == 1) {
            // The kept payment is still set in this state, so the test also expects the question
            // to be shown in its place. The second payment has no recipient text, which covers
            // that form of the row.
            app->payAgain.push_back({txid, app->review.amount, app->review.recipientText});
            txid.fill(0x5c);
            app->payAgain.push_back({txid, 12'345'67890000, ""});
        }
        for (const ImVec2 size : kSizes) {
            Draw(size, 1);
            const std::vector<std::string> faults = LayoutFaults(items);
            std::string all;
            for (const std::string& f : faults) all += "\n  " + f;
            EXPECT_TRUE(faults.empty()) << "state " << state << " at " << size.x << "x" << size.y << ":" << all;
            // The faults are judged on the unscrolled page first. The sentence may lie below the
            // visible part, where it would have no text to find.
            Reveal();
            EXPECT_NE(FindStarting(state == 0 ? "This payment may have been sent" : "Payments of this wallet"), nullptr)
                << "state " << state << " at " << size.x << "x" << size.y;
        }
    }
}

// The faults seen on the real program at its smallest window, one row each, at both sizes.
TEST_F(Layout, TheFaultsSeenAtTheSmallestWindowAreGone) {
    // The UTF-8 bytes of the single ellipsis character, by which the genesis hash case tells a cut
    // hash from a whole one.
    const std::string ellipsis = "\xe2\x80\xa6";
    // Unlike the 51212 in the fixture's addresses, so the UPnP label can only be right if it takes
    // the port from the App.
    app->p2pPort = 40123;
    struct Case {
        const char* name;
        int page;
        std::function<bool(Layout&)> holds;
    };
    const Case cases[] = {
        {"History: the Status column shows immature 3/100 whole", 3,
         [](Layout& t) { return Whole(t.Find("immature 3/100")); }},
        {"History: the Cargo header reads Cargo", 3,
         [](Layout& t) {
             const Item* h = t.Find("Cargo");
             return h && h->header && !h->elided;
         }},
        {"History: a transaction id is whole in a table that scrolls to it", 3,
         [](Layout& t) {
             // A selectable's rectangle reaches half an item spacing into the cell's padding.
             const Item* txid = t.FindStarting("90000000000000000000...");
             if (!txid || txid->rect.Max.x > txid->bound.Max.x + ImGui::GetStyle().ItemSpacing.x) return false;
             const ImGuiWindow* table = txid->window;
             // Either the id ends within the visible part of the table, or the table has a
             // horizontal scrollbar and some distance left to scroll.
             return txid->rect.Max.x <= table->InnerClipRect.Max.x ||
                    (table->ScrollMax.x > 0 && table->Flags & ImGuiWindowFlags_HorizontalScrollbar);
         }},
        {"History: a transaction id shows whole on hover", 3,
         [](Layout& t) {
             const Item* txid = t.FindStarting("90000000000000000000...");
             // The middle of the id has to be in view, since that is where HoverText puts the
             // mouse.
             return txid && txid->rect.GetCenter().x < txid->window->InnerClipRect.Max.x &&
                    t.HoverText(*txid) == BytesToHex(t.status.history[0].txid);
         }},
        {"Overview: mined coins unlock after 100 blocks is whole", 0,
         [](Layout& t) { return Whole(t.Find("mined coins unlock after 100 blocks")); }},
        {"Overview: Sent + cargo is not overprinted by #143", 0,
         [](Layout& t) {
             const Item* type = t.Find("Sent + cargo");
             const Item* height = t.Find("#143");
             return type && height && !Overlap(type->rect, height->rect);
         }},
        {"Overview: the tip hash is whole or elided, and whole on hover", 0,
         [&](Layout& t) {
             const Item* tip = t.FindStarting("0000a3f2");
             return Whole(tip) && t.HoverText(*tip) == t.status.tipHash;
         }},
        {"Send: Spendable stays inside the form card", 1,
         [](Layout& t) { return Whole(t.FindStarting("Spendable: ")); }},
        {"Send: the review's wrapped recipient rows start on whole pixels", 1,
         [](Layout& t) { return t.Find(t.agent.walletAddress) && GlyphsOffPixel() == 0; }},
        {"Receive: the Received table shows six rows and the cargo-key card does not scroll", 2,
         [](Layout&) {
             const ImGuiWindow* table = Window("receivedtable");
             const ImGuiWindow* key = Window("cargokey");
             // A row is one line of text with the cell padding above and below it. Seven of them
             // are needed for six entries, as the header takes one.
             const float row = ImGui::GetTextLineHeight() + 2 * ImGui::GetStyle().CellPadding.y;
             return table && key && table->InnerClipRect.GetHeight() >= 7 * row - kSlack && key->ScrollMax.y == 0;
         }},
        {"Cargo: the notice card and the unload sentence are whole", 4,
         [](Layout& t) {
             const ImGuiWindow* notice = Window("cargoabout");
             return notice && notice->ScrollMax.y == 0 &&
                    Whole(t.Find("Decrypt every cargo sent to this wallet and save it to a folder."));
         }},
        {"Mining: the Normal button is whole", 5, [](Layout& t) { return Whole(t.Find("Normal")); }},
        {"Network: the save-to-tovu.conf checkbox is whole", 6,
         [](Layout& t) { return Whole(t.Find("Also save to tovu.conf so it is used after a restart")); }},
        {"Network: the genesis hash is whole, or elided and whole on hover", 6,
         [&](Layout& t) {
             const Item* genesis = t.FindStarting("785263b6");
             if (!Whole(genesis)) return false;
             const bool elided = genesis->text.find(ellipsis) != std::string::npos;
             // The text is examined before HoverText is called, because that draws again and the
             // pointer is no longer good afterwards.
             if (!elided) return genesis->text == t.status.genesisHash;
             return t.HoverText(*genesis) == t.status.genesisHash;
         }},
        {"Network: the UPnP checkbox names the node's P2P port", 6,
         [](Layout& t) { return Whole(t.Find("Ask my router to open port 40123 (UPnP)")); }},
        {"Console: a long JSON line can be scrolled to its end", 7,
         [](Layout& t) {
             const ImGuiWindow* pane = Window("##cout");
             const Item* line = t.FindStarting("  \"result\": \"000");
             // The right edge may lie beyond the pane by as much as can still be scrolled. With
             // the pane ending at 900, a range of 1200 and 200 already scrolled, anything up to
             // 1900 can be reached.
             return pane && line && (pane->Flags & ImGuiWindowFlags_HorizontalScrollbar) &&
                    line->rect.Max.x <= pane->InnerRect.Max.x + pane->ScrollMax.x - pane->Scroll.x + kSlack;
         }},
        {"Console: help describes listwalletunspent and scanwallettransactions", 7,
         [](Layout& t) { return t.Find(ConsoleHelpLines()[7]) && t.Find(ConsoleHelpLines()[9]); }},
        {"AI port: Apply & poll is whole and its card does not scroll", 8,
         [](Layout& t) {
             const ImGuiWindow* config = Window("aiconfig");
             const ImGuiWindow* policy = Window("aipolicy");
             return Whole(t.Find("Apply & poll")) && config && policy && config->ScrollMax.y == 0 &&
                    policy->ScrollMax.y == 0;
         }},
        {"AI port: Per-tx limit and Max fee say Not capped without a cap", 8,
         [](Layout& t) {
             // Counts exact matches, so the longer "Not capped (per-tx limit enforced)" is not
             // among the two and is looked for separately.
             int notCapped = 0;
             for (const Item& i : t.items) notCapped += i.text == "Not capped";
             return notCapped == 2 && t.Find("Not capped (per-tx limit enforced)");
         }},
    };
    for (const ImVec2 size : kSizes) {
        for (const Case& c : cases) {
            // Dear ImGui takes this position as no mouse at all, so a tooltip from the case before
            // does not stay on the page.
            ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
            Draw(size, c.page);
            // A case may fail only because its item is out of view. It then gets a second try on
            // the scrolled page, and only that result is reported, so each check has to bear being
            // run twice.
            if (c.holds(*this)) continue;
            Reveal();
            EXPECT_TRUE(c.holds(*this)) << c.name << " at " << size.x << "x" << size.y;
        }
    }
}

}  // namespace
}  // namespace tovu::gui
