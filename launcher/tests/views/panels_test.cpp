// The panels drawn in headless frames: what each click pushes or changes.
#include "launcher/src/views/panels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#include "core/src/i18n.hpp"
#include "launcher/src/engine/platform_locks.hpp"
#include "launcher/tests/controller/window_test_support.hpp"
#include "testing/imgui_harness.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

using testing::ImGuiHarness;

// Builds a catalog entry. A version adds a stable channel that has an installer; nullopt leaves
// the entry without any channel. The version text must parse, because the result is dereferenced
// directly.
AppEntry app_entry(std::string id, std::string name, std::optional<std::string> version,
                   AppKind kind = AppKind::App, std::string category = "") {
  AppEntry a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.kind = kind;
  a.category = std::move(category);
  if (version) {
    ChannelPointer p;
    p.version = *parse_version(*version);
    p.installer = InstallerFile{};
    a.channels[Channel::Stable] = p;
  }
  return a;
}

// Gives each test a launcher app in a temporary directory, a headless ImGui and a list that
// collects the pushed actions. app_ is declared after dir_, so it is destroyed first, along with
// the launcher lock moved into it, while the directory still exists.
class Panels : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  std::optional<LauncherApp> app_;
  ImGuiHarness ui_;
  std::vector<UiAction> actions_;

  // LauncherApp is built from a held lock, which exists only once the directory does; that is why
  // app_ is an optional filled here. Both layers of the lock result are checked before the double
  // dereference.
  void SetUp() override {
    Paths paths{dir_.path() / "data", dir_.path() / "old"};
    auto lock = try_launcher_lock(paths.dir);
    ASSERT_TRUE(lock && *lock);
    app_.emplace(std::move(**lock));
    app_->paths = paths;
    app_->state = std::make_shared<SharedState>(State{});
    BuildConfig config;
    config.repository_url = "https://updates.tarnwick.example/kvx";
    // The blanks around the address are deliberate: the feedback test expects them to be trimmed.
    config.feedback_url = " https://tarnwick.example/feedback ";
    app_->config = config;
  }
  LauncherApp& app() { return *app_; }
  // Sets the catalog and its status together. With the catalog alone, the status would keep its
  // default, which the footer shows as still checking for updates.
  void loaded(std::vector<AppEntry> apps) {
    Catalog c;
    c.apps = std::move(apps);
    app().catalog = std::move(c);
    app().catalog_status.value = CatalogStatus::Loaded{std::nullopt, DateTime::now(), false};
  }
  // Runs `draw` in a window of the given height at the top of the display,
  // then applies what it asked of the window's own state, as the frame does.
  template <class Draw>
  ImGuiHarness::Body panel(Draw draw, float height) {
    // draw and height are captured by value because the returned body runs after panel() has
    // returned.
    return [this, draw, height] {
      ImGui::BeginChild("panel", ImVec2(1180, height), false, ImGuiWindowFlags_NoScrollbar);
      // Some panels also take the view cache; the signature of draw decides at compile time which
      // call is made.
      if constexpr (std::is_invocable_v<Draw, const LauncherApp&, ViewCache&,
                                        std::vector<UiAction>&>)
        draw(app(), app().view_cache, actions_);
      else
        draw(app(), actions_);
      ImGui::EndChild();
      window_testing::apply_window_actions(app(), actions_);
    };
  }
  size_t tag_of_last() const { return actions_.back().value.index(); }
};

TEST_F(Panels, ToolbarButtonsPushTheirActionsAndChangeTheView) {
  loaded({app_entry("notes", "Notes", "1.0.0")});
  // At a height of 60 the toolbar's middle is y = 30. The clicks below follow toolbar_layout: the
  // check button spans 16 to 48, so its centre is 32, and list and grid have their centres 32 and
  // 68 before the right edge.
  auto body = panel(draw_toolbar, 60);
  // ImGui finds the window under the mouse among those already submitted, so one frame has to run
  // before the first click.
  ui_.frame_in_window(body);
  ui_.click(ImVec2(32, 30), body);  // check for updates
  ASSERT_EQ(actions_.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<UiAction::CheckForUpdates>(actions_[0].value));
  // The view buttons ask for their view; drawing changes no setting.
  ui_.click(ImVec2(1180 - 32, 30), body);  // list
  ui_.click(ImVec2(1180 - 68, 30), body);  // grid
  EXPECT_EQ(app().settings.view, ViewMode::Grid);
  ASSERT_EQ(actions_.size(), 3u);
  const auto* list = std::get_if<UiAction::SetView>(&actions_[1].value);
  const auto* grid = std::get_if<UiAction::SetView>(&actions_[2].value);
  ASSERT_TRUE(list && grid);
  EXPECT_EQ(list->view, ViewMode::List);
  EXPECT_EQ(grid->view, ViewMode::Grid);
  actions_.clear();

  // So does the sort choice, and only for another order.
  const ImVec2 sort(1180 - 496 + 85, 30);
  ui_.click(sort, body);
  // The click opens the choice; another frame draws its entries so that their text can be found.
  ui_.frame_in_window(body);
  auto same = ui_.find_text(std::string(sort_mode_label(SortMode::NameAsc)));
  auto other = ui_.find_text(std::string(sort_mode_label(SortMode::RecentlyUpdated)));
  ASSERT_TRUE(same && other) << ui_.all_text();
  ui_.click(ImVec2(other->min.x + 2, other->min.y + 2), body);
  EXPECT_EQ(app().settings.sort, SortMode::NameAsc);
  // Exactly one action: opening the choice must not push anything itself.
  ASSERT_EQ(actions_.size(), 1u);
  const auto* order = std::get_if<UiAction::SetSort>(&actions_[0].value);
  ASSERT_TRUE(order);
  EXPECT_EQ(order->sort, SortMode::RecentlyUpdated);
  actions_.clear();

  // Ctrl+F puts the keys into the search field.
  ui_.set_modifiers(true, false, false);
  ui_.press_key('F', body);
  ui_.set_modifiers(false, false, false);
  // Typed after Ctrl is released, since ImGui text fields ignore characters while Ctrl is held.
  ui_.type_text("zip");
  ui_.frame_in_window(body);
  ui_.frame_in_window(body);
  EXPECT_EQ(app().search, "zip");
}

TEST_F(Panels, TheSearchFieldIsAsHighAsTheButtonsBesideIt) {
  loaded({app_entry("notes", "Notes", "1.0.0")});
  ui_.frame_in_window(panel(draw_toolbar, 60));
  // The field's frame: its fill between the sort choice and the view toggle.
  const ImU32 fill = ImGui::GetColorU32(ImGuiCol_FrameBg);
  // The limits start inverted, so if no vertex matches, the comparisons below fail instead of
  // passing on nothing.
  float top = 1e9f, bottom = -1e9f;
  for (const auto& v : ui_.shape_vertices()) {
    // 1180 - 316 = 864 to 1180 - 96 = 1084 is the search field's span in toolbar_layout. It leaves
    // out the sort choice, which ends at 854 and may use the same fill.
    if (v.color != fill || v.pos.x < 1180 - 316 || v.pos.x > 1180 - 96) continue;
    top = std::min(top, v.pos.y);
    bottom = std::max(bottom, v.pos.y);
  }
  // 32 high, centred on the toolbar's middle like the 32-point buttons.
  EXPECT_NEAR(top, 30 - 16, 0.6f);
  // The tolerance leaves room for ImGui's anti-aliasing, which can shift the edge of a fill by
  // half a point.
  EXPECT_NEAR(bottom, 30 + 16, 0.6f);
  auto hint = ui_.find_text("Search apps");
  ASSERT_TRUE(hint) << ui_.all_text();
  EXPECT_NEAR((hint->min.y + hint->max.y) / 2, 30, 2.5f);
}

// Only "notes" counts, installed as 1.0.0 with 2.0.0 on offer. "paint" is not installed, and the
// launcher's own entry is left out although it has an update too.
TEST_F(Panels, UpdateAllCountsInstalledAppsWithAnUpdate) {
  loaded({app_entry("notes", "Notes", "2.0.0"), app_entry("paint", "Paint", "1.0.0"),
          app_entry("self", "Launcher", "9.0.0", AppKind::Launcher)});
  InstalledApp old;
  old.id = "notes";
  old.name = "Notes";
  old.version = *parse_version("1.0.0");
  // The guard from lock() is a temporary, so the state is unlocked again at the end of the
  // statement; a named guard would still be held while the panel draws.
  app().state->lock()->apps["notes"] = old;
  InstalledApp self = old;
  self.id = "self";
  app().state->lock()->apps["self"] = self;
  auto body = panel(draw_toolbar, 60);
  ui_.frame_in_window(body);
  // The toolbar draws its label in capitals, so the search uses them too.
  auto label = ui_.find_text("UPDATE ALL (1)");
  ASSERT_TRUE(label) << ui_.all_text();
  ui_.click(ImVec2(label->min.x, 30), body);
  ASSERT_EQ(actions_.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<UiAction::UpdateAll>(actions_[0].value));
  app().group = AppGroup::Docker;
  ui_.frame_in_window(body);
  EXPECT_FALSE(ui_.find_text("UPDATE ALL (1)"));
}

TEST_F(Panels, TitleFooterAndListNotices) {
  WindowCommands window;
  bool settings_seen = false;
  // Has its own window instead of using panel(), because draw_title_panel needs the window
  // commands as a third argument.
  auto title = [&] {
    ImGui::BeginChild("title", ImVec2(1180, 44));
    draw_title_panel(app(), actions_, window);
    ImGui::EndChild();
  };
  ui_.frame_in_window(title);
  // Three window buttons of 46 make 138; another 23 is the middle of the settings button to their
  // left.
  ui_.click(ImVec2(1180 - 138 - 23, 22), title);
  ASSERT_EQ(actions_.size(), 1u);
  settings_seen = std::holds_alternative<UiAction::OpenSettings>(actions_[0].value);
  EXPECT_TRUE(settings_seen);
  // Cleared after each step so that the next one finds its own action at index 0.
  actions_.clear();
  // Feedback asks for its address, trimmed.
  ui_.frame_in_window(title);
  auto feedback = ui_.find_text("FEEDBACK");
  ASSERT_TRUE(feedback) << ui_.all_text();
  ui_.click(ImVec2(feedback->min.x + 2, 22), title);
  ASSERT_EQ(actions_.size(), 1u);
  const auto* address = std::get_if<UiAction::OpenUrl>(&actions_[0].value);
  ASSERT_TRUE(address);
  EXPECT_EQ(address->url, "https://tarnwick.example/feedback");
  actions_.clear();

  // Footer: the web-site link.
  auto footer = panel(draw_footer, 30);
  ui_.frame_in_window(footer);
  // Nothing has been loaded yet, so the footer shows the default catalog status.
  EXPECT_TRUE(ui_.find_text("CHECKING FOR UPDATES…")) << ui_.all_text();
  ui_.click(ImVec2(1180 - 21, 15), footer);
  ASSERT_EQ(actions_.size(), 1u);
  auto* url = std::get_if<UiAction::OpenUrl>(&actions_[0].value);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->url, "https://tarnwick.example");
  actions_.clear();

  // The central panel: unreachable, then not configured, then empty.
  auto list = panel(draw_app_list, 600);
  app().catalog_status.value = CatalogStatus::Failed{"timed out"};
  ui_.frame_in_window(list);
  EXPECT_TRUE(ui_.find_text("Cannot reach updates.tarnwick.example")) << ui_.all_text();
  auto again = ui_.find_text("TRY AGAIN");
  ASSERT_TRUE(again) << ui_.all_text();
  ui_.click(ImVec2(again->min.x + 2, again->min.y + 2), list);
  ASSERT_EQ(actions_.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<UiAction::CheckForUpdates>(actions_[0].value));
  // The failed status stays in place, which shows that the configuration error takes precedence
  // over the unreachable notice.
  app().config_error = "no keys";
  ui_.frame_in_window(list);
  EXPECT_TRUE(ui_.find_text("Launcher is not configured")) << ui_.all_text();
  app().config_error.reset();
  // An empty catalog that did load is a different state from a missing one and gets its own
  // notice.
  loaded({});
  ui_.frame_in_window(list);
  EXPECT_TRUE(ui_.find_text("No apps yet")) << ui_.all_text();
}

TEST_F(Panels, NewsStripReadAndHide) {
  loaded({app_entry("notes", "Notes", "1.0.0")});
  NewsFeed feed;
  NewsPost post;
  post.id = "p1";
  post.title = "Big news";
  post.important = true;
  post.published_at = DateTime::now();
  feed.posts.push_back(post);
  app().news = feed;
  auto list = panel(draw_app_list, 600);
  ui_.frame_in_window(list);
  ASSERT_TRUE(ui_.find_text("Big news")) << ui_.all_text();
  // The strip is tinted amber (not white) and the list's first section
  // heading follows right under its 46 points.
  int tinted = 0;
  for (const auto& v : ui_.shape_vertices()) {
    const ImVec4 c = ImGui::ColorConvertU32ToFloat4(v.color);
    // Picks out the strip's background by its opacity, 31 of 255, and its position; the extra half
    // point keeps the vertices on the lower edge at 46.
    if (v.pos.y > 46.5f || std::abs(c.w - 31 / 255.0f) > 0.01f) continue;
    ++tinted;
    EXPECT_TRUE(c.x > 0.9f && c.y > 0.6f && c.y < 0.7f && c.z < 0.2f)
        << c.x << " " << c.y << " " << c.z;
  }
  // A filled rectangle has at least four corners. Without this check the loop would also pass if
  // no tinted vertex were found.
  EXPECT_GE(tinted, 4);
  auto heading = ui_.find_text("Not installed");
  ASSERT_TRUE(heading) << ui_.all_text();
  EXPECT_NEAR((heading->min.y + heading->max.y) / 2, 46 + 22, 2);
  auto read = ui_.find_text("READ");
  ASSERT_TRUE(read);
  ui_.click(ImVec2(read->min.x, read->min.y + 2), list);
  // This is the centre of the close button in news_strip_layout, which spans 1136 to 1164 and 9 to
  // 37.
  ui_.click(ImVec2(1180 - 30, 23), list);
  // Both clicks are kept in order: reading pushes the first action, hiding the second, which must
  // name the post it hides.
  ASSERT_EQ(actions_.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<UiAction::OpenNews>(actions_[0].value));
  auto* dismiss = std::get_if<UiAction::DismissNews>(&actions_[1].value);
  ASSERT_TRUE(dismiss);
  EXPECT_EQ(dismiss->post_id, "p1");
}

TEST_F(Panels, NavTabsSwitchGroupsAndKeepOrClearTheFilter) {
  loaded({app_entry("notes", "Notes", "1.0.0", AppKind::App, "tools")});
  // Docker entries live in the catalog's packages, apart from apps. This one has only the category
  // "data", so the "tools" filter has no match after the switch and must be cleared.
  app().catalog->packages.push_back(app_entry("db", "Db", "1.0.0", AppKind::Docker, "data"));
  app().category = "tools";
  EXPECT_TRUE(nav_row_visible(app()));
  auto nav = panel(draw_nav, 44);
  ui_.frame_in_window(nav);
  auto docker = ui_.find_text("DOCKER");
  ASSERT_TRUE(docker) << ui_.all_text();
  ui_.click(ImVec2(docker->min.x, 22), nav);
  EXPECT_EQ(app().group, AppGroup::Docker);
  EXPECT_EQ(app().category, std::nullopt);
}

TEST_F(Panels, ThousandsOfAppsDrawOnlyWhatIsInView) {
  std::vector<AppEntry> apps;
  for (int i = 0; i < 5000; ++i) {
    // The padded numbers keep the ids unique and make the order by name equal to the order by
    // number. The 480 extra characters make each name far wider than a card.
    apps.push_back(app_entry(fmt::format("app{:04}", i),
                             fmt::format("App {:04} {}", i, std::string(480, 'x')), "1.0.0"));
  }
  loaded(std::move(apps));
  auto list = panel(draw_app_list, 600);
  for (ViewMode view : {ViewMode::Grid, ViewMode::List}) {
    // The view is set directly, because a click on the toolbar only pushes an action. A bound of
    // 400 texts against 5000 apps fails as soon as the list draws one text per app.
    app().settings.view = view;
    ui_.frame_in_window(list);
    ui_.frame_in_window(list);
    // Only the cards and rows near the view are drawn, whatever the
    // catalog's size.
    EXPECT_LT(ui_.texts().size(), 400u);
  }
  // No expectation follows: these frames only have to get through the large catalog without
  // failing.
  auto nav = panel(draw_nav, 44);
  ui_.frame_in_window(nav);
  auto toolbar = panel(draw_toolbar, 60);
  ui_.frame_in_window(toolbar);
}

}  // namespace
}  // namespace kvx
