// One frame of the app list's body in a headless ImGui context (the real
// fonts, no GL): 50, 500 and 5,000 Windows programs as cards and as rows,
// every icon texture already loaded, a tenth of the apps installed. The
// time per frame should stay flat from 500 to 5,000 apps: only the cards in
// view are drawn.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/programs_app.hpp"
#include "launcher/src/views/catalog_views.hpp"
#include "testing/imgui_harness.hpp"
#include "testing/temp_dir.hpp"

namespace {

void ListBodyFrame(benchmark::State& state, kvx::ViewMode view) {
  const size_t count = static_cast<size_t>(state.range(0));
  kvx::testing::TempDir tmp;
  kvx::bench::ProgramsApp programs(tmp.path(), count, view);
  kvx::LauncherApp& app = *programs.app;
  app.state = std::make_shared<kvx::SharedState>(kvx::State{});
  const kvx::InstalledSnapshot& installed = programs.installed;
  std::vector<kvx::AppSection> sections(1);
  sections[0].title = "Apps";
  for (const kvx::AppEntry& entry : app.catalog->apps) sections[0].apps.push_back(&entry);

  kvx::testing::ImGuiHarness ui(ImVec2(1180, 720));
  std::vector<kvx::UiAction> actions;
  // The app list's scroll area, scrolled 1,500 points down: the same apps
  // are in view whatever the list's length, so only the length varies.
  auto body = [&] {
    ImGui::BeginChild("list", ImVec2(1180, 720 - 44 - 60 - 44 - 28));
    kvx::catalog_list_body(app, app.view_cache, sections, actions, installed);
    ImGui::SetScrollY(1500);
    ImGui::EndChild();
  };
  for (int i = 0; i < 3; ++i) ui.frame_in_window(body);
  for (auto _ : state) {
    ui.frame_in_window(body);
    benchmark::DoNotOptimize(actions);
  }
  state.counters["apps"] = static_cast<double>(app.catalog->apps.size());
}

BENCHMARK_CAPTURE(ListBodyFrame, grid, kvx::ViewMode::Grid)
    ->Arg(50)
    ->Arg(500)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ListBodyFrame, list, kvx::ViewMode::List)
    ->Arg(50)
    ->Arg(500)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
