// Markdown texts from the repository that used to stall the window:
// - a reference definition with a long address used thousands of times
//   (150 KB and 500 KB texts; links and pictures), shown as the window shows
//   every text from the repository (parsed and laid out on another thread,
//   headless ImGui with the real fonts): the longest frame until it shows,
//   as "stall_ms", the time until it shows, as "until_shown_ms", and the
//   growth of the resident memory, as "growth_mb"; the parse alone, as
//   "parse_ms", shows that the cost grows with the text's size only;
// - a 20 MB document shown as the document dialog shows it: the longest
//   frame while it loads and while a new width is laid out, as "stall_ms",
//   the memory growth and the time until each layout shows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <unistd.h>

#include "bench/memory.hpp"
#include "testing/imgui_harness.hpp"
#include "ui/src/markdown.hpp"

namespace {

using kvx::bench::resident_mb;

// About `bytes` of text: one definition of a long address, then uses.
std::string reference_text(size_t bytes, bool pictures) {
  const std::string address = "https://x.test/" + std::string(bytes / 3, 'a');
  std::string text = "[a]: " + address + "\n\n";
  while (text.size() < bytes) text += pictures ? "![p][a] " : "[t][a] ";
  return text;
}

void BM_MarkdownReferenceText(benchmark::State& state) {
  const bool pictures = state.range(1) != 0;
  const std::string text = reference_text(static_cast<size_t>(state.range(0)) * 1024, pictures);
  kvx::testing::ImGuiHarness ui;
  ui.make_current();
  double stall_ms = 0, growth_mb = 0, total_ms = 0, parse_ms = 0;
  for (auto _ : state) {
    {
      const auto start = std::chrono::steady_clock::now();
      const kvx::MarkdownDocument doc = kvx::parse_markdown(text);
      benchmark::DoNotOptimize(doc.blocks.size());
      parse_ms = std::max(parse_ms, std::chrono::duration<double, std::milli>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
    }
    kvx::MarkdownCache cache;
    const double before = resident_mb();
    const auto begin = std::chrono::steady_clock::now();
    for (bool shown = false; !shown;) {
      const auto start = std::chrono::steady_clock::now();
      ui.frame_in_window([&] {
        shown = kvx::markdown_view_in_background(cache, "text", text, 700, 640).has_value();
      });
      stall_ms = std::max(stall_ms, std::chrono::duration<double, std::milli>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
      if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    total_ms =
        std::max(total_ms,
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                     .count());
    growth_mb = std::max(growth_mb, resident_mb() - before);
  }
  state.counters["stall_ms"] = stall_ms;
  state.counters["growth_mb"] = growth_mb;
  state.counters["until_shown_ms"] = total_ms;
  state.counters["parse_ms"] = parse_ms;
}
BENCHMARK(BM_MarkdownReferenceText)
    ->Args({150, 0})
    ->Args({500, 0})
    ->Args({150, 1})
    ->Args({500, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_MarkdownLongDocument(benchmark::State& state) {
  std::string text = "# Start\n\n";
  for (int i = 0; text.size() < (20u << 20); ++i)
    text += "A paragraph " + std::to_string(i) +
            " with *some* words, `code` and [a link](https://x.test/" + std::to_string(i % 100) +
            ").\n\n";
  kvx::testing::ImGuiHarness ui;
  ui.make_current();
  double stall_ms = 0, growth_mb = 0, total_ms = 0, first_ms = 0;
  for (auto _ : state) {
    kvx::MarkdownCache cache;
    const double before = resident_mb();
    const auto begin = std::chrono::steady_clock::now();
    // Opened at one width, then the window is made narrower: frames until
    // each layout is shown (the old one stays on screen meanwhile).
    for (float width : {700.0f, 500.0f}) {
      for (bool done = false; !done;) {
        const auto start = std::chrono::steady_clock::now();
        ui.frame_in_window(
            [&] { kvx::markdown_view_in_background(cache, "doc", text, width, 640); });
        const kvx::MarkdownLayout* shown = cache.layout_of("doc");
        done = shown != nullptr && shown->width == width;
        const double frame_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        stall_ms = std::max(stall_ms, frame_ms);
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(16));
      }
      if (first_ms == 0)
        first_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                .count();
    }
    total_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    growth_mb = std::max(growth_mb, resident_mb() - before);
  }
  state.counters["stall_ms"] = stall_ms;
  state.counters["growth_mb"] = growth_mb;
  state.counters["first_shown_ms"] = first_ms;
  state.counters["until_shown_ms"] = total_ms;
}
BENCHMARK(BM_MarkdownLongDocument)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
