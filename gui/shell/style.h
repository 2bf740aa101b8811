#pragma once
// The desktop wallet's look: one dark, warm palette with a gold accent, the Dear ImGui style sizes, the
// font roles, and the small drawing helpers every page shares. All sizes are unscaled pixels multiplied by
// the UI scale.
#include <imgui.h>

#include <cstddef>
#include <initializer_list>
#include <string>

namespace tovu::gui {

namespace palette {
inline const ImVec4 Accent{0.831f, 0.663f, 0.310f, 1.0f};
inline const ImVec4 AccentBright{0.941f, 0.788f, 0.420f, 1.0f};
inline const ImVec4 TextMain{0.933f, 0.918f, 0.882f, 1.0f};
inline const ImVec4 TextBright{0.957f, 0.918f, 0.820f, 1.0f};
inline const ImVec4 TextMuted{0.604f, 0.584f, 0.545f, 1.0f};
inline const ImVec4 TextFaint{0.420f, 0.404f, 0.373f, 1.0f};
inline const ImVec4 Positive{0.608f, 0.773f, 0.620f, 1.0f};
inline const ImVec4 Negative{0.875f, 0.608f, 0.608f, 1.0f};
inline const ImVec4 Caution{0.835f, 0.710f, 0.431f, 1.0f};
inline const ImVec4 CardFill{0.106f, 0.102f, 0.094f, 1.0f};
inline const ImVec4 HighlightCardFill{0.125f, 0.110f, 0.078f, 1.0f};
inline const ImVec4 InsetFill{0.071f, 0.067f, 0.059f, 1.0f};
inline const ImVec4 DarkFill{0.078f, 0.075f, 0.071f, 1.0f};
inline const ImVec4 LineColor{0.216f, 0.200f, 0.176f, 1.0f};
inline const ImVec4 SelectedFill{0.165f, 0.141f, 0.094f, 1.0f};
inline const ImVec4 DangerFill{0.196f, 0.114f, 0.114f, 1.0f};
inline const ImVec4 PositiveFill{0.118f, 0.188f, 0.149f, 1.0f};
inline const ImVec4 CautionFill{0.176f, 0.153f, 0.114f, 1.0f};
inline const ImVec4 AccentInk{0.086f, 0.071f, 0.039f, 1.0f};
}  // namespace palette

// Unscaled pixel size of each of the App's six fonts (body, semibold, page title, big figures, monospace,
// section), in the order the App holds them.
float FontBaseSize(int font);

float UiScale();
// Sets the process-wide UI scale and the whole Dear ImGui style; needs a current Dear ImGui context.
void ApplyStyle(float scale);

float TextWidthPadded(const char* text);
void DrawPill(const char* text, const ImVec4& textColor, const ImVec4& fill);
// One navigation entry, `height` pixels high, or 38 × scale for 0 (the sidebar packs them tighter on a short
// window).
bool SidebarItem(const char* label, bool selected, float height = 0);
bool PrimaryButton(const char* label, const ImVec2& size = ImVec2(0, 0));
bool DangerButton(const char* label, const ImVec2& size = ImVec2(0, 0));
bool ChoiceButton(const char* label, bool selected, const ImVec2& size = ImVec2(0, 0));
bool AddButton(const char* id, float radius);
bool BeginCard(const char* id, const ImVec2& size = ImVec2(0, 0), const ImVec4& fill = palette::CardFill);
void EndCard();
void ProgressBar(float fraction, const ImVec2& size, const ImVec4& fill = palette::Accent);
// Section heading and page heading in the given fonts (the App passes its section and page-title fonts).
void DrawSectionTitle(ImFont* sectionFont, const char* text);
void DrawPageHeader(ImFont* titleFont, const char* title, const char* subtitle);

// Layout helpers that keep every item whole on a small window.
// The height a card needs for what it drew in the frame before (its content and padding), or `minHeight` when
// that is more or the card has not been drawn yet. For cards whose content does not fill the card itself.
float CardHeight(const char* id, float minHeight);
// The width of a button just as wide as its label, and of a checkbox or radio button with its label beside it.
float ButtonWidth(const char* label);
float CheckboxWidth(const char* label);
// Stays on the line when an item `width` wide still fits after the last one, else starts a new line.
void SameLineOrWrap(float width, float spacing = -1.0f);
// Width of each of `count` equal choice buttons: `preferred` when they fit side by side in the width left,
// else the width that makes them fit, but never narrower than `labels` need; 0 when they need a line each.
float ChoiceButtonWidth(const char* const* labels, int count, float preferred);
// `shown` when it fits the width left on the line (or `width` when above 0), else its head and tail around
// an ellipsis; the whole value shows on hover and the right-click menu `menuId` copies it. For hashes and addresses.
void ElidedText(const std::string& shown, const std::string& whole, const ImVec4& colour, const char* menuId,
                float width = 0.0f);
// The text in the first of `fonts` in which it fits the width left, else wrapped in the last.
void FittedText(std::initializer_list<ImFont*> fonts, const ImVec4& colour, const char* text);
// A checkbox whose label wraps at the window's edge; the label toggles it too.
bool WrappedCheckbox(const char* label, bool* value);
// Wrapped text in a colour.
void WrappedText(const ImVec4& colour, const char* text);

// Right-click edit menus.
void ReadOnlyTextMenu(const char* text, const char* popupId);
// True when its Paste or Cut changed the buffer; the field functions below then report the field as changed too,
// so that callers which react to an edit see one made through the menu.
bool InputEditMenu(char* buffer, size_t bufferSize, ImGuiInputTextFlags flags);
// Overwrites with zeroes and frees Dear ImGui's own copy of a field's text (the text, its undo record) when that
// copy belongs to the field `label` in the current id scope. Used for password fields once their buffer is wiped.
void WipeFieldCopy(const char* label);
bool InputTextWithMenu(const char* label, char* buffer, size_t bufferSize, ImGuiInputTextFlags flags = 0,
                       ImGuiInputTextCallback callback = nullptr, void* userData = nullptr);
bool InputTextHintWithMenu(const char* label, const char* hint, char* buffer, size_t bufferSize,
                           ImGuiInputTextFlags flags = 0, ImGuiInputTextCallback callback = nullptr,
                           void* userData = nullptr);
bool InputTextMultilineWithMenu(const char* label, char* buffer, size_t bufferSize, const ImVec2& size = ImVec2(0, 0),
                                ImGuiInputTextFlags flags = 0, ImGuiInputTextCallback callback = nullptr,
                                void* userData = nullptr);

}  // namespace tovu::gui
