// The toolbar's, navigation row's and app list panel's decisions.
#include <gtest/gtest.h>

#include "core/src/i18n.hpp"
#include "launcher/src/controller/app_list.hpp"
#include "launcher/src/views/app_list_panel.hpp"
#include "launcher/src/views/toolbar.hpp"

namespace kvx {
namespace {

// Switches to German for the rest of the enclosing scope and back to English in the destructor, so
// a test that returns early from a failed ASSERT does not leave German behind. It must be a named
// local: a temporary would be destroyed at once.
struct German {
  German() { set_language(Language::German); }
  ~German() { set_language(Language::English); }
};

// A check in progress shows only while there is a worker. "Update all" needs at least one update
// and the programs group, and stays clickable while there are fewer jobs than updates: with 3
// updates, 2 jobs leave it enabled and 3 disable it, though it is still shown.
TEST(Toolbar, CheckAndUpdateAllStates) {
  struct Case {
    bool checking, worker;
    size_t updatable;
    bool programs;
    size_t jobs;
    ToolbarState want;
  } cases[] = {
      {true, true, 0, true, 0, {true, false, false, ""}},
      {true, false, 0, true, 0, {false, false, false, ""}},  // no worker: the button stays
      {false, true, 3, true, 0, {false, true, true, "Update all (3)"}},
      {false, true, 3, true, 2, {false, true, true, "Update all (3)"}},
      {false, true, 3, true, 3, {false, true, false, "Update all (3)"}},
      {false, true, 3, false, 0, {false, false, false, ""}},  // other group
      {false, true, 0, true, 0, {false, false, false, ""}},
  };
  int row = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(toolbar_state(c.checking, c.worker, c.updatable, c.programs, c.jobs), c.want)
        << "row " << row++;
  }
  // Declared after the loop because the table expects English labels.
  German german;
  EXPECT_EQ(toolbar_state(false, true, 2, true, 0).update_all_label, "Alle aktualisieren (2)");
}

// The arguments are the left and right limits, the vertical middle and the width of the "Update
// all" label. The right side is placed from the edge inwards: list ends at 1180 - 16 = 1164, grid
// 4 before it, search 12 before grid, sort 10 before search and its caption 10 before that. On the
// left, the update button starts 14 after the check button and is 80 + 36 = 116 wide.
TEST(Toolbar, Geometry) {
  const ToolbarLayout l = toolbar_layout(0, 1180, 74, 80.0f);
  EXPECT_EQ(l.check, (PlacedRect{ImVec2(16, 58), ImVec2(48, 90)}));
  // An assertion, since the next line dereferences the optional.
  ASSERT_TRUE(l.update_all);
  EXPECT_EQ(*l.update_all, (PlacedRect{ImVec2(62, 58), ImVec2(178, 90)}));
  EXPECT_EQ(l.list, (PlacedRect{ImVec2(1132, 58), ImVec2(1164, 90)}));
  EXPECT_EQ(l.grid, (PlacedRect{ImVec2(1096, 58), ImVec2(1128, 90)}));
  EXPECT_EQ(l.search, (PlacedRect{ImVec2(864, 58), ImVec2(1084, 90)}));
  EXPECT_EQ(l.sort, (PlacedRect{ImVec2(684, 59), ImVec2(854, 89)}));
  EXPECT_FLOAT_EQ(l.sort_caption_right, 674);
  EXPECT_FALSE(toolbar_layout(0, 1180, 74, std::nullopt).update_all);
}

TEST(NavRow, TabsSetsAndChips) {
  // Two tabs: widths (60 + 10 + 52) and (40 + 10 + 52), 2 apart.
  const std::vector<NavTabSize> two = {{60, 10}, {40, 10}};
  // The expected layout lists tabs, divider, sets and chips. With two tabs, the second ends at
  // 236, the divider follows 10 later at 246 and the chips 10 after that at 256, running to 16
  // before the right limit. The last two rows sit on either side of the minimum: 79 points drop
  // the chips, 80 keep them.
  struct Case {
    float x1;
    std::vector<NavTabSize> tabs;
    std::optional<float> sets;
    bool choices;
    NavLayout want;
  } cases[] = {
      // Only Programs: no tabs, no divider, chips from x0 + 10.
      {1180, {}, std::nullopt, true, {{}, {}, {}, PlacedRect{ImVec2(10, 1), ImVec2(1164, 43)}}},
      {1180,
       two,
       std::nullopt,
       true,
       {{PlacedRect{ImVec2(10, 0), ImVec2(132, 44)}, PlacedRect{ImVec2(134, 0), ImVec2(236, 44)}},
        246.0f,
        {},
        PlacedRect{ImVec2(256, 1), ImVec2(1164, 43)}}},
      // Sets: 30 + 36 wide at the right limit; the chips stop 12 before it.
      {1180,
       {},
       30.0f,
       true,
       {{},
        {},
        PlacedRect{ImVec2(1098, 8), ImVec2(1164, 36)},
        PlacedRect{ImVec2(10, 1), ImVec2(1086, 43)}}},
      {1180, {}, 30.0f, false, {{}, {}, PlacedRect{ImVec2(1098, 8), ImVec2(1164, 36)}, {}}},
      // Less than 80 points left: no chips.
      {256 + 16 + 79,
       two,
       std::nullopt,
       true,
       {{PlacedRect{ImVec2(10, 0), ImVec2(132, 44)}, PlacedRect{ImVec2(134, 0), ImVec2(236, 44)}},
        246.0f,
        {},
        {}}},
      {256 + 16 + 80,
       two,
       std::nullopt,
       true,
       {{PlacedRect{ImVec2(10, 0), ImVec2(132, 44)}, PlacedRect{ImVec2(134, 0), ImVec2(236, 44)}},
        246.0f,
        {},
        PlacedRect{ImVec2(256, 1), ImVec2(336, 43)}}},
  };
  int row = 0;
  for (const Case& c : cases) {
    // The fields are compared one by one so that a failure names the part that moved.
    const NavLayout got = nav_layout(0, c.x1, 0, 44, c.tabs, c.sets, c.choices);
    EXPECT_EQ(got.tabs, c.want.tabs) << "row " << row;
    EXPECT_EQ(got.divider_x, c.want.divider_x) << "row " << row;
    EXPECT_EQ(got.sets, c.want.sets) << "row " << row;
    EXPECT_EQ(got.chips, c.want.chips) << "row " << row;
    ++row;
  }
}

// A chosen category survives the switch only if the new group has exactly that id. The comparison
// is case-sensitive, so "Games" is dropped although "games" exists, and an empty group drops any
// choice.
TEST(NavRow, CategoryFilterOnGroupSwitch) {
  const std::vector<std::string> ids = {"tools", "games"};
  EXPECT_EQ(category_after_group_switch(std::nullopt, ids), std::nullopt);
  EXPECT_EQ(category_after_group_switch(std::string("games"), ids), std::string("games"));
  EXPECT_EQ(category_after_group_switch(std::string("Games"), ids), std::nullopt);
  EXPECT_EQ(category_after_group_switch(std::string("games"), {}), std::nullopt);
}

// The checks have a fixed order. A configuration error wins even over a loaded catalog with apps;
// without a catalog, a failure decides between Unreachable and Loading; whether the list is empty
// matters only once a catalog exists.
TEST(AppListPanel, WholePanelState) {
  using S = ListPanelState;
  struct Case {
    bool config_error, catalog, failed, empty;
    S want;
  } cases[] = {
      {true, true, false, false, S::NotConfigured}, {true, false, true, true, S::NotConfigured},
      {false, false, true, true, S::Unreachable},   {false, false, false, true, S::Loading},
      {false, true, false, true, S::Empty},         {false, true, false, false, S::List},
  };
  for (const Case& c : cases)
    EXPECT_EQ(list_panel_state(c.config_error, c.catalog, c.failed, c.empty), c.want);
}

// A search of only blanks counts as no search, so without a category the notice says nothing is
// published, even when hits are passed. Hits in other places are named only when there is a search
// text: a category alone gives the plain "No app matches" line.
TEST(AppListPanel, EmptyNoticeTexts) {
  struct Case {
    const char* search;
    bool category;
    std::vector<std::string> hits;
    EmptyNotice want;
  } cases[] = {
      {"", false, {}, {"No apps yet", "Tarnwick has not published any apps yet."}},
      {"  ", false, {"Docker (2)"}, {"No apps yet", "Tarnwick has not published any apps yet."}},
      {"", true, {"Docker (2)"}, {"No results", "No app matches your search."}},
      {"zip", false, {}, {"No results", "No app matches your search."}},
      {"zip",
       true,
       {"Docker (2)", "Python (1)"},
       {"No results", "Found in: Docker (2), Python (1)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(empty_notice(c.search, c.category, c.hits), c.want);
  German german;
  EXPECT_EQ(empty_notice("zip", false, {"Docker (2)"}),
            (EmptyNotice{"Keine Treffer", "Gefunden in: Docker (2)"}));
  EXPECT_EQ(empty_notice("", false, {}).heading, "Noch keine Apps");
}

// The close button ends 16 before the right limit, the read button is its label plus 32 wide and
// ends 10 before close, and the title runs from 48 to 16 before read: 1064 - 16 - 48 = 1000.
TEST(AppListPanel, StripAndBannerGeometry) {
  const NewsStripLayout l = news_strip_layout(0, 1180, 23, 30);
  EXPECT_EQ(l.close, (PlacedRect{ImVec2(1136, 9), ImVec2(1164, 37)}));
  EXPECT_EQ(l.read, (PlacedRect{ImVec2(1064, 8), ImVec2(1126, 38)}));
  EXPECT_FLOAT_EQ(l.title_left, 48);
  EXPECT_FLOAT_EQ(l.title_width, 1000);
  // At 200 wide only 84 - 16 - 48 = 20 points would remain for the title, so the minimum of 80
  // applies.
  EXPECT_FLOAT_EQ(news_strip_layout(0, 200, 23, 30).title_width, 80);
  // The banner button is its label plus 36 wide, but at least 190: a label of 100 would need 136
  // and gets 190, one of 200 gets 236.
  EXPECT_EQ(banner_action_rect(1180, 23, 100), (PlacedRect{ImVec2(974, 8), ImVec2(1164, 38)}));
  EXPECT_EQ(banner_action_rect(1180, 23, 200), (PlacedRect{ImVec2(928, 8), ImVec2(1164, 38)}));

  // No progress and a total of 0 both give an empty bar, the latter without dividing by zero. 300
  // of 200 is held at 1 so that the bar cannot outgrow its frame.
  JobView job;
  EXPECT_EQ(banner_fraction(job), 0);
  job.progress = InstallProgress{50, 0, InstallStage::Downloading};
  EXPECT_EQ(banner_fraction(job), 0);
  job.progress = InstallProgress{50, 200, InstallStage::Downloading};
  EXPECT_FLOAT_EQ(banner_fraction(job), 0.25f);
  job.progress = InstallProgress{300, 200, InstallStage::Verifying};
  EXPECT_FLOAT_EQ(banner_fraction(job), 1);
}

}  // namespace
}  // namespace kvx
