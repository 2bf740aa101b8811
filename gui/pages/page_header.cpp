// The App's two heading helpers, drawn in the App's own fonts.
#include "gui/shell/app.h"
#include "gui/shell/style.h"

namespace tovu::gui {

void App::PageHeader(const char* title, const char* subtitle) { DrawPageHeader(fonts[FontPageTitle], title, subtitle); }

void App::SectionTitle(const char* text) { DrawSectionTitle(fonts[FontSection], text); }

}  // namespace tovu::gui
