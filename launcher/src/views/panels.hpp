// The window's fixed panels as the frame opens them: the title bar, the
// footer, the toolbar, the navigation row and the central app list. Each
// body draws into the current ImGui window (the panel's area) from the
// window's state, which it only reads, fills in the view cache (icons), and
// pushes every change, the search text, group and category filter too, as a
// UiAction, which the frame applies after drawing.
#pragma once

#include <cstddef>
#include <vector>

#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/jobs.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/views/title_bar.hpp"

namespace kvx {

// The title panel: the feedback address of the build configuration, the
// news button with its unread count, then the bar. Settings pushes
// OpenSettings, News OpenNews and Feedback OpenUrl with its address.
void draw_title_panel(const LauncherApp& app, std::vector<UiAction>& actions,
                      WindowCommands& window);
// The footer; its web-site link pushes OpenUrl.
void draw_footer(const LauncherApp& app, std::vector<UiAction>& actions);
// The search field pushes SetSearch when its text changes.
void draw_toolbar(const LauncherApp& app, std::vector<UiAction>& actions);
// A tab of another group pushes SelectGroup, a category chip SelectCategory.
void draw_nav(const LauncherApp& app, std::vector<UiAction>& actions);
void draw_app_list(const LauncherApp& app, ViewCache& cache, std::vector<UiAction>& actions);

// The five panels at their places in the current GUI window, which covers
// the whole display without padding or spacing.
void draw_panel_set(const LauncherApp& app, ViewCache& cache, WindowCommands& window,
                    std::vector<UiAction>& actions);

// Whether the frame opens the navigation row: a catalog without a
// configuration error, and two or more groups to offer, category choices,
// or the Programs group with at least one set.
bool nav_row_visible(const LauncherApp& app);

// The posts visible now that were published after `news_seen` (all of
// them when it is not set).
size_t unread_news_count(const LauncherApp& app);

}  // namespace kvx
