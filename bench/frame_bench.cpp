// CPU time of one frame of the main window's update in a headless ImGui
// context (the real fonts, no GL), with the demo catalog grown to 5,000
// apps and a tenth of them installed. The frame's clock runs at 60 frames a
// second, so the timers (running apps every 2 s, the link hand-over every
// second) take their share as in the real window.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/src/catalog.hpp"
#include "launcher/src/engine/platform_locks.hpp"
#include "launcher/src/shell/frame_window.hpp"
#include "launcher/tests/shell/headless_shell.hpp"
#include "testing/imgui_harness.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The demo repository's builder gives every "$file" member the size and
// SHA-256 of that file; the frame reads neither, so any valid pair does.
void fill_files(nlohmann::json& value) {
  if (value.is_object()) {
    if (value.contains("$file")) {
      value.erase("$file");
      value["size"] = 1;
      value["sha256"] = std::string(64, '0');
    }
    for (auto& [key, member] : value.items()) fill_files(member);
  } else if (value.is_array()) {
    for (auto& item : value) fill_files(item);
  }
}

// demo/catalog.json with its Windows program copied until the catalog
// holds `count` apps.
kvx::Catalog grown_demo_catalog(size_t count) {
  std::ifstream in(fs::path(KVX_SOURCE_DIR) / "demo/catalog.json");
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json doc = nlohmann::json::parse(text.str());
  fill_files(doc);
  nlohmann::json& apps = doc["apps"];
  nlohmann::json program;
  for (const auto& app : apps)
    if (app.value("kind", "app") == "app") program = app;
  for (size_t i = apps.size(); i < count; ++i) {
    nlohmann::json copy = program;
    copy["id"] = "demo-app-" + std::to_string(i);
    copy["name"] = "Demo App " + std::to_string(i);
    apps.push_back(std::move(copy));
  }
  auto catalog = kvx::read_catalog(doc.dump());
  if (!catalog) throw std::runtime_error(catalog.error().chain_text());
  return std::move(*catalog);
}

void UpdateFrame(benchmark::State& state) {
  kvx::testing::TempDir dir;
  auto lock = kvx::try_launcher_lock(dir.path());
  if (!lock || !*lock) {
    state.SkipWithError("no lock");
    return;
  }
  kvx::LauncherApp app(std::move(**lock));
  app.paths = kvx::Paths{dir.path(), {}};
  app.catalog = grown_demo_catalog(static_cast<size_t>(state.range(0)));
  app.catalog_status.value = kvx::CatalogStatus::Loaded{};
  app.state = std::make_shared<kvx::SharedState>(kvx::State{});
  {
    auto guard = app.state->lock();
    for (size_t i = 0; i < app.catalog->apps.size(); i += 10) {
      kvx::InstalledApp record;
      record.id = app.catalog->apps[i].id;
      record.install_dir = (dir.path() / record.id).string();
      guard->apps[record.id] = record;
    }
  }

  kvx::testing::ImGuiHarness ui;
  kvx::testing::HeadlessShell shell;
  const kvx::FrameHooks hooks;
  auto frame = [&] {
    ui.frame([&] {
      shell.begin_frame();
      kvx::update(app, shell, hooks);
      shell.end_frame();
    });
    shell.now += 1.0 / 60.0;
  };
  frame();  // the first frame takes the process snapshot at once
  for (auto _ : state) frame();
  state.counters["apps"] = static_cast<double>(app.catalog->apps.size());
}
BENCHMARK(UpdateFrame)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
