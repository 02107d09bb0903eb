// The news dialog: the posts of the signed news feed that have not expired,
// pinned ones first, each with its badges, date, author, title, Markdown body
// and a button to the app it is about. It keeps no state of its own and
// changes no settings; it reads the window's feed afresh in every frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/catalog.hpp"
#include "core/src/news.hpp"
#include "ui/src/theme.hpp"

namespace kvx {

struct LauncherApp;
struct UiAction;
struct ViewCache;

// The dialog's width for a window width: width − 140 within 460 … 780.
float news_width(float window_width);

// The web feed of the repository: its base address without trailing '/',
// then "/news.xml" ("/news-de.xml" while German is active).
std::string news_feed_address(std::string_view repository_base, bool german);

// The badges of a post, in order: "Pinned post", "Important", "New version".
std::vector<std::pair<std::string, Color>> news_post_pills(const NewsPost& post);

// The parts of the line beside the badges: the date, and "· author" when
// there is one.
std::vector<std::string> news_post_meta_parts(const NewsPost& post);

// The "Open {}" button of a post about an app of the catalog: its label and
// what it pushes (the details of a Windows app, the package or Android dialog
// of the others); none without such an app.
struct NewsAppButton {
  std::string label;
  std::string app_id;
  bool package = false;  // OpenPackage; else OpenDetails
};
std::optional<NewsAppButton> news_app_button(const std::optional<Catalog>& catalog,
                                             const NewsPost& post);

// The posts shown at `now`: copies of the visible posts of the feed; none
// without a feed.
std::vector<NewsPost> news_posts_at(const std::optional<NewsFeed>& feed, const DateTime& now);

// One frame of the dialog; false once "Close" was clicked.
bool news_dialog(const LauncherApp& app, ViewCache& cache, std::vector<UiAction>& actions);

}  // namespace kvx
