/*
 * Builds and shows the popup menus that hang below the small buttons of a card or row. A button
 * function draws its icon button, derives the menu's flags from the settings and hands popup_below
 * one callback that measures the menu and one that draws it. Both work from the same app, status
 * and flags, so the height fixed in advance matches the rows that follow. A clicked entry changes
 * nothing here: its UiAction is appended to the caller's vector. The open flag is looked up under
 * the ImGui ID stack, so the button functions push the button's kind and the app's id around
 * popup_below.
 */
#include "launcher/src/views/app_menus.hpp"

#include <algorithm>
#include <functional>

#include "base/src/strings.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/i18n.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/app_list.hpp"
#include "launcher/src/views/app_card.hpp"
#include "launcher/src/views/view_paint.hpp"
#include "launcher/src/views/view_widgets.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

namespace {

// Takes the English text and stores its translation. menu_item later uses that label as the
// entry's ImGui ID, so two entries of one menu must not share a label.
MenuEntry item(std::string_view english, UiAction action, bool enabled = true,
               CheckState check = CheckState::None) {
  MenuEntry e;
  e.label = std::string(tr(english));
  e.enabled = enabled;
  e.check = check;
  e.action = std::move(action);
  return e;
}

// The other fields keep their defaults, because measuring and drawing both test `separator` first
// and read nothing else from such an entry.
MenuEntry separator() {
  MenuEntry e;
  e.separator = true;
  return e;
}

// Gives Unchecked, not None, for "off": the entry then keeps an empty box, which shows that it can
// be switched.
CheckState checked_if(bool on) {
  return on ? CheckState::Checked : CheckState::Unchecked;
}

MenuEntry notify_entry(const AppEntry& app, const MenuFlags& flags) {
  return item("Notify me when it comes out", UiAction{UiAction::ToggleWatch{app.id}}, true,
              checked_if(flags.watched));
}

// Adds nothing for an app without a beta channel, even when its id is still listed in `beta_apps`.
void add_beta_entry(std::vector<MenuEntry>& out, const AppEntry& app, const MenuFlags& flags) {
  if (!flags.has_beta_channel) return;
  // With all betas on, this app's own switch has no effect: shown checked and
  // greyed.
  out.push_back(item("Beta versions of this app", UiAction{UiAction::ToggleBeta{app.id}},
                     !flags.all_betas_on, checked_if(flags.all_betas_on || flags.app_betas_on)));
}

// The separator comes only with at least one link behind it. add_tail adds its own separator right
// after, so an unconditional one here would put two in a row for an app without links.
void add_link_entries(std::vector<MenuEntry>& out, const AppEntry& app) {
  if (!app.website && !app.github) return;
  out.push_back(separator());
  if (app.website) out.push_back(item("Website", UiAction{UiAction::OpenUrl{*app.website}}));
  if (app.github)
    out.push_back(item("GitHub repository", UiAction{UiAction::OpenUrl{*app.github}}));
}

void add_tail(std::vector<MenuEntry>& out, const AppEntry& app) {
  add_link_entries(out, app);
  out.push_back(separator());
  out.push_back(item("Hide app", UiAction{UiAction::HideApp{app.id}}));
}

Color entry_text_color() {
  return palette().text;
}

Color danger_text_color() {
  return is_light_mode() ? rgb(0xEF4444) : rgb(0xF16060);
}

// The popup of a menu button: toggled by the button's click, shown 4 points
// below it at `width`, above everything else; a click inside it (on an entry
// or not) closes it, and ImGui closes it on Escape and on a press outside.
// Its place is settled before it begins, from the height its entries take:
// a window moved once it has begun would keep the clip rectangle of its old
// place, and its entries would be cut away from its frame.
void popup_below(const PlacedRect& button, const Response& response, float width,
                 const std::function<float()>& height, const std::function<void()>& content) {
  // Every button uses this same popup name. The popups stay distinct only through the IDs the
  // callers have pushed, so this must run inside those scopes.
  constexpr const char* kPopup = "menu";
  if (response.clicked && !ImGui::IsPopupOpen(kPopup)) ImGui::OpenPopup(kPopup);
  // A closed menu ends here, so `height` and `content`, which build the entry lists, cost nothing
  // for the cards whose menu is shut.
  if (!ImGui::IsPopupOpen(kPopup)) return;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // The work area leaves out space taken by main menu bars, so the popup is kept clear of them.
  const PlacedRect window{viewport->WorkPos, ImVec2(viewport->WorkPos.x + viewport->WorkSize.x,
                                                    viewport->WorkPos.y + viewport->WorkSize.y)};
  const PlacedRect placed = menu_popup_rect(button, ImVec2(width, height()), window);
  ImGui::SetNextWindowPos(placed.min);
  // A size given before the popup begins also replaces its measuring itself.
  ImGui::SetNextWindowSize(ImVec2(placed.width(), placed.height()));
  // These two values are part of the height calculation: menu_height counts kMenuMargin twice and
  // no gaps between rows. With other padding or spacing the content would outgrow the fixed
  // window. They are pushed before BeginPopup because a window takes its padding when it begins.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kMenuMargin, kMenuMargin));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  if (ImGui::BeginPopup(kPopup, ImGuiWindowFlags_NoMove)) {
    // Runs before the closing test below, so the entry under the pointer has already reported its
    // click and appended its action when the popup closes.
    content();
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    // Buttons report a click on release, so the release that opened the popup is still current in
    // its first frame. Without the IsWindowAppearing test, a popup placed under the pointer would
    // close in the frame it opened.
    if (escape || (!ImGui::IsWindowAppearing() && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
                   ImGui::IsWindowHovered()))
      ImGui::CloseCurrentPopup();
    // EndPopup belongs only to a BeginPopup that returned true, whereas the style variables were
    // pushed either way and are popped outside the block.
    ImGui::EndPopup();
  }
  ImGui::PopStyleVar(2);
}

}  // namespace

MenuFlags menu_flags(const Settings& settings, const AppEntry& app) {
  MenuFlags f;
  f.watched = contains(settings.watch, app.id);
  f.has_beta_channel = app.channels.contains(Channel::Beta);
  // Kept apart from all_betas_on, so that add_beta_entry can grey the switch for the global
  // setting and still show the app's own choice when that setting is off.
  f.app_betas_on = contains(settings.beta_apps, app.id);
  f.all_betas_on = settings.include_beta;
  return f;
}

// Three states shape the upper part: not installed and without a target offers the notification,
// not installed with a target offers Install, and installed offers Open and Show in Explorer.
// Release notes and version selection follow in each of them.
std::vector<MenuEntry> windows_menu_entries(const AppEntry& app, const AppStatus& status,
                                            const MenuFlags& flags) {
  std::vector<MenuEntry> out;
  const std::string& id = app.id;
  // Borrowed from `status`, and null when the app is not installed; the blocks below test it
  // before reading.
  const InstalledApp* installed = status.installed ? &*status.installed : nullptr;
  out.push_back(item("Details", UiAction{UiAction::OpenDetails{id}}));
  if (!installed && !status.target) out.push_back(notify_entry(app, flags));
  if (!installed && status.target) out.push_back(item("Install", UiAction{UiAction::Install{id}}));
  if (installed) {
    // Greyed rather than left out when the app is in use or its exe is unknown, so the entries
    // below keep their places.
    out.push_back(item("Open", UiAction{UiAction::Launch{id}},
                       !app_in_use(status) && installed->exe.has_value()));
    // Either a known install folder or a known exe is enough here, while Open needs the exe
    // itself.
    out.push_back(item("Show in Explorer", UiAction{UiAction::OpenFolder{id}},
                       installed->install_dir.has_value() || installed->exe.has_value()));
  }
  out.push_back(item("Release notes", UiAction{UiAction::OpenReleaseNotes{id}}));
  out.push_back(item("Select version…", UiAction{UiAction::OpenSelectVersion{id}}));
  add_beta_entry(out, app, flags);
  if (installed && installed->pinned)
    out.push_back(item("Resume automatic updates", UiAction{UiAction::ResumeUpdates{id}}));
  if (installed) {
    // With closes_app set, reinstalling and uninstalling stay available while the program runs.
    // Without it both conditions must hold: if main_running is true, both entries are greyed even
    // when app_in_use says false.
    const bool changeable =
        app.install.closes_app || (!app_in_use(status) && !status.running.main_running);
    out.push_back(separator());
    out.push_back(item("Reinstall", UiAction{UiAction::Reinstall{id}}, changeable));
    // Held in a variable because item() has no parameter for `danger`. The red shows only while
    // the entry is enabled, since menu_item paints disabled text faint whatever colour it is
    // given.
    MenuEntry uninstall = item("Uninstall…", UiAction{UiAction::AskUninstall{id}}, changeable);
    uninstall.danger = true;
    out.push_back(std::move(uninstall));
  }
  add_tail(out, app);
  return out;
}

// Play apps are decided by their `android` field and never look at status.target; the other kinds
// are decided by the target alone. The beta switch, the links and Hide app are then added alike
// for all kinds.
std::vector<MenuEntry> package_menu_entries(const AppEntry& app, const PackageStatus& status,
                                            const MenuFlags& flags) {
  std::vector<MenuEntry> out;
  const std::string& id = app.id;
  if (app.kind == AppKind::Play) {
    out.push_back(item("Details", UiAction{UiAction::OpenPackage{id}}));
    // With `android` set but no store link to be had, neither branch adds anything and Details
    // stands alone above the shared entries.
    if (!app.android) {
      out.push_back(notify_entry(app, flags));
    } else if (auto link = play_store_link(app)) {
      out.push_back(item("Open in Google Play", UiAction{UiAction::OpenUrl{*link}}));
    }
  } else if (!status.target) {
    out.push_back(notify_entry(app, flags));
  } else {
    // Each of these labels leads to the same OpenPackage action; only the wording depends on the
    // kind, and kinds other than Docker and Android get the last one.
    std::string_view own = app.kind == AppKind::Docker    ? "Set up and update…"
                           : app.kind == AppKind::Android ? "Download APK…"
                                                          : "Install and update…";
    out.push_back(item(own, UiAction{UiAction::OpenPackage{id}}));
    out.push_back(item("Release notes", UiAction{UiAction::OpenReleaseNotes{id}}));
  }
  add_beta_entry(out, app, flags);
  add_tail(out, app);
  return out;
}

DocumentGroups split_documents_by_language(const std::vector<const AppDoc*>& docs) {
  // There are just two interface languages here. With German active, documents marked "de", "en"
  // and "" split into own = {"de", ""} and other = {"en"}.
  const std::string_view ui = is_german() ? "de" : "en";
  DocumentGroups groups;
  for (const AppDoc* doc : docs)
    (doc->language.empty() || doc->language == ui ? groups.own : groups.other).push_back(doc);
  return groups;
}

// ---- The popup's size and place -------------------------------------------------

float menu_height(const std::vector<MenuEntry>& entries) {
  // Must agree with what draw_menu_entries draws. Details, Install, Release notes, Select version,
  // a separator and Hide app make 5 * 30 + 9 = 159, plus the two margins.
  float height = 2 * kMenuMargin;
  for (const MenuEntry& e : entries) height += e.separator ? kMenuSeparatorHeight : kMenuItemHeight;
  return height;
}

float documents_menu_height(const DocumentGroups& groups) {
  // Mirrors documents_menu step by step: the separator and the caption count only when there is a
  // second group. A row added there needs its height added here.
  float height = 2 * kMenuMargin + kDocumentRowHeight * static_cast<float>(groups.own.size());
  if (!groups.other.empty())
    height += kMenuSeparatorHeight + kMenuCaptionHeight +
              kDocumentRowHeight * static_cast<float>(groups.other.size());
  return height;
}

PlacedRect menu_popup_rect(const PlacedRect& button, ImVec2 size, const PlacedRect& area) {
  constexpr float kGap = 4;
  // Shrinking comes first: with an area whose min is not past its max, the upper bounds of the two
  // clamps at the end cannot fall below the lower ones, which std::clamp requires.
  size.x = std::min(size.x, std::max(0.0f, area.width()));
  size.y = std::min(size.y, std::max(0.0f, area.height()));
  ImVec2 at(button.min.x, button.max.y + kGap);
  // In an area ending at x = 800, a button from 760 to 792 and a popup 240 wide would reach 1000,
  // so the popup starts at 792 - 240 = 552 instead.
  if (at.x + size.x > area.max.x) at.x = button.max.x - size.x;
  const float room_below = area.max.y - (button.max.y + kGap);
  const float room_above = (button.min.y - kGap) - area.min.y;
  // Example: area 0 to 600, button 500 to 532, popup 200 high. Below there is 600 - 536 = 64,
  // above 496, so the popup goes up and starts at 496 - 200 = 296.
  if (size.y > room_below && (size.y <= room_above || room_above > room_below))
    at.y = button.min.y - kGap - size.y;
  at.x = std::clamp(at.x, area.min.x, area.max.x - size.x);
  at.y = std::clamp(at.y, area.min.y, area.max.y - size.y);
  return PlacedRect{at, ImVec2(at.x + size.x, at.y + size.y)};
}

// ---- Drawing inside a popup ----------------------------------------------------

bool menu_item(std::string_view text, bool enabled, Color text_color, CheckState check) {
  const Palette& p = palette();
  ImVec2 min = ImGui::GetCursorScreenPos();
  // The width is taken from the space left in the popup, so that the whole line reacts to the
  // pointer and not just its text.
  ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, 200.0f), kMenuItemHeight);
  ImVec2 max(min.x + size.x, min.y + size.y);
  // The ID is given as a begin and end pointer because a string_view need not end in a null
  // character.
  ImGui::PushID(text.data(), text.data() + text.size());
  bool clicked = false, hovered = false;
  if (enabled) {
    clicked = ImGui::InvisibleButton("##entry", size);
    hovered = ImGui::IsItemHovered();
  } else {
    // A disabled entry takes the same space without becoming a widget, so the rows below stay
    // where menu_height expects them.
    ImGui::Dummy(size);
  }
  ImGui::PopID();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  if (enabled && hovered) {
    // Painted after the button, since hovering is known only then, and before the box and text,
    // which would otherwise be covered.
    painter->AddRectFilled(min, max, to_imu32(p.hover), 4);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  float cy = (min.y + max.y) / 2;
  float text_x = min.x + 10;
  if (check != CheckState::None) {
    // The box is 14 points wide, from 10 to 24 off the left edge. The text then starts at 32
    // instead of 10, so entries with and without a box do not share a text column.
    ImVec2 box_min(min.x + 17 - 7, cy - 7), box_max(min.x + 17 + 7, cy + 7);
    const bool on = check == CheckState::Checked;
    painter->AddRect(box_min, box_max, to_imu32(on ? ACCENT : p.strong_line), 3, 0, 1);
    if (on)
      painter->AddRectFilled(ImVec2(box_min.x + 3, box_min.y + 3),
                             ImVec2(box_max.x - 3, box_max.y - 3), to_imu32(ACCENT), 1);
    text_x = min.x + 32;
  }
  Galley g = view::line_galley(text, body_font(13.5f), enabled ? text_color : p.faint_text);
  paint_galley(painter, ImVec2(text_x, cy - g.size.y / 2), g);
  return enabled && clicked;
}

void menu_separator() {
  ImVec2 min = ImGui::GetCursorScreenPos();
  float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  ImGui::Dummy(ImVec2(width, kMenuSeparatorHeight));
  // Half a pixel off a whole coordinate puts the 1-point line on one pixel row instead of blurring
  // it over two: a top of 100 gives floor(104.5) + 0.5 = 104.5.
  float y = std::floor(min.y + kMenuSeparatorHeight / 2) + 0.5f;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x + 6, y), ImVec2(min.x + width - 6, y),
                                      to_imu32(palette().strong_line), 1);
}

// Takes the entries by value so that a clicked action can be moved out of them; the callers pass
// freshly built lists.
void draw_menu_entries(std::vector<MenuEntry> entries, std::vector<UiAction>& actions) {
  int separators = 0;
  for (MenuEntry& e : entries) {
    if (e.separator) {
      // Separators have no label to tell them apart, so a running number gives each its own ID
      // scope.
      ImGui::PushID(++separators);
      menu_separator();
      ImGui::PopID();
      continue;
    }
    Color color = e.danger ? danger_text_color() : entry_text_color();
    if (menu_item(e.label, e.enabled, color, e.check) && e.action)
      actions.push_back(std::move(*e.action));
  }
}

void app_menu_windows(const AppEntry& app, const AppStatus& status, const MenuFlags& flags,
                      std::vector<UiAction>& actions) {
  // A spacer without height that sets a minimum content width. With item spacing at zero it adds
  // nothing to the height, which is why menu_height leaves it out.
  ImGui::Dummy(ImVec2(230 - 2 * kMenuMargin, 0));
  draw_menu_entries(windows_menu_entries(app, status, flags), actions);
}

void package_app_menu(const AppEntry& app, const PackageStatus& status, const MenuFlags& flags,
                      std::vector<UiAction>& actions) {
  ImGui::Dummy(ImVec2(230 - 2 * kMenuMargin, 0));
  draw_menu_entries(package_menu_entries(app, status, flags), actions);
}

void documents_menu(const AppEntry& app, const std::vector<const AppDoc*>& docs,
                    std::vector<UiAction>& actions) {
  ImGui::Dummy(ImVec2(330 - 2 * kMenuMargin, 0));
  DocumentGroups groups = split_documents_by_language(docs);
  auto row = [&](const AppDoc* doc) {
    if (document_row(*doc))
      actions.push_back(UiAction{UiAction::OpenDocument{app.id, doc->id, false}});
  };
  for (const AppDoc* doc : groups.own) row(doc);
  // Ends before the separator, in step with documents_menu_height, which adds no caption when this
  // group is empty.
  if (groups.other.empty()) return;
  menu_separator();
  ImVec2 min = ImGui::GetCursorScreenPos();
  // Claims the caption's space in the layout; the text is then painted over it at a fixed
  // position, which does not move the cursor.
  ImGui::Dummy(ImVec2(std::max(1.0f, ImGui::GetContentRegionAvail().x), kMenuCaptionHeight));
  Galley caption = text_galley(tr("Other languages"), mono_font(9.5f), palette().faint_text);
  paint_galley(ImGui::GetWindowDrawList(),
               ImVec2(min.x + 10, min.y + (kMenuCaptionHeight - caption.size.y) / 2), caption);
  // Gives the second group its own ID scope, apart from the rows of the first.
  ImGui::PushID("other");
  for (const AppDoc* doc : groups.other) row(doc);
  ImGui::PopID();
}

// ---- The buttons ---------------------------------------------------------------

int document_badge_count(size_t shown) {
  // The minimum is taken before the cast, so even a count beyond the range of int ends as 99.
  return static_cast<int>(std::min<size_t>(shown, 99));
}

// Draws the button and its badge even for an empty list, with a 0 in it. The cards and rows
// therefore ask shown_documents first and call this only when something is left.
void documents_button(const PlacedRect& rect, const AppEntry& app, std::vector<UiAction>& actions) {
  std::vector<const AppDoc*> docs = shown_documents(app.docs);
  Response r = icon_button_in(rect, "docs", app.id, Icon::Document, false);
  tooltip(r, docs.size() == 1 ? tr("1 document") : tr("Documents"));
  ImDrawList* painter = ImGui::GetWindowDrawList();
  ImVec2 c(rect.max.x - 2, rect.min.y + 2);
  painter->AddCircleFilled(c, 7.5f, to_imu32(ACCENT));
  paint_text(painter, c.x, c.y, Align::Center, Align::Center,
             std::to_string(document_badge_count(docs.size())), heading_font(9.5f), WHITE);
  ImGui::PushID("docs");
  ImGui::PushID(app.id.data(), app.id.data() + app.id.size());
  // popup_below calls both callbacks before it returns, so they can borrow `docs` and the
  // parameters by reference.
  popup_below(
      rect, r, 340, [&] { return documents_menu_height(split_documents_by_language(docs)); },
      [&] { documents_menu(app, docs, actions); });
  ImGui::PopID();
  ImGui::PopID();
}

void app_menu_button(const LauncherApp& launcher, const PlacedRect& rect, const AppEntry& app,
                     const AppStatus& status, std::vector<UiAction>& actions) {
  // While a job is listed for the app, the cancel button takes the menu's place, and the early
  // return keeps the menu and its entries from being drawn at all.
  if (launcher.jobs.contains(app.id)) {
    Response r = icon_button_in(rect, "cancel", app.id, Icon::Close, false);
    tooltip(r, tr("Cancel"));
    if (r.clicked) actions.push_back(UiAction{UiAction::CancelJob{app.id}});
    return;
  }
  Response r = icon_button_in(rect, "dots", app.id, Icon::More, false);
  MenuFlags flags = menu_flags(launcher.settings, app);
  ImGui::PushID("dots");
  ImGui::PushID(app.id.data(), app.id.data() + app.id.size());
  popup_below(
      rect, r, 240, [&] { return menu_height(windows_menu_entries(app, status, flags)); },
      [&] { app_menu_windows(app, status, flags, actions); });
  ImGui::PopID();
  ImGui::PopID();
}

// Unlike app_menu_button it has no cancel state: the menu stays reachable whatever the job list
// holds.
void package_menu_button(const LauncherApp& launcher, const PlacedRect& rect, const AppEntry& app,
                         const PackageStatus& status, std::vector<UiAction>& actions) {
  Response r = icon_button_in(rect, "dots", app.id, Icon::More, false);
  MenuFlags flags = menu_flags(launcher.settings, app);
  ImGui::PushID("dots");
  ImGui::PushID(app.id.data(), app.id.data() + app.id.size());
  popup_below(
      rect, r, 240, [&] { return menu_height(package_menu_entries(app, status, flags)); },
      [&] { package_app_menu(app, status, flags, actions); });
  ImGui::PopID();
  ImGui::PopID();
}

}  // namespace kvx
