// Frames of the whole window (headless ImGui with the real fonts, no GL; 20
// Windows programs as cards) while a dialog with much repository content is
// open, beside the same window with no dialog:
// - the news dialog with a feed of 200 posts (bodies of about 1,500
//   characters, and of 20,000, the most a post may have), scrolled through
//   from the first post to the last, three notches of the wheel per frame;
// - the details dialog and the package dialog of an app whose name and
//   summary are 10,000 characters long, the pointer first away from the
//   header, then resting on the name (its whole text as a tooltip).
// Each frame is timed as the UI thread runs it. Counters: "idle_longest_ms"
// and "idle_p90_ms" of the window without a dialog, "open_ms" of the frame
// that opens the dialog, "longest_ms" and "p90_ms" of the frames with it,
// "growth_MB", the resident memory's largest growth over the idle window's
// while the dialog is open, and "frames". The idle window's longest frame
// is the one that looks for running programs (every 2 s); the dialog's
// frames have their share of those too.
#include <benchmark/benchmark.h>

#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "bench/memory.hpp"
#include "bench/programs_app.hpp"
#include "core/src/datetime.hpp"
#include "launcher/src/controller/actions.hpp"
#include "launcher/src/controller/frame.hpp"
#include "launcher/src/shell/frame_window.hpp"
#include "launcher/tests/shell/headless_shell.hpp"
#include "testing/imgui_harness.hpp"
#include "testing/temp_dir.hpp"

namespace {

using kvx::bench::resident_mb;

// The window's frames at 60 a second, each timed.
class TimedWindow {
 public:
  explicit TimedWindow(const std::filesystem::path& dir)
      : programs_(dir, 20, kvx::ViewMode::Grid), ui_(ImVec2(1180, 720)) {
    app().catalog_status.value = kvx::CatalogStatus::Loaded{};
    kvx::State shared;
    shared.apps = programs_.installed;
    app().state = std::make_shared<kvx::SharedState>(std::move(shared));
  }
  kvx::LauncherApp& app() { return *programs_.app; }
  kvx::testing::ImGuiHarness& ui() { return ui_; }

  double frame() {
    const auto start = std::chrono::steady_clock::now();
    ui_.frame([&] {
      shell_.begin_frame();
      kvx::update(app(), shell_, hooks_);
      shell_.end_frame();
    });
    shell_.now += 1.0 / 60.0;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  }

 private:
  kvx::bench::ProgramsApp programs_;
  kvx::testing::ImGuiHarness ui_;
  kvx::testing::HeadlessShell shell_;
  const kvx::FrameHooks hooks_;
};

struct Frames {
  std::vector<double> ms;
  void add(double v) { ms.push_back(v); }
  double longest() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
  double p90() const {
    if (ms.empty()) return 0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, sorted.size() * 9 / 10)];
  }
};

// The idle window's frames, then those of `open` (which opens the dialog)
// and `step` (input before each frame, false once it is done), into the
// counters.
void measure(benchmark::State& state, TimedWindow& window, const std::function<void()>& open,
             const std::function<bool(int)>& step) {
  Frames idle, shown;
  double growth = 0;
  for (auto _ : state) {
    idle = {};
    shown = {};
    // The first frames build the font atlas and settle the layout.
    for (int i = 0; i < 10; ++i) window.frame();
    for (int i = 0; i < 120; ++i) idle.add(window.frame());
    const double before = resident_mb();
    open();
    for (int i = 0; step(i); ++i) {
      shown.add(window.frame());
      growth = std::max(growth, resident_mb() - before);
    }
    window.app().dialog.reset();
    window.frame();
  }
  state.counters["idle_longest_ms"] = idle.longest();
  state.counters["idle_p90_ms"] = idle.p90();
  state.counters["open_ms"] = shown.ms.empty() ? 0 : shown.ms.front();
  state.counters["longest_ms"] = shown.longest();
  state.counters["p90_ms"] = shown.p90();
  state.counters["growth_MB"] = growth;
  state.counters["frames"] = static_cast<double>(shown.ms.size());
}

// A post's body of about `size` characters: paragraphs with emphasis and a
// link, and a list.
std::string post_body(int post, size_t size) {
  std::string body;
  for (int part = 0; body.size() < size; ++part) {
    if (part % 3 == 2) {
      body += fmt::format(
          "- Item {} of post {} with `code`\n- Another [link](https://x.test/{}/{})\n\n", part,
          post, post, part);
    } else {
      body += fmt::format(
          "Paragraph {} of post **{}**: the new release brings *faster* start-up, a "
          "[changelog](https://x.test/{}/{}) and fixes for the settings form. ",
          part, post, post, part);
      body += "Words that wrap over several lines in the dialog's width follow here.\n\n";
    }
  }
  return body;
}

// The scroll area of the open dialog's body: the child window with the
// largest range.
ImGuiWindow* dialog_scroll_area() {
  ImGuiWindow* found = nullptr;
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
    if ((window->Flags & ImGuiWindowFlags_ChildWindow) && window->Active &&
        std::string_view(window->Name).find("kvx-app-list") == std::string_view::npos &&
        (!found || window->ScrollMax.y > found->ScrollMax.y))
      found = window;
  return found;
}

void NewsFeedFrames(benchmark::State& state) {
  kvx::testing::TempDir dir;
  TimedWindow window(dir.path());
  kvx::NewsFeed feed;
  feed.format = 1;
  const kvx::DateTime now = kvx::DateTime::now();
  for (int i = 0; i < 200; ++i) {
    kvx::NewsPost post;
    post.id = fmt::format("post-{:03}", i);
    post.title = fmt::format("News number {}", i);
    post.body = post_body(i, static_cast<size_t>(state.range(0)));
    post.published_at = kvx::DateTime::from_unix(now.seconds - 3600 * (i + 1));
    post.author = "The team";
    feed.posts.push_back(std::move(post));
  }
  window.app().news = std::move(feed);
  bool at_end = false;
  measure(
      state, window,
      [&] {
        window.app().dialog = kvx::Dialog{kvx::NewsDialog{}};
        at_end = false;
      },
      [&](int i) {
        // A few frames to open, then three notches per frame down to the
        // end.
        window.ui().move_mouse(ImVec2(590, 360));
        window.ui().make_current();
        if (i >= 4) {
          const ImGuiWindow* area = dialog_scroll_area();
          if (at_end || i > 20000) return false;
          at_end = area && area->ScrollMax.y > 0 && area->Scroll.y >= area->ScrollMax.y;
          ImGui::GetIO().MouseWheel = -3;
        }
        return true;
      });
  state.counters["posts"] = 200;
}
BENCHMARK(NewsFeedFrames)
    ->Arg(1500)
    ->Arg(20000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->ArgName("body_chars");

// Argument 0: the details dialog; 1: the package dialog.
void HugeHeaderFrames(benchmark::State& state) {
  kvx::testing::TempDir dir;
  TimedWindow window(dir.path());
  std::string name = "Name";
  while (name.size() < 10'000) name += " word";
  // The first program of the catalog, or made a Python package.
  kvx::Catalog& catalog = *window.app().catalog;
  kvx::AppEntry entry = catalog.apps.front();
  const bool package = state.range(0) == 1;
  entry.name = name;
  entry.summary = name;
  if (package) {
    entry.kind = kvx::AppKind::Pypi;
    entry.pypi = kvx::PypiSettings{"big-name"};
    catalog.apps.erase(catalog.apps.begin());
    catalog.packages.push_back(entry);
  } else {
    catalog.apps.front() = entry;
  }
  const std::string id = entry.id;
  bool tooltip = false;
  int rows_before = 0;
  measure(
      state, window,
      [&] {
        if (package)
          kvx::open_package_dialog(window.app(), id);
        else
          window.app().dialog = kvx::Dialog{kvx::DetailsDialog{id}};
      },
      [&](int i) {
        // Away from the header, then on the first row of the name (its
        // largest text), where its tooltip opens.
        if (i < 60) {
          window.ui().move_mouse(ImVec2(5, 700));
        } else if (i == 60) {
          const kvx::testing::DrawnText* row = nullptr;
          const std::vector<kvx::testing::DrawnText> texts = window.ui().texts();
          for (const kvx::testing::DrawnText& t : texts)
            if (t.text.starts_with("Name") && (!row || t.size > row->size)) row = &t;
          if (row)
            window.ui().move_mouse(
                ImVec2((row->min.x + row->max.x) / 2, (row->min.y + row->max.y) / 2));
          else
            state.SkipWithError("the name is not drawn");
        }
        if (i == 59 || i == 119) {
          int rows = 0;
          for (const kvx::testing::DrawnText& t : window.ui().texts())
            rows += t.text.find("word") != std::string::npos;
          if (i == 59)
            rows_before = rows;
          else
            tooltip = rows > rows_before + 3;
        }
        return i < 120;
      });
  // The last frame drew the whole name as a tooltip: many more rows of it.
  state.counters["tooltip"] = tooltip ? 1 : 0;
}
BENCHMARK(HugeHeaderFrames)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->ArgName("package");

}  // namespace
