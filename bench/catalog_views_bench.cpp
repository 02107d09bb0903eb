// One frame of the app list's body in a headless ImGui context (the real
// fonts, no GL): 50, 500 and 5,000 Windows programs as cards and as rows,
// every icon texture already loaded, a tenth of the apps installed. The
// time per frame should stay flat from 500 to 5,000 apps: only the cards in
// view are drawn.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "bench/catalog_fixture.hpp"
#include "core/src/catalog.hpp"
#include "launcher/src/app/catalog_views.hpp"
#include "sys/src/lock.hpp"
#include "testing/imgui_harness.hpp"
#include "testing/temp_dir.hpp"
#include "ui/src/textures.hpp"

namespace {

class NullUploader : public kvx::TextureUploader {
 public:
  kvx::TextureId create_texture(std::string_view, const kvx::ColorImage&,
                                const kvx::TextureOptions&) override {
    return ++next_;
  }
  void free_texture(kvx::TextureId) noexcept override {}

 private:
  kvx::TextureId next_ = 0;
};

// The shared 5,000-app catalog with every app in the Programs group.
const kvx::Catalog& programs_catalog() {
  static const kvx::Catalog catalog = [] {
    kvx::Catalog c = *kvx::read_catalog(kvx::bench::catalog_document());
    for (auto* list : {&c.packages, &c.android, &c.play, &c.upcoming}) {
      for (kvx::AppEntry& app : *list) {
        app.kind = kvx::AppKind::App;
        c.apps.push_back(std::move(app));
      }
      list->clear();
    }
    return c;
  }();
  return catalog;
}

void ListBodyFrame(benchmark::State& state, kvx::ViewMode view) {
  const size_t count = static_cast<size_t>(state.range(0));
  kvx::testing::TempDir tmp;
  kvx::LauncherApp app(*(*kvx::sys::FileLock::try_acquire(tmp / "launcher.lock")));
  app.state = std::make_shared<kvx::SharedState>(kvx::State{});
  app.settings.view = view;
  kvx::Catalog catalog = programs_catalog();
  catalog.apps.resize(std::min(count, catalog.apps.size()));
  app.catalog = std::move(catalog);

  kvx::TextureManager textures(std::make_shared<NullUploader>());
  kvx::ColorImage pixel{1, 1, {255, 255, 255, 255}};
  kvx::InstalledSnapshot installed;
  for (size_t i = 0; i < app.catalog->apps.size(); ++i) {
    const kvx::AppEntry& entry = app.catalog->apps[i];
    if (entry.icon)
      app.icon_textures[*entry.icon] =
          kvx::register_texture(textures, *entry.icon, pixel, kvx::TextureOptions{});
    if (i % 10 == 0) {
      kvx::InstalledApp record;
      record.id = entry.id;
      record.version = *kvx::parse_version("0.1.0");
      installed[entry.id] = record;
    }
  }
  std::vector<kvx::AppSection> sections(1);
  sections[0].title = "Apps";
  for (const kvx::AppEntry& entry : app.catalog->apps) sections[0].apps.push_back(&entry);

  kvx::testing::ImGuiHarness ui(ImVec2(1180, 720));
  std::vector<kvx::UiAction> actions;
  // The app list's scroll area, scrolled 1,500 points down: the same apps
  // are in view whatever the list's length, so only the length varies.
  auto body = [&] {
    ImGui::BeginChild("list", ImVec2(1180, 720 - 44 - 60 - 44 - 28));
    kvx::catalog_list_body(app, sections, actions, installed);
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
