/*
 * Filters the actions the web view offered down to the four editing entries, plus the inspector
 * for developers. The result follows the order of the `editing` table and uses its German labels,
 * whatever order `offered` has.
 */
#include "context_menu_rules.hpp"

#include <algorithm>

namespace zv::webview {

std::vector<MenuEntry> kept_menu_entries(std::span<const MenuAction> offered, bool developer) {
  static constexpr MenuEntry editing[] = {{MenuAction::Cut, "Ausschneiden"},
                                          {MenuAction::Copy, "Kopieren"},
                                          {MenuAction::Paste, "Einfügen"},
                                          {MenuAction::SelectAll, "Alles auswählen"}};
  auto has = [&](MenuAction action) { return std::find(offered.begin(), offered.end(), action) != offered.end(); };
  std::vector<MenuEntry> kept;
  for (const auto& entry : editing) {
    if (has(entry.action)) kept.push_back(entry);
  }
  if (developer && has(MenuAction::InspectElement)) {
    // The separator only divides the inspector from editing entries. Offered {Copy,
    // InspectElement} with developer set gives Copy, then Inspect with a separator; offered
    // {InspectElement} alone gives one entry without it.
    kept.push_back({MenuAction::InspectElement, "Element untersuchen", !kept.empty()});
  }
  return kept;
}

}  // namespace zv::webview
