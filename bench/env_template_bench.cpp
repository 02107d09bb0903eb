// The Docker settings form with an env template of 100,000 variables
// (about 3.5 MB; every fourth with help, every tenth commented out, every
// fiftieth an empty password):
// - reading the template;
// - preparing the forms on the files job's thread (reading, this PC's
//   values, random passwords);
// - the dialog taking the job's result in a frame: the UI thread's stall,
//   with the longest one seen as the counter "longest_ms";
// - one frame of the open dialog with the form, scrolled to its middle
//   (headless ImGui with the real fonts, no GL).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/src/docker.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/dialogs/dialog_frame.hpp"
#include "launcher/src/dialogs/package/package_dialog.hpp"
#include "launcher/src/foundation/paths.hpp"
#include "sys/src/lock.hpp"
#include "testing/imgui_harness.hpp"
#include "testing/temp_dir.hpp"

namespace {

std::string env_template(size_t variables) {
  std::string text;
  for (size_t i = 0; i < variables; ++i) {
    if (i % 4 == 0) text += fmt::format("# What setting {} is for\n", i);
    if (i % 50 == 0)
      text += fmt::format("SERVICE_{}_PASSWORD=\n", i);
    else if (i % 10 == 0)
      text += fmt::format("# OPTION_{}=default-{}\n", i, i);
    else
      text += fmt::format("SETTING_{}=value-{}\n", i, i);
  }
  return text;
}

kvx::DockerVariant bench_variant() {
  kvx::DockerVariant variant;
  variant.id = "web";
  variant.name = "Web";
  variant.compose = "compose.yml";
  variant.env_files = {".env"};
  return variant;
}

// The window object with a Docker app whose variant lists the template.
struct DockerApp {
  explicit DockerApp(const std::filesystem::path& dir)
      : app(std::make_unique<kvx::LauncherApp>(
            *(*kvx::sys::FileLock::try_acquire(dir / "launcher.lock")))) {
    app->paths = kvx::Paths{dir, {}};
    app->state = std::make_shared<kvx::SharedState>(kvx::State{});
    entry.id = "stack";
    entry.name = "Stack";
    entry.kind = kvx::AppKind::Docker;
    kvx::ChannelPointer pointer;
    pointer.version = *kvx::parse_version("1.0.0");
    pointer.docker = kvx::DockerRelease{{bench_variant()}};
    entry.channels[kvx::Channel::Stable] = pointer;
    kvx::Catalog catalog;
    catalog.packages = {entry};
    app->catalog = std::move(catalog);
  }
  kvx::PackageDialogState state() const {
    kvx::PackageDialogState s;
    s.app_id = entry.id;
    s.kind = entry.kind;
    s.release = *kvx::parse_version("1.0.0");
    s.variant = "web";
    s.requested_files = kvx::FilesKey{*s.release, "web"};
    return s;
  }
  std::unique_ptr<kvx::LauncherApp> app;
  kvx::AppEntry entry;
};

void EnvTemplateRead(benchmark::State& state) {
  const std::string text = env_template(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kvx::read_env_template(text));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(EnvTemplateRead)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void EnvPrepareFiles(benchmark::State& state) {
  const std::vector<kvx::DownloadedFile> files = {
      {".env", env_template(static_cast<size_t>(state.range(0)))}};
  kvx::testing::TempDir dir;
  for (auto _ : state)
    benchmark::DoNotOptimize(kvx::prepare_files(files, bench_variant(), dir.path()));
}
BENCHMARK(EnvPrepareFiles)->Arg(100000)->Unit(benchmark::kMillisecond);

void EnvApplyFilesResult(benchmark::State& state) {
  kvx::testing::TempDir dir;
  DockerApp docker(dir.path());
  const kvx::PreparedFiles prepared = kvx::prepare_files(
      {{".env", env_template(static_cast<size_t>(state.range(0)))}}, bench_variant(), dir.path());
  double longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    kvx::PackageDialogState dialog = docker.state();
    kvx::FilesJobResult result = prepared;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    kvx::apply_files_result(*docker.app, docker.entry, dialog, std::move(result));
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    longest = std::max(longest, took.count());
    state.PauseTiming();
    dialog = {};  // freeing the forms is not the stall measured
    state.ResumeTiming();
  }
  state.counters["longest_ms"] = longest;
}
// Each run copies the prepared result outside the timing, which takes far
// longer than what is timed: a few runs only.
BENCHMARK(EnvApplyFilesResult)->Arg(100000)->Iterations(5)->Unit(benchmark::kMicrosecond);

void EnvFormFrame(benchmark::State& state) {
  kvx::testing::TempDir dir;
  DockerApp docker(dir.path());
  kvx::PackageDialogState dialog = docker.state();
  kvx::apply_files_result(
      *docker.app, docker.entry, dialog,
      kvx::prepare_files({{".env", env_template(static_cast<size_t>(state.range(0)))}},
                         bench_variant(), dir.path()));
  docker.app->dialog =
      kvx::Dialog{kvx::PackageDialog{std::make_unique<kvx::PackageDialogState>(std::move(dialog))}};

  kvx::testing::ImGuiHarness ui(ImVec2(1180, 720));
  std::vector<kvx::UiAction> actions;
  uint64_t frame = 0;
  auto draw = [&] {
    ui.frame([&] {
      actions.clear();
      kvx::dialog_step(*docker.app, ++frame, actions);
    });
  };
  for (int i = 0; i < 6; ++i) draw();
  // The wheel over the scroll area, far enough to reach the middle of a
  // long form.
  ui.move_mouse(ImVec2(590, 360));
  draw();
  ui.io().MouseWheel = -static_cast<float>(state.range(0)) / 10;
  for (int i = 0; i < 3; ++i) draw();
  for (auto _ : state) draw();
}
BENCHMARK(EnvFormFrame)->Arg(20)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
