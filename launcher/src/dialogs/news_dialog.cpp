#include "launcher/src/dialogs/news_dialog.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/src/strings.hpp"
#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "core/src/i18n.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/dialogs/body_parts.hpp"
#include "launcher/src/dialogs/dialog_frame.hpp"
#include "launcher/src/dialogs/dialogs.hpp"
#include "launcher/src/net/repo.hpp"
#include "ui/src/icons.hpp"
#include "ui/src/markdown.hpp"
#include "ui/src/widgets.hpp"

namespace kvx {

namespace dp = dialog_parts;

float news_width(float window_width) {
  return dp::clamp_to(window_width - 140, 460, 780);
}

std::string news_feed_address(std::string_view repository_base, bool german) {
  return std::string(without_trailing_slashes(repository_base)) +
         (german ? "/news-de.xml" : "/news.xml");
}

std::vector<std::pair<std::string, Color>> news_post_pills(const NewsPost& post) {
  std::vector<std::pair<std::string, Color>> pills;
  if (post.pinned) pills.emplace_back(tr("Pinned post"), LINK);
  if (post.important) pills.emplace_back(tr("Important"), WARNING);
  if (post.kind == NewsKind::Release) pills.emplace_back(tr("New version"), SUCCESS);
  return pills;
}

std::vector<std::string> news_post_meta_parts(const NewsPost& post) {
  std::vector<std::string> parts{date_text(post.published_at)};
  const std::string_view author = trim_unicode(post.author);
  if (!author.empty()) parts.push_back(fill_placeholders("· {}", author));
  return parts;
}

std::optional<NewsAppButton> news_app_button(const std::optional<Catalog>& catalog,
                                             const NewsPost& post) {
  if (!catalog || !post.app_id) return std::nullopt;
  const AppEntry* entry = find_app(*catalog, *post.app_id);
  if (!entry) return std::nullopt;
  const bool package = entry->kind != AppKind::App && entry->kind != AppKind::Launcher;
  return NewsAppButton{tr_fmt("Open {}", entry->name), entry->id, package};
}

std::vector<NewsPost> news_posts_at(const std::optional<NewsFeed>& feed, const DateTime& now) {
  std::vector<NewsPost> posts;
  if (!feed) return posts;
  for (const NewsPost* post : visible_news_posts(*feed, now)) posts.push_back(*post);
  return posts;
}

namespace {

// The height taken for a post that was never drawn: about a title, a date
// line and a few lines of text.
constexpr float kNewsPostEstimate = 140.0f;

void news_list_body(const LauncherApp& app, ViewCache& cache, const std::vector<NewsPost>& posts,
                    float dialog_width, float area_height, std::vector<UiAction>& actions) {
  const Palette& p = palette();
  if (posts.empty()) {
    ImGui::Dummy(ImVec2(0, 20));
    dp::centered_label(tr("No news yet."), body_font(14), p.muted_text);
    ImGui::Dummy(ImVec2(0, 20));
    return;
  }
  const bool german = is_german();
  // Only the posts inside the scroll area are laid out: a feed may hold
  // hundreds, and each body is a Markdown text. A post out of sight keeps
  // its place with the height it had when last drawn (an estimate before
  // that), so the scroll bar stays steady while the user scrolls through.
  ImGuiStorage* heights = ImGui::GetStateStorage();
  // What the scroll area can show, in the coordinates of its content; the
  // area's largest height rather than its current one, so the first frame
  // of the dialog lays out all it may show and opens at its settled size.
  const float shown_top = ImGui::GetScrollY();
  const float shown_bottom = shown_top + area_height;
  for (size_t i = 0; i < posts.size(); ++i) {
    const NewsPost& post = posts[i];
    ImGui::PushID(static_cast<int>(i));
    if (i > 0) {
      ImGui::Dummy(ImVec2(0, 6));
      divider();
      ImGui::Dummy(ImVec2(0, 6));
    }
    const ImGuiID height_key = ImGui::GetID(post.id.c_str());
    const float known = heights->GetFloat(height_key, -1);
    const float estimate = known > 0 ? known : kNewsPostEstimate;
    const float top = ImGui::GetCursorPosY();
    if (top >= shown_bottom || top + estimate <= shown_top) {
      ImGui::Dummy(ImVec2(0, estimate));
      ImGui::PopID();
      continue;
    }
    // Pills, date and author wrap as a row: a narrow dialog or a long
    // German pill must not push the date out of sight.
    dp::WrapRow row(6);
    for (const auto& [text, color] : news_post_pills(post)) {
      row.next(pill_label_size(text).x);
      pill_label(text, color);
    }
    for (const std::string& part : news_post_meta_parts(post)) {
      row.next(dp::text_width(part, body_font(12)));
      dp::label(part, body_font(12), p.faint_text, true);
    }

    ImGui::Dummy(ImVec2(0, 2));
    dp::label(post_title(post, german), heading_font(16.5f), p.text, true);

    const std::string body = post_body(post, german);
    bool loading = false;
    if (!body.empty()) {
      ImGui::Dummy(ImVec2(0, 2));
      // Parsed and laid out on another thread, as every text from the
      // repository is; links open as every link of the window does.
      const auto shown = markdown_view_in_background(
          cache.markdown_cache, markdown_key(fmt::format("news\n{}\n{}", post.id, german), body),
          body, ImGui::GetContentRegionAvail().x, std::max(dialog_width - 60, 200.0f));
      if (!shown) {
        loading = true;
        dp::label(tr("Loading…"), body_font(13), p.muted_text, true);
      } else if (*shown) {
        actions.push_back(UiAction{UiAction::OpenUrl{**shown}});
      }
    }

    if (auto open = news_app_button(app.catalog, post)) {
      ImGui::Dummy(ImVec2(0, 4));
      if (button(open->label, ButtonStyle::plain()).clicked) {
        if (open->package)
          actions.push_back(UiAction{UiAction::OpenPackage{open->app_id}});
        else
          actions.push_back(UiAction{UiAction::OpenDetails{open->app_id}});
      }
    }
    // The height the post takes at this width, for the frames in which it
    // is out of sight. While its text loads it keeps the room it had, so
    // that the posts below do not move up into sight and start loading too.
    const float height = ImGui::GetCursorPosY() - top - ImGui::GetStyle().ItemSpacing.y;
    if (!loading) {
      heights->SetFloat(height_key, height);
    } else if (height < estimate) {
      ImGui::Dummy(ImVec2(0, std::max(estimate - height - ImGui::GetStyle().ItemSpacing.y, 0.0f)));
    }
    ImGui::PopID();
  }
}

}  // namespace

bool news_dialog(const LauncherApp& app, ViewCache& cache, std::vector<UiAction>& actions) {
  const Palette& p = palette();
  const ImVec2 window = ImGui::GetIO().DisplaySize;
  const float width = news_width(window.x);
  dp::fix_content_width(width);

  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(22, 22));
  paint_icon(ImGui::GetWindowDrawList(), at, ImVec2(at.x + 22, at.y + 22), Icon::Bell, LINK);
  ImGui::SameLine();
  dp::label(tr("News"), heading_font(19), p.text);
  ImGui::Dummy(ImVec2(0, 10));

  const std::vector<NewsPost> posts = news_posts_at(app.news, DateTime::now());
  const float area_height = dp::clamp_to(window.y - 240, 220, 640);
  dp::bounded_scroll_area("##kvx-news", width, area_height,
                          [&] { news_list_body(app, cache, posts, width, area_height, actions); });

  bool open = true;
  dialog_footer([&](DialogFooter& row) {
    if (row.button(tr("Close"), ButtonStyle::plain()).clicked) open = false;
    if (app.worker && app.worker->repo) {
      const std::string feed = news_feed_address(app.worker->repo->base, is_german());
      if (row.button(tr("RSS feed"), ButtonStyle::plain()).clicked)
        actions.push_back(UiAction{UiAction::OpenUrl{feed}});
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", feed.c_str());
    }
  });
  return open;
}

bool draw_news_dialog(NewsDialog&, const LauncherApp& app, ViewCache& cache,
                      std::vector<UiAction>& actions) {
  return news_dialog(app, cache, actions);
}

}  // namespace kvx
