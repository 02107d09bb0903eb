// The app list of the Programs group: the group's apps, the category filter
// and search, the sort and the sections, built from a catalog of 5,000
// Windows programs as the window builds them again when the search text or
// the sort changed. The search reads the folded texts the window keeps for
// its catalog, made once before the timed runs.
#include <benchmark/benchmark.h>

#include "bench/catalog_fixture.hpp"
#include "core/src/catalog.hpp"
#include "launcher/src/controller/app_list.hpp"

namespace {

// The shared 5,000-app catalog with every app moved into the Programs group.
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

void ProgramsSections(benchmark::State& state, const char* search, kvx::SortMode sort) {
  const kvx::Catalog& catalog = programs_catalog();
  kvx::Settings settings;
  settings.sort = sort;
  settings.hidden_apps = {"app-17", "app-4242"};
  kvx::InstalledSnapshot installed;
  for (size_t i = 0; i < 5000; i += 50) {
    kvx::InstalledApp record;
    record.id = "app-" + std::to_string(i);
    installed[record.id] = record;
  }
  const kvx::SearchIndex index(catalog, false);
  const kvx::ListView view{&catalog, &settings, &installed, false, &index};
  size_t listed = 0;
  for (auto _ : state) {
    auto sections = kvx::list_sections(view, kvx::AppGroup::Programs, std::nullopt, search);
    listed = 0;
    for (const auto& section : sections) listed += section.apps.size();
    benchmark::DoNotOptimize(sections);
  }
  state.counters["apps_listed"] = static_cast<double>(listed);
  state.counters["catalog_programs"] = static_cast<double>(catalog.apps.size());
}

BENCHMARK_CAPTURE(ProgramsSections, no_search_name_asc, "", kvx::SortMode::NameAsc)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ProgramsSections, no_search_recent, "", kvx::SortMode::RecentlyUpdated)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ProgramsSections, search_name_desc, "  App 1 ", kvx::SortMode::NameDesc)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ProgramsSections, search_no_hit, "zzzz", kvx::SortMode::NameAsc)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
