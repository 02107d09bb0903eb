// The two square buttons beside a card's main button and the popup menus
// they open: the documents button with its count badge and the documents
// menu, and the menu button with the app's context menu (a cancel button
// instead while a Windows app has a job). The menus' entries are decided by
// plain functions of the app's record, its status and the user's watch and
// beta choices; drawing only shows them and appends the clicked entry's
// action. A popup's open flag lives in ImGui's per-id memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/catalog.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/jobs.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/views/placed_buttons.hpp"
#include "ui/src/theme.hpp"

namespace kvx {

enum class CheckState { None, Unchecked, Checked };

// One line of a context menu: an entry with its translated label, or a
// separator.
struct MenuEntry {
  bool separator = false;
  std::string label{};
  bool enabled = true;
  bool danger = false;  // "Uninstall…" in red
  CheckState check = CheckState::None;
  std::optional<UiAction> action{};  // what a click appends
};

// What the menus read besides the app and its status.
struct MenuFlags {
  bool watched = false;           // the id is in `watch`
  bool has_beta_channel = false;  // the app's channels hold a beta pointer
  bool app_betas_on = false;      // the id is in `beta_apps`
  bool all_betas_on = false;      // `include_beta`
};
MenuFlags menu_flags(const Settings& settings, const AppEntry& app);

// The menu of a Windows program, top to bottom.
std::vector<MenuEntry> windows_menu_entries(const AppEntry& app, const AppStatus& status,
                                            const MenuFlags& flags);
// The menu of a Docker, Python, Android or Play app, top to bottom.
std::vector<MenuEntry> package_menu_entries(const AppEntry& app, const PackageStatus& status,
                                            const MenuFlags& flags);

// The documents menu's two groups: those in the UI language (or in none)
// and the others, each in catalog order.
struct DocumentGroups {
  std::vector<const AppDoc*> own;
  std::vector<const AppDoc*> other;
};
DocumentGroups split_documents_by_language(const std::vector<const AppDoc*>& docs);

// ---- The popup's size and place -------------------------------------------------

// The fixed heights of a menu's rows; a popup's height is known from its
// entries before it is drawn.
inline constexpr float kMenuItemHeight = 30;
inline constexpr float kMenuSeparatorHeight = 9;
inline constexpr float kMenuCaptionHeight = 22;  // "Other languages"

// The height of a popup holding these entries, its margins included.
float menu_height(const std::vector<MenuEntry>& entries);
// The same for the documents menu with these groups.
float documents_menu_height(const DocumentGroups& groups);

// Where a popup of `size` goes for the button at `button`, inside `area`
// (the window): 4 points below the button with their left edges lined up;
// above the button when it does not fit below but does above (where neither
// fits, on the side with more room); lined up with the button's right edge
// when it would run past the area's right edge; then moved into the area.
// A popup taller than the area gets the area's height and scrolls.
PlacedRect menu_popup_rect(const PlacedRect& button, ImVec2 size, const PlacedRect& area);

// ---- Drawing inside a popup ----------------------------------------------------

// One entry, kMenuItemHeight high and at least 200 wide. True when an
// enabled entry was clicked.
bool menu_item(std::string_view text, bool enabled, Color text_color, CheckState check);
void menu_separator();
// Draws the entries and appends the action of the clicked one.
void draw_menu_entries(std::vector<MenuEntry> entries, std::vector<UiAction>& actions);

void app_menu_windows(const AppEntry& app, const AppStatus& status, const MenuFlags& flags,
                      std::vector<UiAction>& actions);
void package_app_menu(const AppEntry& app, const PackageStatus& status, const MenuFlags& flags,
                      std::vector<UiAction>& actions);
void documents_menu(const AppEntry& app, const std::vector<const AppDoc*>& docs,
                    std::vector<UiAction>& actions);

// ---- The buttons ---------------------------------------------------------------

// The document count in the badge: at most 99.
int document_badge_count(size_t shown);

void documents_button(const PlacedRect& rect, const AppEntry& app, std::vector<UiAction>& actions);
void app_menu_button(const LauncherApp& launcher, const PlacedRect& rect, const AppEntry& app,
                     const AppStatus& status, std::vector<UiAction>& actions);
void package_menu_button(const LauncherApp& launcher, const PlacedRect& rect, const AppEntry& app,
                         const PackageStatus& status, std::vector<UiAction>& actions);

}  // namespace kvx
