// Speed of the checks every repository file passes before it is used:
// parse_catalog (reading and validation) of the generated 5,000-app
// catalog, validate_catalog alone on the records already read, and
// parse_release_index of the 500-release list. Throughput in bytes and in
// apps (releases) per second.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/catalog_fixture.hpp"
#include "core/src/catalog.hpp"
#include "core/src/validate.hpp"

namespace {

size_t app_count(const kvx::Catalog& c) {
  size_t n = 0;
  for (kvx::AppList list : kvx::kAppLists) n += kvx::catalog_list(c, list).size();
  return n;
}

void BM_ParseCatalog(benchmark::State& state) {
  const std::string& doc = kvx::bench::catalog_document();
  // Kept outside the loop because each parsed catalog dies with its pass. The text never changes,
  // so the last pass's count holds for all of them.
  size_t apps = 0;
  for (auto _ : state) {
    auto c = kvx::parse_catalog(doc);
    if (!c) {
      // SkipWithError does not leave a range-based loop by itself, hence the break.
      state.SkipWithError(c.error().chain_text().c_str());
      break;
    }
    apps = app_count(*c);
    benchmark::DoNotOptimize(c);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  // A megabyte is 1e6 bytes here, and kIsRate divides the total by the measured time: 20 passes
  // over 5,000,000 bytes make 100, shown as 50 if they took 2 seconds.
  state.counters["MB/s"] = benchmark::Counter(iterations * static_cast<double>(doc.size()) / 1e6,
                                              benchmark::Counter::kIsRate);
  state.counters["apps/s"] =
      benchmark::Counter(iterations * static_cast<double>(apps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseCatalog)->Unit(benchmark::kMillisecond);

// The share of parse_catalog that the rules take.
void BM_ValidateCatalog(benchmark::State& state) {
  // Read once before the timed loop, so that only the rules are measured and each pass checks the
  // same records.
  auto catalog = kvx::read_catalog(kvx::bench::catalog_document());
  if (!catalog) {
    state.SkipWithError(catalog.error().chain_text().c_str());
    return;
  }
  const size_t apps = app_count(*catalog);
  for (auto _ : state) {
    auto st = kvx::validate_catalog(*catalog);
    if (!st) {
      state.SkipWithError(st.error().chain_text().c_str());
      break;
    }
  }
  // Only apps are counted, since the timed work starts from records and reads no text.
  state.counters["apps/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(apps),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ValidateCatalog)->Unit(benchmark::kMillisecond);

void BM_ParseReleaseIndex(benchmark::State& state) {
  const std::string& doc = kvx::bench::release_index_document();
  size_t releases = 0;
  for (auto _ : state) {
    auto r = kvx::parse_release_index(doc);
    if (!r) {
      state.SkipWithError(r.error().chain_text().c_str());
      break;
    }
    // Taken while r is still alive; the rate below needs it after the loop.
    releases = r->releases.size();
    benchmark::DoNotOptimize(r);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["MB/s"] = benchmark::Counter(iterations * static_cast<double>(doc.size()) / 1e6,
                                              benchmark::Counter::kIsRate);
  state.counters["releases/s"] =
      benchmark::Counter(iterations * static_cast<double>(releases), benchmark::Counter::kIsRate);
}
// Reported in microseconds, unlike the two catalog benchmarks, which use milliseconds.
BENCHMARK(BM_ParseReleaseIndex)->Unit(benchmark::kMicrosecond);

}  // namespace
