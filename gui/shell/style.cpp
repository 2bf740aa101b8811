/*
 * Sets the look of the wallet's windows in Dear ImGui and draws its widgets: buttons, cards,
 * pills, fitted text and text fields with an edit menu. ApplyStyle fills the global ImGui style
 * and keeps the scale, which the drawing code then applies to its own pixel constants, so it has
 * to run before the widgets for them to match. Each input wrapper draws the ImGui field, hands it
 * at once to the menu code, which may change the caller's buffer, and merges both results. One
 * record of the last selection is shared by the fields. The widgets work on the current window and
 * often on the item just drawn, so the order of calls matters.
 */
#include "gui/shell/style.h"

#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "core/secure_bytes.h"
#include "gui/shell/text_edit.h"

namespace tovu::gui {
namespace {

// Written by ApplyStyle alone. ImGui scales only the sizes held in its style, so pixel constants
// in the drawing code have to be multiplied by this themselves.
float g_uiScale = 1.0f;

ImVec4 Rgba(float r, float g, float b, float a) { return ImVec4(r, g, b, a); }

// One remembered selection and one pending select-all request, shared by every field: the menu of a field
// opens after the field has lost its focus, so its selection has to be kept from the frames before.
struct EditMemory {
    // The field the two offsets below belong to; for another field they mean nothing and are not
    // used. 0 stands for none.
    ImGuiID selectionOwner = 0;
    // Start and end are byte offsets into the UTF-8 buffer, not character indexes. Equal values
    // mean a caret with nothing selected.
    size_t selectionStart = 0;
    size_t selectionEnd = 0;
    // Stays set across frames until the field is active and has an edit state to select in; 0 when
    // nothing is pending.
    ImGuiID selectAllRequest = 0;
};
EditMemory g_edit;

// ImGui's edit state counts wide characters while the caller's buffer is UTF-8, so the bytes
// before the index are counted. In "éa" index 1 gives 2 and index 2 gives 3. An index outside the
// text is pulled to its nearer end.
size_t Utf8Offset(const ImGuiInputTextState& state, int wideIndex) {
    if (wideIndex <= 0) return 0;
    if (wideIndex > state.CurLenW) wideIndex = state.CurLenW;
    return static_cast<size_t>(ImTextCountUtf8BytesFromStr(state.TextW.Data, state.TextW.Data + wideIndex));
}

// Stores at most bufferSize - 1 bytes and always ends them with a zero: 10 bytes into a buffer of
// 8 keep 7. A buffer of size 0 has no room even for the zero and is left alone.
void StoreText(char* buffer, size_t bufferSize, const std::string& text) {
    if (bufferSize == 0) return;
    const size_t n = text.size() < bufferSize ? text.size() : bufferSize - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The active field keeps its own copy of the text; dropping the focus makes it read the buffer again.
void ReloadIfActive(ImGuiID id) {
    if (ImGui::GetActiveID() == id) ImGui::ClearActiveID();
}

}  // namespace

// Sizes before UI scaling, by font index 0 to 5; an index outside that range gets the first size.
float FontBaseSize(int font) {
    static constexpr float kSizes[] = {16.0f, 17.0f, 25.0f, 34.0f, 14.5f, 12.5f};
    return font >= 0 && font < 6 ? kSizes[font] : kSizes[0];
}

float UiScale() { return g_uiScale; }

// May be called again with another scale, because it rebuilds the whole style from defaults each
// time.
void ApplyStyle(float scale) {
    using namespace palette;
    g_uiScale = scale;
    ImGuiStyle& style = ImGui::GetStyle();
    // The reset keeps scales from piling up: ScaleAllSizes multiplies what it finds, so a
    // scrollbar of 12 at 1.5 becomes 18, and without the reset a second call would make it 27. It
    // also puts back ImGui's default colours, which remain for entries not set below.
    style = ImGuiStyle();
    style.WindowPadding = ImVec2(18, 16);
    style.WindowRounding = 10;
    style.WindowBorderSize = 1;
    style.ChildRounding = 10;
    style.ChildBorderSize = 1;
    style.PopupRounding = 9;
    style.PopupBorderSize = 1;
    style.FramePadding = ImVec2(12, 8);
    style.FrameRounding = 7;
    style.FrameBorderSize = 1;
    style.ItemSpacing = ImVec2(10, 9);
    style.ItemInnerSpacing = ImVec2(8, 6);
    style.CellPadding = ImVec2(8, 6);
    style.ScrollbarSize = 12;
    style.ScrollbarRounding = 8;
    style.GrabMinSize = 14;
    style.GrabRounding = 6;
    style.TabRounding = 7;
    style.SelectableTextAlign = ImVec2(0, 0.5f);
    // Has to follow the unscaled sizes above; a size assigned after this line would stay unscaled.
    style.ScaleAllSizes(scale);

    ImVec4* c = style.Colors;
    const ImVec4 clear = Rgba(0, 0, 0, 0);
    const ImVec4 titleFill = Rgba(0.078f, 0.075f, 0.071f, 1);
    const ImVec4 warmSelected = Rgba(0.165f, 0.141f, 0.094f, 1);
    c[ImGuiCol_Text] = TextMain;
    c[ImGuiCol_TextDisabled] = TextFaint;
    c[ImGuiCol_WindowBg] = Rgba(0.063f, 0.063f, 0.059f, 1);
    c[ImGuiCol_ChildBg] = Rgba(0.106f, 0.102f, 0.094f, 1);
    c[ImGuiCol_PopupBg] = Rgba(0.098f, 0.094f, 0.090f, 1);
    c[ImGuiCol_Border] = LineColor;
    c[ImGuiCol_BorderShadow] = clear;
    c[ImGuiCol_FrameBg] = Rgba(0.071f, 0.067f, 0.059f, 1);
    c[ImGuiCol_FrameBgHovered] = Rgba(0.098f, 0.090f, 0.078f, 1);
    c[ImGuiCol_FrameBgActive] = Rgba(0.118f, 0.106f, 0.086f, 1);
    for (ImGuiCol i : {ImGuiCol_TitleBg, ImGuiCol_TitleBgCollapsed, ImGuiCol_MenuBarBg, ImGuiCol_TableHeaderBg})
        c[i] = titleFill;
    c[ImGuiCol_TitleBgActive] = warmSelected;
    // Plain table rows are transparent and the alternate ones get a faint white further down, so
    // striping works over whatever fill lies behind the table.
    for (ImGuiCol i : {ImGuiCol_ScrollbarBg, ImGuiCol_ResizeGrip, ImGuiCol_TableRowBg}) c[i] = clear;
    c[ImGuiCol_ScrollbarGrab] = Rgba(0.235f, 0.216f, 0.188f, 1);
    c[ImGuiCol_ScrollbarGrabHovered] = Rgba(0.420f, 0.341f, 0.184f, 1);
    for (ImGuiCol i : {ImGuiCol_ScrollbarGrabActive, ImGuiCol_SliderGrab, ImGuiCol_SeparatorHovered,
                       ImGuiCol_ResizeGripHovered, ImGuiCol_PlotLines, ImGuiCol_PlotHistogram, ImGuiCol_NavHighlight})
        c[i] = Accent;
    for (ImGuiCol i :
         {ImGuiCol_CheckMark, ImGuiCol_SliderGrabActive, ImGuiCol_SeparatorActive, ImGuiCol_ResizeGripActive})
        c[i] = AccentBright;
    c[ImGuiCol_Button] = Rgba(0.129f, 0.122f, 0.110f, 1);
    c[ImGuiCol_ButtonHovered] = Rgba(0.161f, 0.145f, 0.122f, 1);
    for (ImGuiCol i : {ImGuiCol_ButtonActive, ImGuiCol_Header, ImGuiCol_TabHovered}) c[i] = warmSelected;
    c[ImGuiCol_HeaderHovered] = Rgba(0.180f, 0.157f, 0.110f, 1);
    c[ImGuiCol_HeaderActive] = Rgba(0.240f, 0.200f, 0.120f, 1);
    c[ImGuiCol_Separator] = Rgba(0.216f, 0.200f, 0.176f, 1);
    c[ImGuiCol_TableBorderStrong] = Rgba(0.216f, 0.200f, 0.176f, 1);
    c[ImGuiCol_Tab] = Rgba(0.106f, 0.102f, 0.094f, 1);
    c[ImGuiCol_TableBorderLight] = Rgba(0.161f, 0.149f, 0.133f, 1);
    c[ImGuiCol_TableRowBgAlt] = Rgba(1, 1, 1, 0.015f);
    c[ImGuiCol_TextSelectedBg] = Rgba(0.420f, 0.341f, 0.184f, 0.6f);
    c[ImGuiCol_ModalWindowDimBg] = Rgba(0, 0, 0, 0.62f);
}

// Uses the same 20 units of side padding as DrawPill, so a caller can reserve a pill's width
// before drawing it. The two have to change together. Text 60 wide at scale 1.5 gives 90.
float TextWidthPadded(const char* text) { return ImGui::CalcTextSize(text).x + 20.0f * g_uiScale; }

void DrawPill(const char* text, const ImVec4& textColor, const ImVec4& fill) {
    const float s = g_uiScale;
    const ImVec2 textSize = ImGui::CalcTextSize(text);
    // Slightly lower than a framed widget, so a pill sits within a row of buttons. Half this
    // height as rounding makes the ends full half circles.
    const ImVec2 size(textSize.x + 20.0f * s, ImGui::GetFrameHeight() - 4.0f * s);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 q(p.x + size.x, p.y + size.y);
    const float rounding = size.y * 0.5f;
    // The outline lies 35% of the way from the fill to the text colour, channel by channel: fill
    // 0.1 and text 0.9 give 0.38.
    const ImVec4 outline(fill.x + (textColor.x - fill.x) * 0.35f, fill.y + (textColor.y - fill.y) * 0.35f,
                         fill.z + (textColor.z - fill.z) * 0.35f, fill.w + (textColor.w - fill.w) * 0.35f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p, q, ImGui::GetColorU32(fill), rounding);
    dl->AddRect(p, q, ImGui::GetColorU32(outline), rounding, 0, 1.0f);
    dl->AddText(ImVec2(p.x + (size.x - textSize.x) * 0.5f, p.y + (size.y - textSize.y) * 0.5f),
                ImGui::GetColorU32(textColor), text);
    // Draw list calls do not move the layout cursor. The dummy claims the pill's area, so the next
    // item does not land on top of it and SameLine has an item to follow.
    ImGui::Dummy(size);
}

// Returns true in the frame the entry is clicked. The label doubles as the ImGui id, so entries
// within one parent need different labels. A height of 0 or less means the default of 38 scaled
// units; another height is taken as pixels already scaled.
bool SidebarItem(const char* label, bool selected, float height) {
    const float s = g_uiScale;
    ImGui::PushID(label);
    // A window still fitting itself has no width yet; an invisible button must not be empty.
    const float width = ImGui::GetContentRegionAvail().x > 1.0f ? ImGui::GetContentRegionAvail().x : 1.0f;
    if (height <= 0) height = 38.0f * s;
    const bool pressed = ImGui::InvisibleButton("nav", ImVec2(width, height));
    ImGui::PopID();
    // The hover test and the rectangle refer to the last item, so they have to be read before
    // anything else is submitted. Drawing straight to the draw list adds no item.
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 p = ImGui::GetItemRectMin();
    const ImVec2 q = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec4 text = palette::TextMuted;
    if (selected) {
        dl->AddRectFilled(p, q, ImGui::GetColorU32(palette::SelectedFill), 7.0f * s);
        // A marker 22 high, centred (8 from the top of a full-height entry).
        const float inset = (height - 22.0f * s) * 0.5f;
        dl->AddRectFilled(ImVec2(p.x, p.y + inset), ImVec2(p.x + 3.0f * s, q.y - inset),
                          ImGui::GetColorU32(palette::Accent), 2.0f * s);
        text = palette::AccentBright;
    } else if (hovered) {
        dl->AddRectFilled(p, q, ImGui::GetColorU32(ImVec4(1, 1, 1, 0.03f)), 7.0f * s);
        text = palette::TextMain;
    }
    const float textHeight = ImGui::GetTextLineHeight();
    // The indent of 16 keeps the label clear of the 3 wide marker, and it is the same for every
    // state, so text does not shift when an entry is selected.
    dl->AddText(ImVec2(p.x + 16.0f * s, p.y + (q.y - p.y - textHeight) * 0.5f), ImGui::GetColorU32(text), label);
    return pressed;
}

namespace {
// Pushes five colours around one button and pops the same number. A colour added here needs the
// count in PopStyleColor raised too, or it leaks into the widgets that follow.
bool ColouredButton(const char* label, const ImVec2& size, const ImVec4& button, const ImVec4& hovered,
                    const ImVec4& active, const ImVec4& text, const ImVec4& border) {
    ImGui::PushStyleColor(ImGuiCol_Button, button);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, active);
    ImGui::PushStyleColor(ImGuiCol_Text, text);
    ImGui::PushStyleColor(ImGuiCol_Border, border);
    const bool pressed = ImGui::Button(label, size);
    ImGui::PopStyleColor(5);
    return pressed;
}
}  // namespace

bool PrimaryButton(const char* label, const ImVec2& size) {
    using namespace palette;
    return ColouredButton(label, size, Accent, AccentBright, ImVec4(0.706f, 0.553f, 0.247f, 1), AccentInk,
                          AccentBright);
}

bool DangerButton(const char* label, const ImVec2& size) {
    using namespace palette;
    return ColouredButton(label, size, DangerFill, ImVec4(0.26f, 0.14f, 0.14f, 1), ImVec4(0.33f, 0.17f, 0.17f, 1),
                          Negative, ImVec4(0.388f, 0.208f, 0.208f, 1));
}

// Only colours differ between the two states, so a button keeps its size when the selection moves.
// The selected one has the same fill when hovered and reacts visibly only while pressed.
bool ChoiceButton(const char* label, bool selected, const ImVec2& size) {
    if (!selected) return ImGui::Button(label, size);
    const ImGuiStyle& style = ImGui::GetStyle();
    return ColouredButton(label, size, palette::SelectedFill, palette::SelectedFill,
                          style.Colors[ImGuiCol_ButtonActive], palette::AccentBright,
                          ImVec4(0.725f, 0.584f, 0.310f, 1));
}

// The radius is in final pixels and is not scaled here; only the line thickness is. It has to be
// above 0, since ImGui does not accept an empty invisible button.
bool AddButton(const char* id, float radius) {
    const bool pressed = ImGui::InvisibleButton(id, ImVec2(2 * radius, 2 * radius));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 p = ImGui::GetItemRectMin();
    const ImVec2 centre(p.x + radius, p.y + radius);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddCircleFilled(centre, radius, ImGui::GetColorU32(hovered ? palette::AccentBright : palette::Accent), 40);
    // Each arm of the plus reaches 45% of the radius from the centre: radius 20 gives arms of 9,
    // so strokes 18 long.
    const float half = 0.45f * radius;
    const float thickness = 2.6f * g_uiScale;
    const ImU32 ink = ImGui::GetColorU32(palette::AccentInk);
    dl->AddLine(ImVec2(centre.x - half, centre.y), ImVec2(centre.x + half, centre.y), ink, thickness);
    dl->AddLine(ImVec2(centre.x, centre.y - half), ImVec2(centre.x, centre.y + half), ink, thickness);
    if (hovered) ImGui::SetTooltip("Add files to cargo");
    return pressed;
}

// Leaves two colours and one style variable pushed until EndCard, so children and framed widgets
// inside the card inherit them. EndCard has to be called even when this returns false, which only
// says that the card's contents are not visible.
bool BeginCard(const char* id, const ImVec2& size, const ImVec4& fill) {
    const float s = g_uiScale;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, fill);
    // Highlighted cards are told apart by their fill's red component, which only that fill has.
    ImGui::PushStyleColor(ImGuiCol_Border, fill.x == palette::HighlightCardFill.x ? ImVec4(0.333f, 0.278f, 0.176f, 1)
                                                                                  : palette::LineColor);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18.0f * s, 16.0f * s));
    return ImGui::BeginChild(id, size, true, ImGuiWindowFlags_AlwaysUseWindowPadding);
}

// The counterpart of BeginCard: the pop counts have to equal its pushes, and the child is closed
// first so that the outer style is restored in the parent window.
void EndCard() {
    ImGui::EndChild();
    ImGui::PopStyleVar(1);
    ImGui::PopStyleColor(2);
}

// The fraction is clamped to 0 to 1. A negative width takes the rest of the line; the height is
// used as given.
void ProgressBar(float fraction, const ImVec2& size, const ImVec4& fill) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float width = size.x < 0 ? ImGui::GetContentRegionAvail().x : size.x;
    const float height = size.y;
    const float rounding = height * 0.5f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p, ImVec2(p.x + width, p.y + height), ImGui::GetColorU32(palette::InsetFill), rounding);
    if (!(fraction > 0.0f)) fraction = 0.0f;  // also a NaN
    if (fraction > 1.0f) fraction = 1.0f;
    if (fraction > 0.0f) {
        float w = fraction * width;
        // A fill narrower than the bar's height could not keep its round ends, so it is widened.
        // In a bar of 200 by 8, a fraction of 0.01 would be 2 wide and is drawn 8 wide. At exactly
        // 0 no fill is drawn.
        if (w < height) w = height;
        dl->AddRectFilled(p, ImVec2(p.x + w, p.y + height), ImGui::GetColorU32(fill), rounding);
    }
    ImGui::Dummy(ImVec2(width, height));
}

void DrawSectionTitle(ImFont* sectionFont, const char* text) {
    if (sectionFont) ImGui::PushFont(sectionFont);
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    ImGui::TextColored(palette::Accent, "%s", text);
    if (sectionFont) ImGui::PopFont();
}

void DrawPageHeader(ImFont* titleFont, const char* title, const char* subtitle) {
    if (titleFont) ImGui::PushFont(titleFont);
    ImGui::TextColored(palette::TextBright, "%s", title);
    if (titleFont) ImGui::PopFont();
    ImGui::TextColored(palette::TextMuted, "%s", subtitle);
    ImGui::Dummy(ImVec2(0, 6.0f * g_uiScale));
}

// Finds the height from what the card's window laid out when it was last drawn, so a change in
// content shows one frame later. It has to be called in the same parent window and id scope as the
// BeginCard with this id, or the name built here matches no window. Until the card has been drawn
// once the minimum is returned.
float CardHeight(const char* id, float minHeight) {
    ImGuiWindow* parent = ImGui::GetCurrentWindow();
    // The name BeginChild gives the card's window.
    char name[512];
    ImFormatString(name, sizeof name, "%s/%s_%08X", parent->Name, id, ImGui::GetID(id));
    const ImGuiWindow* card = ImGui::FindWindowByName(name);
    if (card == nullptr) return minHeight;
    // Content height plus padding above and below, rounded up to whole pixels: content of 143.5
    // with padding 16 needs 175.5 and gives 176.
    const float needed = card->DC.CursorMaxPos.y - card->DC.CursorStartPos.y + 2.0f * card->WindowPadding.y;
    return needed > minHeight ? std::ceil(needed) : minHeight;
}

// Call it between two items, with the width of the one to come. When that item does not fit,
// nothing is done and ImGui's normal line break applies. A negative spacing takes the style's.
void SameLineOrWrap(float width, float spacing) {
    const float gap = spacing < 0 ? ImGui::GetStyle().ItemSpacing.x : spacing;
    // The content region is relative to the window while item rectangles are in screen
    // coordinates, hence the window position. With the last item ending at 300, a gap of 10 and a
    // width of 80, a right edge of 390 still fits and 389 wraps.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetItemRectMax().x + gap + width <= right) ImGui::SameLine(0, gap);
}

// Repeats the sum ImGui uses for a button sized by its label, so layout can be decided before the
// button exists.
float ButtonWidth(const char* label) { return ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x; }

// The box is a square as high as a frame, followed by the inner spacing and the label.
float CheckboxWidth(const char* label) {
    return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(label).x;
}

// Gives one width for a row of equal buttons: the preferred one if the row fits, else an even
// share, else 0 when the widest label would not fit that share. For 3 buttons with gaps of 10 in
// 320, a preferred 120 needs 380, so the share is 100; a label needing 110 makes it 0. ImGui reads
// a button width of 0 as fitting the label.
float ChoiceButtonWidth(const char* const* labels, int count, float preferred) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float gaps = style.ItemSpacing.x * static_cast<float>(count - 1);
    float widest = 0;
    for (int i = 0; i < count; ++i) widest = ImMax(widest, ButtonWidth(labels[i]));
    if (preferred * static_cast<float>(count) + gaps <= avail) return preferred;
    const float even = (avail - gaps) / static_cast<float>(count);
    return even >= widest ? even : 0.0f;
}

namespace {
// The head and tail of `text` around an ellipsis, as many characters as fit `width` (one of each at least).
std::string ElideMiddle(const std::string& text, float width) {
    static const char kEllipsis[] = "\xe2\x80\xa6";
    // Starting at 2 keeps a character on both sides and keeps the unsigned hi from wrapping below
    // zero, since keep - 1 is at least 1.
    size_t lo = 2, hi = text.size();
    std::string best = text.substr(0, 1) + kEllipsis + text.substr(text.size() - 1);
    while (lo <= hi) {
        const size_t keep = (lo + hi) / 2;
        // An odd count gives the extra character to the head: keeping 5 takes 3 from the front and
        // 2 from the back.
        const size_t head = (keep + 1) / 2;
        std::string candidate = text.substr(0, head) + kEllipsis + text.substr(text.size() - (keep - head));
        if (ImGui::CalcTextSize(candidate.c_str()).x <= width) {
            best = std::move(candidate);
            lo = keep + 1;
        } else {
            hi = keep - 1;
        }
    }
    return best;
}
}  // namespace

// Draws `shown`, shortened in the middle if needed, while the tooltip and the Copy entry work on
// `whole`. The caller can thus pass an abbreviated form and still let the user get the full value.
// A width of 0 or less means the rest of the line.
void ElidedText(const std::string& shown, const std::string& whole, const ImVec4& colour, const char* menuId,
                float width) {
    if (width <= 0) width = ImGui::GetContentRegionAvail().x;
    // Below 3 characters there is nothing to leave out, so such text is drawn whole even when it
    // is too wide.
    const bool fits = ImGui::CalcTextSize(shown.c_str()).x <= width || shown.size() < 3;
    ImGui::TextColored(colour, "%s", fits ? shown.c_str() : ElideMiddle(shown, width).c_str());
    // The tooltip appears only when the line on screen differs from the whole text.
    if (shown != whole || !fits) {
        if (ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            ImGui::PushTextWrapPos(ImGui::GetMainViewport()->WorkSize.x * 0.6f);
            ImGui::TextUnformatted(whole.c_str());
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
        }
    }
    ReadOnlyTextMenu(whole.c_str(), menuId);
}

// Tries the fonts in the order given and takes the first in which the text fits on one line, so
// callers list the largest first. With 300 available and widths of 420, 310 and 210, the third is
// taken.
void FittedText(std::initializer_list<ImFont*> fonts, const ImVec4& colour, const char* text) {
    const float avail = ImGui::GetContentRegionAvail().x;
    ImFont* chosen = nullptr;
    for (ImFont* font : fonts) {
        // Assigned before the test, so if no font fits the last one stays chosen and the text
        // wraps. A null entry never counts as fitting; as the last entry it means the current
        // font.
        chosen = font;
        if (font && font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text).x <= avail) break;
    }
    if (chosen) ImGui::PushFont(chosen);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
    if (chosen) ImGui::PopFont();
}

// Falls back to a bare box with the label as wrapped text beside it when the usual checkbox would
// be too wide.
bool WrappedCheckbox(const char* label, bool* value) {
    const ImGuiStyle& style = ImGui::GetStyle();
    if (CheckboxWidth(label) <= ImGui::GetContentRegionAvail().x) return ImGui::Checkbox(label, value);
    // The box carries a fixed hidden label in this form, so the real label has to provide the id
    // that tells several checkboxes apart.
    ImGui::PushID(label);
    bool changed = ImGui::Checkbox("##box", value);
    ImGui::PopID();
    ImGui::SameLine(0, style.ItemInnerSpacing.x);
    ImGui::TextWrapped("%s", label);
    // Plain text does not toggle anything by itself; this makes a click on the label act like one
    // on the box.
    if (ImGui::IsItemClicked()) {
        *value = !*value;
        changed = true;
    }
    return changed;
}

void WrappedText(const ImVec4& colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// Has to follow the text it serves, as the menu opens on a right click on the last item. Plain
// text has no item id, so the popup needs a name. Entries that cannot apply stay visible but
// disabled, which keeps the layout of the edit menu.
void ReadOnlyTextMenu(const char* text, const char* popupId) {
    if (ImGui::BeginPopupContextItem(popupId)) {
        ImGui::MenuItem("Paste", "Ctrl+V", false, false);
        // Disabled for null or empty text, so the clipboard is never set from either.
        if (ImGui::MenuItem("Copy", "Ctrl+C", false, text && *text)) ImGui::SetClipboardText(text);
        ImGui::MenuItem("Cut", "Ctrl+X", false, false);
        ImGui::MenuItem("Select all", "Ctrl+A", false, false);
        ImGui::EndPopup();
    }
}

namespace {
bool EditMenuFor(ImGuiID id, bool namedMenu, char* buffer, size_t bufferSize, ImGuiInputTextFlags flags);
}  // namespace

// Has to be called directly after the field, since it takes the last item's id. An id of 0 cannot
// identify a popup, so the menu is then opened by name.
bool InputEditMenu(char* buffer, size_t bufferSize, ImGuiInputTextFlags flags) {
    const ImGuiID id = ImGui::GetItemID();
    return EditMenuFor(id, id == 0, buffer, bufferSize, flags);
}

namespace {
// Runs every frame after its field: it serves a pending select-all, records the selection while
// the field is active, and then draws the menu if it is open. Returns true only when Paste or Cut
// really changed the buffer.
bool EditMenuFor(ImGuiID id, bool namedMenu, char* buffer, size_t bufferSize, ImGuiInputTextFlags flags) {
    const bool active = ImGui::GetActiveID() == id;
    ImGuiInputTextState* state = active ? ImGui::GetInputTextState(id) : nullptr;

    if (g_edit.selectAllRequest == id) {
        if (state) {
            state->SelectAll();
            g_edit.selectAllRequest = 0;
        } else {
            // -1 means the item just submitted, the field itself. Focus arrives in a later frame,
            // so the request is kept until an edit state exists.
            ImGui::SetKeyboardFocusHere(-1);
        }
    }
    if (state) {
        g_edit.selectionOwner = id;
        if (state->HasSelection()) {
            g_edit.selectionStart = Utf8Offset(*state, state->GetSelectionStart());
            g_edit.selectionEnd = Utf8Offset(*state, state->GetSelectionEnd());
        } else {
            // Without a selection the caret is kept as an empty range, so a paste from the menu
            // goes in where the user was typing.
            g_edit.selectionStart = g_edit.selectionEnd = Utf8Offset(*state, state->GetCursorPos());
        }
    }

    // A multi-line field ends on its inner child window, which leaves no item id; its menu is named then.
    if (!ImGui::BeginPopupContextItem(namedMenu ? "##editmenu" : nullptr)) return false;
    bool edited = false;
    // The length is bounded by the buffer size, so a buffer with no terminating zero is not read
    // past its end.
    const std::string text(buffer, strnlen(buffer, bufferSize));
    // The buffer may have become shorter since the offsets were recorded, so they are clamped to
    // the present text. A selection remembered for another field is ignored.
    const TextSelection sel = g_edit.selectionOwner == id
                                  ? ClampSelection(g_edit.selectionStart, g_edit.selectionEnd, text.size())
                                  : TextSelection{};
    const bool readOnly = (flags & ImGuiInputTextFlags_ReadOnly) != 0;
    const bool password = (flags & ImGuiInputTextFlags_Password) != 0;
    const char* clip = ImGui::GetClipboardText();
    if (ImGui::MenuItem("Paste", "Ctrl+V", false, clip && *clip && !readOnly)) {
        const std::string insert = FilterPastedText(clip, (flags & ImGuiInputTextFlags_CharsDecimal) != 0,
                                                    (flags & ImGuiInputTextFlags_Multiline) != 0);
        const TextEdit e = PasteIntoSelection(text, sel, insert, bufferSize);
        edited = e.text != text;
        StoreText(buffer, bufferSize, e.text);
        // Remembers the new caret as this field's selection, so a second paste from the menu
        // continues after the first. The field is then made to let go of its old copy, which would
        // otherwise overwrite the buffer.
        g_edit.selectionOwner = id;
        g_edit.selectionStart = g_edit.selectionEnd = e.caret;
        ReloadIfActive(id);
    }
    if (ImGui::MenuItem("Copy", "Ctrl+C", false, !text.empty() && !password))
        ImGui::SetClipboardText(SelectedOrAll(text, sel).c_str());
    // Cut needs a writable field, while Copy above works on read-only ones too. Neither is offered
    // for a password field.
    if (ImGui::MenuItem("Cut", "Ctrl+X", false, !readOnly && !text.empty() && !password)) {
        ImGui::SetClipboardText(SelectedOrAll(text, sel).c_str());
        const TextEdit e = CutSelection(text, sel);
        edited = e.text != text;
        StoreText(buffer, bufferSize, e.text);
        g_edit.selectionOwner = id;
        g_edit.selectionStart = g_edit.selectionEnd = e.caret;
        ReloadIfActive(id);
    }
    if (ImGui::MenuItem("Select all", "Ctrl+A", false, !text.empty())) {
        // The remembered range is set at once, so Copy or Cut can use it without waiting for
        // focus. If ImGui still holds this field's edit state, the visible selection is made now
        // and the request withdrawn; otherwise it is served in a later frame.
        g_edit.selectAllRequest = id;
        g_edit.selectionOwner = id;
        g_edit.selectionStart = 0;
        g_edit.selectionEnd = text.size();
        if (ImGuiInputTextState* current = ImGui::GetInputTextState(id)) {
            current->SelectAll();
            g_edit.selectAllRequest = 0;
        }
    }
    ImGui::EndPopup();
    return edited;
}

// A field that reports Enter instead of edits keeps doing so: a paste must not run what Enter runs.
bool ReportEdit(bool menuEdited, bool fieldResult, ImGuiInputTextFlags flags) {
    // The pasted or cut text is already in the buffer by now; only the report of it is withheld.
    if ((flags & ImGuiInputTextFlags_EnterReturnsTrue) != 0) return fieldResult;
    return fieldResult || menuEdited;
}
}  // namespace

// Clears the copies of the text that ImGui keeps for the field, not the caller's buffer. It has to
// be called in the id scope in which the field was drawn, so that the label gives the same id.
// ImGui keeps a single edit state, so nothing happens once another field has taken it over.
void WipeFieldCopy(const char* label) {
    ImGuiInputTextState* state = ImGui::GetInputTextState(ImGui::GetID(label));
    if (state == nullptr) return;
    // A field still being edited would rebuild its copy from the wiped one; it has to let go first.
    if (ImGui::GetActiveID() == state->ID) ImGui::ClearActiveID();
    // The buffers are freed right after, so only a cleanse the compiler keeps reaches them.
    Cleanse(state->TextW.Data, sizeof(ImWchar) * static_cast<size_t>(state->TextW.Capacity));
    // The whole capacity is cleared rather than the current length, because an earlier, longer
    // text can leave characters beyond the present end.
    Cleanse(state->TextA.Data, static_cast<size_t>(state->TextA.Capacity));
    // The text as it was when editing began, which ImGui keeps so that Escape can restore it.
    Cleanse(state->InitialTextA.Data, static_cast<size_t>(state->InitialTextA.Capacity));
    // The undo record holds characters that were deleted or replaced, so it can contain text no
    // longer in the field.
    Cleanse(&state->Stb.undostate, sizeof state->Stb.undostate);
    // Frees the buffers, so it has to come after they are cleared. The lengths and the id are then
    // zeroed so that the state no longer describes a text or can be found under this field's id.
    state->ClearFreeMemory();
    state->CurLenW = state->CurLenA = 0;
    state->ID = 0;
}

// The menu call has to come straight after the field, with no item in between, because it acts on
// the last item.
bool InputTextWithMenu(const char* label, char* buffer, size_t bufferSize, ImGuiInputTextFlags flags,
                       ImGuiInputTextCallback callback, void* userData) {
    const bool changed = ImGui::InputText(label, buffer, bufferSize, flags, callback, userData);
    return ReportEdit(InputEditMenu(buffer, bufferSize, flags), changed, flags);
}

bool InputTextHintWithMenu(const char* label, const char* hint, char* buffer, size_t bufferSize,
                           ImGuiInputTextFlags flags, ImGuiInputTextCallback callback, void* userData) {
    const bool changed = ImGui::InputTextWithHint(label, hint, buffer, bufferSize, flags, callback, userData);
    return ReportEdit(InputEditMenu(buffer, bufferSize, flags), changed, flags);
}

bool InputTextMultilineWithMenu(const char* label, char* buffer, size_t bufferSize, const ImVec2& size,
                                ImGuiInputTextFlags flags, ImGuiInputTextCallback callback, void* userData) {
    // The field's id, taken as Dear ImGui takes it, before the field opens its inner child window.
    const ImGuiID id = ImGui::GetID(label);
    const bool changed = ImGui::InputTextMultiline(label, buffer, bufferSize, size, flags, callback, userData);
    // The multi-line flag is added for the menu only, because the paste filter is told from it
    // whether the field takes several lines. ReportEdit gets the caller's own flags.
    return ReportEdit(
        EditMenuFor(id, ImGui::GetItemID() != id, buffer, bufferSize, flags | ImGuiInputTextFlags_Multiline), changed,
        flags);
}

}  // namespace tovu::gui
