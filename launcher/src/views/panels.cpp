/*
 * Draws the window's panels in ImGui's immediate mode and turns clicks and edits in them into
 * UiActions. draw_panel_set computes the layout, opens a child window for each panel that has a
 * height, and runs the panel's body in it. The footer, toolbar and navigation row first claim
 * their whole area with take_panel and then place everything at absolute screen positions, while
 * the app list follows ImGui's cursor. The launcher state is read as const, so what a click
 * changes shows only once the collected actions have been applied. The navigation row and the app
 * list work from the same list_data result.
 */
#include "launcher/src/views/panels.hpp"

#include <algorithm>
#include <cstdint>
#include <variant>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "base/src/utf8.hpp"
#include "core/src/i18n.hpp"
#include "core/src/news.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/app_list.hpp"
#include "launcher/src/controller/derived.hpp"
#include "launcher/src/controller/frame.hpp"
#include "launcher/src/engine/platform.hpp"
#include "launcher/src/engine/programs.hpp"
#include "launcher/src/views/app_card.hpp"
#include "launcher/src/views/app_list_panel.hpp"
#include "launcher/src/views/catalog_views.hpp"
#include "launcher/src/views/footer.hpp"
#include "launcher/src/views/placed_buttons.hpp"
#include "launcher/src/views/toolbar.hpp"
#include "launcher/src/views/view_widgets.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/theme.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

namespace {

// The panel's edges: the whole area of the current window, taken as one
// item so that nothing else is laid out in it.
struct PanelArea {
  float x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  float cy() const { return (y0 + y1) / 2; }
};
// The origin and the free space must be read before Dummy, which moves the cursor past the area. A
// negative width becomes 0, and the height is at least min_height: with 30 points left and a
// minimum of 44 the area is 44 high, with 60 left it is 60.
PanelArea take_panel(float min_height) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  PanelArea a{origin.x, origin.x + std::max(avail.x, 0.0f), origin.y,
              origin.y + std::max(avail.y, min_height)};
  ImGui::Dummy(ImVec2(a.x1 - a.x0, a.y1 - a.y0));
  return a;
}

// Centres the text on cy by its measured height and returns the x of its right edge, from which a
// caller can go on.
float left_centred(ImDrawList* painter, float x, float cy, const Galley& g) {
  paint_galley(painter, ImVec2(x, cy - g.size.y / 2), g);
  return x + g.size.x;
}

Icon group_icon(AppGroup group) {
  switch (group) {
    case AppGroup::Programs:
      return Icon::Grid;
    case AppGroup::Docker:
      return Icon::Docker;
    case AppGroup::Python:
      return Icon::Python;
    case AppGroup::Android:
      return Icon::Android;
  }
  // Only a value outside the enumeration gets here, as the switch returns for each group it names.
  return Icon::Grid;
}

// The list of the selected group, drawn by the catalog views: the one place
// where the panel hands its sections over.
void draw_sections(const LauncherApp& app, ViewCache& cache,
                   const std::vector<AppSection>& sections, std::vector<UiAction>& actions,
                   const InstalledSnapshot& installed) {
  catalog_list_body(app, cache, sections, actions, installed);
}

}  // namespace

size_t unread_news_count(const LauncherApp& app) {
  if (!app.news) return 0;
  const auto posts = visible_news_posts(*app.news, DateTime::now());
  if (!app.settings.news_seen) return posts.size();
  return static_cast<size_t>(std::count_if(posts.begin(), posts.end(), [&](const NewsPost* post) {
    // The comparison is strict, so a post published exactly at news_seen counts as read. With
    // news_seen at 10:00 and posts from 9:00, 10:00 and 11:00 the count is 1.
    return *app.settings.news_seen < post->published_at;
  }));
}

bool nav_row_visible(const LauncherApp& app) {
  // Without a catalog, or with a configuration error, the answer is no before any list data is
  // asked for.
  if (!app.catalog || app.config_error) return false;
  const std::shared_ptr<const ListData> list = list_data(app);
  // The limit of two must match the one in draw_nav, which builds tabs only from two groups on. If
  // they differed, the row could open without tabs or the tabs could have no row.
  if (list->groups->shown.size() >= 2) return true;
  if (!list->choices.empty()) return true;
  // This is the condition under which draw_nav offers the Sets button; the two have to change
  // together.
  return app.group == AppGroup::Programs && !app.catalog->sets.empty();
}

// ---- Title bar ------------------------------------------------------------

void draw_title_panel(const LauncherApp& app, std::vector<UiAction>& actions,
                      WindowCommands& window) {
  // The extras carry data both ways: the address and the news count go into draw_title_bar, and
  // the clicked flags are read after it returns.
  TitleBarExtras extras;
  if (app.config) {
    std::string url = std::string(trim_unicode(app.config->feedback_url));
    // An address made only of white space is empty after trimming and leaves feedback_url unset,
    // the same as having no configuration.
    if (!url.empty()) extras.feedback_url = std::move(url);
  }
  if (app.news) {
    extras.news_shown = true;
    extras.unread_news = unread_news_count(app);
  }
  const bool settings = draw_title_bar(window, app.logo, "App Launcher", extras);
  if (settings) actions.push_back(UiAction{UiAction::OpenSettings{}});
  // The address is tested along with the click because it is dereferenced in the action.
  if (extras.feedback_clicked && extras.feedback_url)
    actions.push_back(UiAction{UiAction::OpenUrl{*extras.feedback_url}});
  if (extras.news_clicked) actions.push_back(UiAction{UiAction::OpenNews{}});
}

// ---- Footer ------------------------------------------------------------------

void draw_footer(const LauncherApp& app, std::vector<UiAction>& actions) {
  const Palette& p = palette();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const PanelArea a = take_panel(30);
  const float cy = a.cy();
  painter->AddRectFilled(ImVec2(a.x0, a.y0), ImVec2(a.x1, a.y1), to_imu32(p.sunken));
  painter->AddLine(ImVec2(a.x0, a.y0 + 0.5f), ImVec2(a.x1, a.y0 + 0.5f), to_imu32(p.line));

  const std::string host = app.config ? link_host(app.config->repository_url) : std::string();
  // The app list goes in as a pointer so that a missing catalog can be told apart, as null, from a
  // catalog with no apps.
  const FooterStatus status =
      footer_status(app.catalog_status, app.config_error.has_value(), host,
                    app.catalog ? &app.catalog->apps : nullptr, app.jobs, DateTime::now());
  const FontRef font = mono_font(9.5f);

  // The right side first, so that the status line can stop short of it.
  const float icon_cx = a.x1 - 21;
  const PlacedRect icon{ImVec2(icon_cx - 5, cy - 5), ImVec2(icon_cx + 5, cy + 5)};
  const Galley link = text_galley(link_host(kMakerWebsite), font, p.muted_text);
  const ImVec2 link_min(icon.min.x - 5 - link.size.x, cy - link.size.y / 2);
  // One rectangle spans the text, the 5-point gap and the icon, with 4 points added on each side,
  // so a click between the text and the icon also opens the link.
  const PlacedRect link_area{
      ImVec2(link_min.x - 4, std::min(link_min.y, icon.min.y) - 4),
      ImVec2(icon.max.x + 4, std::max(link_min.y + link.size.y, icon.max.y) + 4)};
  // The area is registered before the icon is painted, because the icon's colour depends on
  // whether the pointer is over it.
  const Response link_response = placed_area(link_area, placed_id("footer_link"));
  if (link_response.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  paint_galley(painter, link_min, link);
  paint_icon(painter, icon.min, icon.max, Icon::ExternalLink,
             link_response.hovered ? p.text : p.muted_text);
  if (link_response.clicked)
    actions.push_back(UiAction{UiAction::OpenUrl{std::string(kMakerWebsite)}});

  const Galley version = text_galley(footer_version_text(), font, p.faint_text);
  const float version_x = link_min.x - 18 - version.size.x;
  paint_galley(painter, ImVec2(version_x, cy - version.size.y / 2), version);

  // The status line, cut with "…" where it would run into the version.
  Galley line = text_galley(status.text, font, status.warning ? WARNING : p.faint_text);
  // The room runs from the 16-point left margin to 16 points before the version. With the panel at
  // 0 and the version at 500 that is 500 - 16 - 16 = 468 points.
  const float room = version_x - 16 - (a.x0 + 16);
  if (line.size.x > room && room > 0) {
    std::string row = line.rows[0];
    // Takes one character off the end per round and measures again with the ellipsis included, so
    // the final text fits together with its "…". If not even one character fits, the row ends up
    // empty and only the ellipsis is left.
    while (!row.empty() && row_width(row + "…", font, line.letter_spacing) > room) {
      // Whole characters: continuation bytes first, then the lead byte.
      while (!row.empty() && (static_cast<unsigned char>(row.back()) & 0xC0) == 0x80)
        row.pop_back();
      // Removes the lead byte, or a plain ASCII character, for which the inner loop had nothing to
      // do. For "ä", stored as C3 A4, the inner loop drops A4 and this line drops C3. The test
      // guards against an empty row.
      if (!row.empty()) row.pop_back();
    }
    line.rows[0] = row + "…";
    // The stored width has to follow the shortened text, since the hover area below is built from
    // it.
    line.size.x = row_width(line.rows[0], font, line.letter_spacing);
  }
  const ImVec2 line_min(a.x0 + 16, cy - line.size.y / 2);
  paint_galley(painter, line_min, line);
  // Registered as not enabled, so the line reports the pointer for its tooltip but takes no
  // clicks.
  const Response hover =
      placed_area(PlacedRect{line_min, ImVec2(line_min.x + line.size.x, line_min.y + line.size.y)},
                  placed_id("footer_status"), false);
  if (status.tooltip) tooltip(hover, *status.tooltip);
}

// ---- Toolbar -------------------------------------------------------------------

void draw_toolbar(const LauncherApp& app, std::vector<UiAction>& actions) {
  const Palette& p = palette();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const PanelArea a = take_panel(60);
  const float cy = a.cy();
  painter->AddRectFilled(ImVec2(a.x0, a.y0), ImVec2(a.x1, a.y1), to_imu32(p.background));
  painter->AddLine(ImVec2(a.x0, a.y1 - 0.5f), ImVec2(a.x1, a.y1 - 0.5f), to_imu32(p.line));

  const bool checking = std::holds_alternative<CatalogStatus::Checking>(app.catalog_status.value);
  const ToolbarState state =
      toolbar_state(checking, app.worker.has_value(), group_data(app)->updatable,
                    app.group == AppGroup::Programs, app.jobs.size());
  // The label is measured ahead of the layout, which takes its width. The value stays unset when
  // the button is not shown.
  std::optional<float> label_width;
  if (state.update_all_shown)
    label_width = text_galley(state.update_all_label, heading_font(11), p.text).size.x;
  const ToolbarLayout l = toolbar_layout(a.x0, a.x1, cy, label_width);

  // The spinner takes the place of the refresh button in the same rectangle, so no second check
  // can be asked for here while it turns.
  if (state.spinner) {
    painter->AddRect(l.check.min, l.check.max, to_imu32(p.strong_line), 3, 0, 1);
    // The spinner is drawn at ImGui's cursor, so the cursor moves 8 points into the box and is put
    // back afterwards, which keeps it from shifting later items. In a box 32 points wide the
    // spinner gets 32 - 16 = 16.
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(l.check.min.x + 8, l.check.min.y + 8));
    spinner(l.check.width() - 16);
    ImGui::SetCursorScreenPos(cursor);
  } else {
    const Response r = icon_button_named(l.check, "refresh", Icon::Refresh, false);
    tooltip(r, tr("Check for updates (F5)"));
    if (r.clicked) actions.push_back(UiAction{UiAction::CheckForUpdates{}});
  }

  if (l.update_all) {
    const Response r = button_named(*l.update_all, "update_all", state.update_all_label,
                                    ButtonStyle::solid(ACCENT), state.update_all_enabled);
    if (r.clicked) actions.push_back(UiAction{UiAction::UpdateAll{}});
  }

  // The two view buttons act as one switch: exactly one of them is drawn as active, taken from the
  // saved setting and not from the click.
  const bool grid = app.settings.view == ViewMode::Grid;
  const Response grid_button = icon_button_named(l.grid, "view_grid", Icon::Grid, grid);
  tooltip(grid_button, tr("Grid"));
  const Response list_button = icon_button_named(l.list, "view_list", Icon::List, !grid);
  tooltip(list_button, tr("List"));
  // A click on the view already shown pushes SetView as well, with the unchanged mode.
  if (grid_button.clicked || list_button.clicked)
    actions.push_back(
        UiAction{UiAction::SetView{grid_button.clicked ? ViewMode::Grid : ViewMode::List}});

  // The field edits a copy of the window's search text; a change is the
  // window's to make, after the frame is drawn.
  {
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(l.search.min);
    // The field fills its 32-point rectangle, as high as the buttons beside
    // it: the padding above and below the text takes what the font leaves.
    const float pad_y = std::max(0.0f, (l.search.height() - ImGui::GetFontSize()) / 2);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, pad_y));
    ImGui::SetNextItemWidth(l.search.width());
    const ImGuiIO& io = ImGui::GetIO();
    // SetKeyboardFocusHere applies to the next item, so it has to come before the input field.
    // Auto-repeat is off here: holding the keys asks for the focus once.
    if (io.KeyCtrl && ImGui::IsKeyPressed(GLFW_KEY_F, false)) ImGui::SetKeyboardFocusHere();
    // ImGui needs null-terminated text, which the string supplies through c_str().
    const std::string hint(tr("Search apps"));
    std::string search = app.search;
    // The comparison drops an edit that leaves the text as it was, so no action is pushed for it.
    // The copy can be moved into the action because it is not read again.
    if (ImGui::InputTextWithHint("##kvx-search", hint.c_str(), &search) && search != app.search)
      actions.push_back(UiAction{UiAction::SetSearch{std::move(search)}});
    ImGui::PopStyleVar();
    ImGui::SetCursorScreenPos(cursor);
  }

  const SortMode sort = sort_combo(l.sort, app.settings.sort);
  // The combo answers with a mode in every frame; only one that differs from the saved mode
  // becomes an action.
  if (sort != app.settings.sort) actions.push_back(UiAction{UiAction::SetSort{sort}});
  const Galley caption = text_galley(tr("Sort"), mono_font(10), p.faint_text);
  // The caption is aligned by its right edge, so translations of different lengths end at the same
  // point.
  paint_galley(painter, ImVec2(l.sort_caption_right - caption.size.x, cy - caption.size.y / 2),
               caption);
}

// ---- Navigation row --------------------------------------------------------------

void draw_nav(const LauncherApp& app, std::vector<UiAction>& actions) {
  const Palette& p = palette();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const PanelArea a = take_panel(44);
  const float cy = a.cy();
  painter->AddRectFilled(ImVec2(a.x0, a.y0), ImVec2(a.x1, a.y1), to_imu32(p.background));
  painter->AddLine(ImVec2(a.x0, a.y1 - 0.5f), ImVec2(a.x1, a.y1 - 0.5f), to_imu32(p.line));

  const std::shared_ptr<const ListData> list = list_data(app);
  const std::vector<AppGroup>& shown = list->groups->shown;
  const FontRef tab_font = mono_font(10.5f);
  // Holds the laid-out texts of a tab, so that they are measured for the layout and painted later
  // without being built twice.
  struct Tab {
    AppGroup group;
    Galley label, count;
  };
  // Both vectors are filled in the same order, one entry per group shown, so index i means the
  // same tab in tabs, in sizes and in the rectangles of the layout.
  std::vector<Tab> tabs;
  std::vector<NavTabSize> sizes;
  if (shown.size() >= 2) {
    for (AppGroup group : shown) {
      // The count is the number of apps listed for that group. The group's enumeration value is
      // the index into the list, so the order of the enumeration and of that list must agree.
      Tab t{group, text_galley(group_label(group), tab_font, p.text),
            text_galley(std::to_string(list->groups->listed[static_cast<size_t>(group)].size()),
                        tab_font, p.faint_text)};
      // The sizes are copied out before the tab is moved into its vector, which leaves t without
      // its texts.
      sizes.push_back({t.label.size.x, t.count.size.x});
      tabs.push_back(std::move(t));
    }
  }
  const bool sets = app.group == AppGroup::Programs && app.catalog && !app.catalog->sets.empty();
  std::optional<float> sets_width;
  if (sets) sets_width = text_galley(tr("Sets"), heading_font(11), p.text).size.x;
  const std::vector<CategoryChoice>& choices = list->choices;
  const NavLayout l = nav_layout(a.x0, a.x1, a.y0, a.y1, sizes, sets_width, !choices.empty());

  for (size_t i = 0; i < tabs.size(); ++i) {
    Tab& t = tabs[i];
    const PlacedRect& rect = l.tabs[i];
    // The id comes from the group's label and not from its position, so a tab keeps its id when
    // another group appears or disappears.
    const Response r = placed_area(rect, placed_id("nav", group_label(t.group)));
    if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const bool selected = app.group == t.group;
    const Color c = selected || r.hovered ? p.text : p.body_text;
    paint_icon(painter, ImVec2(rect.min.x + 11, cy - 7), ImVec2(rect.min.x + 25, cy + 7),
               group_icon(t.group), c);
    // Only the colour changes here, after hovering is known. The size measured for the layout
    // still holds.
    t.label.color = c;
    // The icon ends 25 points into the tab and the label starts 6 further on, at 31. The count
    // follows 6 points after the label: for a label 60 wide it starts at 37 + 60 = 97.
    left_centred(painter, rect.min.x + 31, cy, t.label);
    left_centred(painter, rect.min.x + 37 + t.label.size.x, cy, t.count);
    if (selected)
      painter->AddLine(ImVec2(rect.min.x + 6, a.y1 - 1.5f), ImVec2(rect.max.x - 6, a.y1 - 1.5f),
                       to_imu32(ACCENT), 2);
    // A click on the tab already selected does nothing, so it does not push a group change that
    // changes nothing.
    if (r.clicked && !selected) actions.push_back(UiAction{UiAction::SelectGroup{t.group}});
  }
  if (l.divider_x)
    painter->AddLine(ImVec2(*l.divider_x, a.y0 + 10), ImVec2(*l.divider_x, a.y1 - 10),
                     to_imu32(p.line));

  if (l.sets) {
    const Response r = button_named(*l.sets, "kvx_sets", tr("Sets"), ButtonStyle::plain(), true);
    tooltip(r, tr("Install several apps at once"));
    if (r.clicked) actions.push_back(UiAction{UiAction::OpenSets{}});
  }
  // An empty result means that no chip was chosen in this frame, and then nothing is pushed.
  if (l.chips)
    if (auto next = category_chips(l.chips->min, l.chips->max, app.category, choices))
      actions.push_back(UiAction{UiAction::SelectCategory{std::move(*next)}});
}

// ---- App list ---------------------------------------------------------------------

namespace {

// An opaque colour drawn at `alpha` of 255. Colours are kept premultiplied,
// so the channels shrink with the alpha; writing the straight channels with
// a small alpha would be taken for white.
Color at_alpha(Color opaque, std::uint8_t alpha) {
  // Turns the alpha into a percentage: 31 becomes about 12.2 percent and 128 about 50.2 percent.
  return at_percent(opaque, alpha * 100.0 / 255.0);
}

// The 46-point strip above the list that the news post and the launcher's
// own update share: its tint, the line under it and its icon; answers where
// it lies.
struct Strip {
  ImDrawList* painter = nullptr;
  float x0 = 0, x1 = 0, cy = 0;
};
// Takes 46 points of the layout at the cursor, so a second strip or the list starts right below
// it. The returned edges and centre line let the caller place its texts and buttons over the
// strip.
Strip draw_strip(Color tint, Icon icon, Color icon_color) {
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0f);
  const float x0 = origin.x, x1 = origin.x + width, y0 = origin.y, y1 = origin.y + 46;
  const float cy = (y0 + y1) / 2;
  ImGui::Dummy(ImVec2(width, 46));
  // The tint is painted before the caller adds its content, as ImGui's draw list paints in call
  // order and a later fill would cover it.
  painter->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), to_imu32(at_alpha(tint, 31)));
  painter->AddLine(ImVec2(x0, y1 - 0.5f), ImVec2(x1, y1 - 0.5f), to_imu32(at_alpha(tint, 128)));
  paint_icon(painter, ImVec2(x0 + 19, cy - 9), ImVec2(x0 + 37, cy + 9), icon, icon_color);
  return {painter, x0, x1, cy};
}

void draw_news_strip(const LauncherApp& app, std::vector<UiAction>& actions) {
  if (!app.news) return;
  const NewsPost* post = news_strip_post(*app.news, DateTime::now(), app.settings.news_dismissed);
  // With no post to show the function leaves before draw_strip, so no empty strip takes up height.
  if (!post) return;
  const Palette& p = palette();
  const auto [painter, x0, x1, cy] = draw_strip(WARNING, Icon::Bell, WARNING);

  // The button's width depends on the translated label, and the layout needs it to work out how
  // much is left for the title.
  const float read_width = text_galley(tr("Read"), heading_font(11), p.text).size.x;
  const NewsStripLayout l = news_strip_layout(x0, x1, cy, read_width);
  // The post's id is part of both button ids, so a press begun on one post is not completed on
  // another that takes its place.
  const Response close = icon_button_in(l.close, "news_close", post->id, Icon::Close, false);
  tooltip(close, tr("Hide"));
  const Response read =
      button_in(l.read, "news_read", post->id, tr("Read"), ButtonStyle::plain(), true);
  const std::string title = post_title(*post, is_german());
  // A post without a title still gets its strip and both buttons; only the text is left out.
  if (!title.empty()) {
    const Galley g = clamped_galley(title, heading_font(13.5f), p.text, l.title_width, 1);
    left_centred(painter, l.title_left, cy, g);
  }
  if (read.clicked) actions.push_back(UiAction{UiAction::OpenNews{}});
  // The strip of this frame is already drawn. The post goes away once the action has been applied.
  if (close.clicked) actions.push_back(UiAction{UiAction::DismissNews{post->id}});
}

void draw_launcher_banner(const LauncherApp& app, std::vector<UiAction>& actions) {
  if (!app.launcher_offer) return;
  const Palette& p = palette();
  const auto [painter, x0, x1, cy] = draw_strip(ACCENT, Icon::Download, LINK);
  // The version is that of the offer, the same offer whose app id finds the running job below.
  const std::string text =
      tr_fmt("KVX Launcher {} is available.", app.launcher_offer->pointer.version.to_string());
  const FontRef body = body_font(13.5f);
  // Painted without a layout box: the text starts 48 points from the left, clear of the icon that
  // ends at 37, and is centred by the font size.
  painter->AddText(body.font, body.size, ImVec2(x0 + 48, cy - body.size / 2), to_imu32(p.text),
                   text.c_str());

  const float label_width = text_galley(tr("Update & restart"), heading_font(11.5f), p.text).size.x;
  const PlacedRect area = banner_action_rect(x1, cy, label_width);
  auto job = app.jobs.find(app.launcher_offer->app.id);
  // While a job for the launcher exists its progress bar fills the button's rectangle, so a second
  // update cannot be started from here. When the job has left the map the button comes back.
  if (job != app.jobs.end()) {
    progress_bar(painter, area.min, area.max, job_status_text(job->second),
                 banner_fraction(job->second), ACCENT);
  } else if (button_named(area, "launcher_update", tr("Update & restart"),
                          ButtonStyle::solid(ACCENT), true)
                 .clicked) {
    actions.push_back(UiAction{UiAction::UpdateLauncher{}});
  }
}

}  // namespace

void draw_app_list(const LauncherApp& app, ViewCache& cache, std::vector<UiAction>& actions) {
  const Palette& p = palette();
  // A configuration error replaces the strips and the list altogether. The early return also means
  // that nothing below has to deal with that error.
  if (app.config_error) {
    notice_block(Icon::Warning, WARNING, tr("Launcher is not configured"), *app.config_error);
    return;
  }
  const std::shared_ptr<const ListData> list = list_data(app);
  // The strips and the list below them touch: no spacing between the rows.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  draw_news_strip(app, actions);
  draw_launcher_banner(app, actions);
  // The spacing is restored before the notices and the list are drawn, so only the strips go
  // without it. Each push needs its pop, as the style stack is shared by the whole ImGui context.
  ImGui::PopStyleVar();

  // Null unless the catalog status is Failed.
  const auto* failed = std::get_if<CatalogStatus::Failed>(&app.catalog_status.value);
  // A reference into the data that `list` keeps alive, so `list` has to stay in scope until the
  // drawing is done.
  const std::vector<AppSection>& sections = list->sections;
  // True as well when there are no sections at all, since all_of over an empty range is true.
  const bool empty = std::all_of(sections.begin(), sections.end(),
                                 [](const AppSection& s) { return s.apps.empty(); });
  // The configuration error has been dealt with above, so its flag is passed as false and the
  // NotConfigured case has nothing to draw.
  switch (list_panel_state(false, app.catalog.has_value(), failed != nullptr, empty)) {
    case ListPanelState::NotConfigured:
      break;
    // This case reads failed->text, so list_panel_state must answer Unreachable only when `failed`
    // is set.
    case ListPanelState::Unreachable: {
      const std::string host = app.config ? link_host(app.config->repository_url) : std::string();
      // notice_block answers whether its button was clicked, and trying again is the same action
      // as the toolbar's refresh button.
      if (notice_block(Icon::Warning, ERROR, tr_fmt("Cannot reach {}", host), failed->text,
                       tr("Try again")))
        actions.push_back(UiAction{UiAction::CheckForUpdates{}});
      break;
    }
    case ListPanelState::Loading:
      loading_apps_indicator();
      break;
    case ListPanelState::Empty: {
      // The notice depends on what narrowed the list: the search text, a chosen category, and the
      // hits found elsewhere.
      const EmptyNotice notice =
          empty_notice(app.search, app.category.has_value(), list->other_hits);
      notice_block(Icon::Search, p.muted_text, notice.heading, notice.body);
      break;
    }
    case ListPanelState::List: {
      // Size 0 by 0 means all the space left over. The list scrolls inside this child, so the
      // strips above it stay in place.
      ImGui::BeginChild("kvx-app-list", ImVec2(0, 0), false);
      draw_sections(app, cache, sections, actions, *list->groups->installed);
      ImGui::EndChild();
      break;
    }
  }
}

namespace {

// An empty area at a fixed place of the window, with no fill, border or
// margin, in which one panel draws.
template <typename Body>
void panel(const char* id, const PanelRect& rect, float width, Body&& body) {
  // A panel without height is skipped entirely: its body does not run, so it can neither draw nor
  // push actions.
  if (rect.height <= 0.0f) return;
  ImGui::SetCursorPos(ImVec2(0.0f, rect.top));
  // The result of BeginChild is ignored because EndChild must follow it in either case. Scrolling
  // is off for the panel itself, which leaves the wheel to a child inside it such as the app list.
  ImGui::BeginChild(id, ImVec2(width, rect.height), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                        ImGuiWindowFlags_NoScrollWithMouse);
  body();
  ImGui::EndChild();
}

}  // namespace

void draw_panel_set(const LauncherApp& app, ViewCache& cache, WindowCommands& window,
                    std::vector<UiAction>& actions) {
  const ImGuiIO& io = ImGui::GetIO();
  // The answer of nav_row_visible goes into the layout, so the places of the panels and the
  // decision to open the navigation row come from one call.
  const PanelLayout layout = panel_layout(io.DisplaySize.y, nav_row_visible(app));
  const float width = io.DisplaySize.x;
  // Each body runs before panel returns, so capturing by reference is enough. All five append to
  // the same vector, which therefore holds the actions in drawing order: title, footer, toolbar,
  // navigation, list.
  panel("kvx_title", layout.title, width, [&] { draw_title_panel(app, actions, window); });
  panel("kvx_footer", layout.footer, width, [&] { draw_footer(app, actions); });
  panel("kvx_toolbar", layout.toolbar, width, [&] { draw_toolbar(app, actions); });
  panel("kvx_nav", layout.nav, width, [&] { draw_nav(app, actions); });
  panel("kvx_central", layout.central, width, [&] { draw_app_list(app, cache, actions); });
}

}  // namespace kvx
