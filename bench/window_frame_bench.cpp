// CPU time of one frame of the whole window's panels in a headless ImGui
// context (the real fonts, no GL): the title bar, footer, toolbar,
// navigation row and the app list with its filter, sort and sections, laid
// out as the frame lays them out, with 50, 500 and 5,000 Windows programs as
// cards and as rows, every icon texture already loaded and a tenth of the
// apps installed. The list is scrolled to its middle, so the same number of
// cards is in view whatever the catalog's size; what grows with it is the
// per-frame work over the whole catalog (filter, sort, sections).
#include <benchmark/benchmark.h>

#include <imgui_internal.h>

#include <memory>
#include <string_view>
#include <vector>

#include "bench/programs_app.hpp"
#include "launcher/src/controller/frame.hpp"
#include "launcher/src/views/panels.hpp"
#include "launcher/src/views/title_bar.hpp"
#include "testing/imgui_harness.hpp"
#include "testing/temp_dir.hpp"

namespace {

// Scrolls the app list's area (a child window whose name ends in its id).
void scroll_app_list(float y) {
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    if (std::string_view(window->Name).find("kvx-app-list") != std::string_view::npos)
      window->ScrollTarget.y = y;
  }
}

void WindowFrame(benchmark::State& state, kvx::ViewMode view) {
  const size_t count = static_cast<size_t>(state.range(0));
  kvx::testing::TempDir tmp;
  kvx::bench::ProgramsApp programs(tmp.path(), count, view);
  kvx::LauncherApp& app = *programs.app;
  app.catalog_status.value = kvx::CatalogStatus::Loaded{};
  kvx::State shared;
  shared.apps = programs.installed;
  app.state = std::make_shared<kvx::SharedState>(std::move(shared));

  kvx::testing::ImGuiHarness ui(ImVec2(1180, 720));
  std::vector<kvx::UiAction> actions;
  kvx::WindowCommands window{};
  auto body = [&] { kvx::draw_panel_set(app, app.view_cache, window, actions); };
  // Half the list's height down: the middle of the catalog is in view.
  // Four cards to a grid row: the rows are whole.
  const int grid_rows = (count + 3) / 4;
  const float rows = view == kvx::ViewMode::List ? static_cast<float>(count) * 68
                                                 : static_cast<float>(grid_rows) * 238;
  for (int i = 0; i < 3; ++i) {
    ui.frame_in_window(body);
    ui.make_current();
    scroll_app_list(rows / 2);
  }
  for (auto _ : state) {
    ui.frame_in_window(body);
    actions.clear();
  }
  state.counters["apps"] = static_cast<double>(app.catalog->apps.size());
}

BENCHMARK_CAPTURE(WindowFrame, grid, kvx::ViewMode::Grid)
    ->Arg(50)
    ->Arg(500)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(WindowFrame, list, kvx::ViewMode::List)
    ->Arg(50)
    ->Arg(500)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
