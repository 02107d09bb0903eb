// Reading speed of the real catalog and release-list records: a generated
// `catalog.json` of 5,000 apps (English and German texts, both channels,
// screenshots, documents, Docker parts, version checks) and a `releases.json`
// of 500 releases, each read whole into Catalog / ReleaseIndex. nlohmann's
// parse of the same catalog runs beside it for comparison.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "bench/catalog_fixture.hpp"
#include "core/src/catalog.hpp"
#include "core/src/releases.hpp"

namespace {

using kvx::bench::catalog_document;
using kvx::bench::release_index_document;

void BM_ReadCatalog(benchmark::State& state) {
  const std::string& doc = catalog_document();
  size_t apps = 0;
  for (auto _ : state) {
    auto c = kvx::read_catalog(doc);
    if (!c) {
      state.SkipWithError(c.error().message().c_str());
      break;
    }
    apps = c->apps.size() + c->packages.size() + c->android.size();
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
  state.counters["apps"] = static_cast<double>(apps);
}
BENCHMARK(BM_ReadCatalog)->Unit(benchmark::kMillisecond);

void BM_ReadReleaseIndex(benchmark::State& state) {
  const std::string& doc = release_index_document();
  size_t releases = 0;
  for (auto _ : state) {
    auto r = kvx::read_release_index(doc);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      break;
    }
    releases = r->releases.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
  state.counters["releases"] = static_cast<double>(releases);
}
BENCHMARK(BM_ReadReleaseIndex)->Unit(benchmark::kMicrosecond);

void BM_NlohmannParseCatalog(benchmark::State& state) {
  const std::string& doc = catalog_document();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_NlohmannParseCatalog)->Unit(benchmark::kMillisecond);

}  // namespace
