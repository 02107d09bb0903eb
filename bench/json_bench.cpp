// Reading speed of the record reader against nlohmann::json::parse on the
// same generated catalog-like document of about 5 MB. Both throughputs are
// reported as bytes_per_second in one run.
#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/catalog_fixture.hpp"
#include "core/src/channel.hpp"
#include "core/src/json.hpp"

namespace {

// These records mirror the catalog's JSON objects, with the Record specialisations further down
// tying keys to members. Size needs its initialiser, since a plain integer would otherwise hold an
// indeterminate value in a default-made record, while the strings and the vector start out empty
// by themselves.
struct BenchInstaller {
  std::string file;
  uint64_t size = 0;
  std::string sha256;
  std::string kind;
  std::string silent_args;
  std::vector<std::string> mirrors;
};

struct BenchPointer {
  kvx::Version version;
  kvx::DateTime released_at;
  // Optional keeps "no installer given" apart from an installer whose fields happen to be empty.
  std::optional<BenchInstaller> installer;
};

struct BenchMedia {
  std::string file;
  uint64_t size = 0;
  std::string sha256;
  std::string caption;
  std::string caption_de;
};

struct BenchApp {
  std::string id;
  std::string name;
  std::string kind = "app";
  std::string summary;
  std::string description;
  std::string summary_de;
  std::string description_de;
  std::string category;
  std::string accent = "#2F7DF6";
  std::optional<std::string> icon;
  std::optional<std::string> website;
  bool hidden = false;
  // Keyed by channel, so an app holds at most one pointer per channel. The generated document
  // gives each app two, under the keys "stable" and "beta".
  std::map<kvx::Channel, BenchPointer> channels;
  std::vector<std::string> tags;
  std::vector<BenchMedia> screenshots;
};

struct BenchCatalog {
  uint32_t format = 0;
  uint64_t revision = 0;
  kvx::DateTime updated_at;
  std::vector<BenchApp> apps;
};

}  // namespace

namespace kvx::json {
// The unnamed namespace is closed for these specialisations because they must be declared in the
// namespace of the Record template. They have to follow the structs, whose members they point to,
// and precede the read<BenchCatalog> call that uses them.
template <>
struct Record<BenchInstaller> {
  static constexpr std::string_view name = "InstallerFile";
  // Every member pointer has its own type, so the list is a tuple with a deduced type rather than
  // an array. The unqualified optional(...) here pairs a key with a member and is not
  // std::optional. Each key must match the spelling the generator below writes.
  static constexpr auto fields = std::make_tuple(
      required("file", &BenchInstaller::file), required("size", &BenchInstaller::size),
      required("sha256", &BenchInstaller::sha256), optional("kind", &BenchInstaller::kind),
      optional("silent_args", &BenchInstaller::silent_args),
      optional("mirrors", &BenchInstaller::mirrors));
};
template <>
struct Record<BenchPointer> {
  static constexpr std::string_view name = "ChannelPointer";
  static constexpr auto fields =
      std::make_tuple(required("version", &BenchPointer::version),
                      required("released_at", &BenchPointer::released_at),
                      optional("installer", &BenchPointer::installer));
};
template <>
struct Record<BenchMedia> {
  static constexpr std::string_view name = "MediaFile";
  static constexpr auto fields = std::make_tuple(
      required("file", &BenchMedia::file), required("size", &BenchMedia::size),
      required("sha256", &BenchMedia::sha256), optional("caption", &BenchMedia::caption),
      optional("caption_de", &BenchMedia::caption_de));
};
template <>
struct Record<BenchApp> {
  static constexpr std::string_view name = "AppEntry";
  static constexpr auto fields = std::make_tuple(
      required("id", &BenchApp::id), required("name", &BenchApp::name),
      optional("kind", &BenchApp::kind), optional("summary", &BenchApp::summary),
      optional("description", &BenchApp::description),
      optional("summary_de", &BenchApp::summary_de),
      optional("description_de", &BenchApp::description_de),
      optional("category", &BenchApp::category), optional("accent", &BenchApp::accent),
      optional("icon", &BenchApp::icon), optional("website", &BenchApp::website),
      optional("hidden", &BenchApp::hidden), optional("channels", &BenchApp::channels),
      optional("tags", &BenchApp::tags), optional("screenshots", &BenchApp::screenshots));
};
template <>
struct Record<BenchCatalog> {
  static constexpr std::string_view name = "Catalog";
  static constexpr auto fields = std::make_tuple(
      required("format", &BenchCatalog::format), required("revision", &BenchCatalog::revision),
      required("updated_at", &BenchCatalog::updated_at), optional("apps", &BenchCatalog::apps));
};
}  // namespace kvx::json

namespace {

// A catalog of generated apps, pretty-printed like a published file, grown
// until it passes `target` bytes.
const std::string& catalog_document() {
  // Built on the first call and kept until the program ends, so all callers share one text. Each
  // benchmark fetches it ahead of its timed loop, which keeps the generation out of the measured
  // time.
  static const std::string doc = [] {
    const size_t target = 5 * 1000 * 1000;
    std::string apps;
    // The size is tested before an app is appended, so the list ends with a whole entry and passes
    // the target by less than one entry and its separator. The envelope around the list comes on
    // top.
    for (size_t i = 0; apps.size() < target; ++i) {
      if (i) apps += ",\n";
      std::string shots;
      for (int s = 0; s < 3; ++s) {
        if (s) shots += ",";
        // In this format string doubled braces stand for single ones. Being a raw string, it keeps
        // the backslashes before the inner quotes, so the reader meets real JSON escapes. The
        // digest seeds i * 10 + s do not repeat between screenshots: app 3 uses 30, 31 and 32.
        shots += fmt::format(
            R"(
        {{ "file": "apps/app-{0}/media/shot-{1}.png", "size": {2}, "sha256": "{3}",
          "caption": "Main window with the \"dashboard\" open", "caption_de": "Hauptfenster mit geöffnetem Dashboard" }})",
            i, s, 100000 + i * 7 + s, kvx::bench::digest(i * 10 + s));
      }
      // The remainders keep every version and date well-formed. App 12 gets version 5.12.2, from
      // 12 % 7, 12 % 13 and 12 % 5. Its month is 1 + 12 % 9 = 4, written 04, its stable day is 12
      // and its beta day 23. Months stay within 01 to 09, and beta days within 20 to 28, which
      // exist even in February. The \n in the descriptions stays a two-character JSON escape.
      apps += fmt::format(
          R"(    {{
      "id": "app-{0}",
      "name": "Application {0}",
      "kind": "app",
      "summary": "Keeps track of things number {0} with care and speed.",
      "description": "A longer English description of application {0}.\nIt spans lines, quotes \"things\" and lists features: sync, backup, export.",
      "summary_de": "Behält Dinge Nummer {0} sorgfältig und schnell im Blick.",
      "description_de": "Eine längere deutsche Beschreibung der Anwendung {0}.\nMit Umlauten: äöüß – und „Zitaten“.",
      "category": "tools",
      "accent": "#2F7DF6",
      "icon": "apps/app-{0}/icon.png",
      "website": "https://example.org/app-{0}",
      "hidden": false,
      "tags": ["tools", "sync", "backup", "tag-{0}"],
      "channels": {{
        "stable": {{ "version": "{1}.{2}.{3}", "released_at": "2025-0{4}-1{5}T10:20:30+02:00",
          "installer": {{ "file": "app-{0}-setup.msi", "size": {6}, "sha256": "{7}", "kind": "msi",
            "silent_args": "", "mirrors": ["https://mirror.example.org/app-{0}-setup.msi"] }} }},
        "beta": {{ "version": "{1}.{2}.{3}-beta.{5}", "released_at": "2025-0{4}-2{9}T08:00:00Z",
          "installer": {{ "file": "app-{0}-setup.exe", "size": {6}, "sha256": "{7}", "kind": "exe",
            "silent_args": "/S", "mirrors": [] }} }}
      }},
      "screenshots": [{8}
      ]
    }})",
          i, i % 7, i % 13, i % 5, 1 + i % 9, i % 10, 1000000 + i, kvx::bench::digest(i), shots,
          i % 9);
    }
    return "{\n  \"format\": 1,\n  \"revision\": 42,\n  \"updated_at\": \"2025-03-01T14:05:09Z\",\n"
           "  \"apps\": [\n" +
           apps + "\n  ]\n}";
  }();
  return doc;
}

// Times the whole way from text to filled records. The result is local to the loop body, so
// freeing it counts as well, just as it does for the tree in BM_NlohmannParse.
void BM_RecordReader(benchmark::State& state) {
  const std::string& doc = catalog_document();
  for (auto _ : state) {
    auto r = kvx::json::read<BenchCatalog>(doc);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  // Passes times document size; the library divides by the measured time to get bytes_per_second.
  // All three benchmarks use the same formula on the same text, so their figures compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_RecordReader)->Unit(benchmark::kMillisecond);

// No record type is passed here, so no BenchCatalog is filled. The gap to BM_RecordReader shows
// roughly what producing the records costs.
void BM_RecordReaderValidateOnly(benchmark::State& state) {
  const std::string& doc = catalog_document();
  for (auto _ : state) {
    auto r = kvx::json::validate(doc);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_RecordReaderValidateOnly)->Unit(benchmark::kMillisecond);

// Builds the library's generic tree instead of typed records. Parse reports bad input by throwing,
// so there is no result to test as in the other two.
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& doc = catalog_document();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, which runs every benchmark registered in the executable, so a second use linked
// into the same program would clash.
BENCHMARK_MAIN();
