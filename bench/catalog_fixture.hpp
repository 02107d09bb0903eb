// The generated repository files the benchmarks read: a `catalog.json` of
// 5,000 apps (English and German texts, both channels, screenshots,
// documents, Docker parts, version checks) and a `releases.json` of 500
// releases. Both pass the repository checks, so a benchmark of reading plus
// validation walks every rule instead of stopping at a first fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kvx::bench {

inline std::string digest(size_t seed) {
  std::string s;
  // The 7 keeps seed 0 from starting at zero, a state the xorshift steps below could never leave:
  // all 64 digits would be "0".
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 7;
  for (int i = 0; i < 64; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Only the low four bits become a digit; the other bits stay in x and feed the next round.
    s += "0123456789abcdef"[x & 15];
  }
  return s;
}

// The index drives the optional parts: every 11th installer asks for admin rights and every 13th
// names a service, else the list is empty. Index 0 has both. An MSI gets empty silent arguments.
inline std::string installer_json(size_t i, bool msi) {
  return fmt::format(
      R"({{ "file": "app-{0}-setup.{1}", "size": {2}, "sha256": "{3}", "kind": "{1}",
            "silent_args": "{4}", "admin": {5}, "services": [{6}],
            "mirrors": ["https://mirror.example.org/app-{0}-setup.{1}"] }})",
      i, msi ? "msi" : "exe", 1000000 + i * 31, digest(i), msi ? "" : "/S /norestart",
      i % 11 == 0 ? "true" : "false", i % 13 == 0 ? R"("AppService")" : "");
}

// Each index takes three seeds of its own, i * 3 to i * 3 + 2, so index 4 uses 12 to 14 and index
// 5 starts at 15.
inline std::string docker_json(size_t i) {
  return fmt::format(
      R"({{ "variants": [
          {{ "id": "basic", "name": "Basic", "name_de": "Einfach",
             "description": "One container with a local database.",
             "description_de": "Ein Container mit lokaler Datenbank.", "default": true,
             "compose": "compose.yml",
             "files": [{{ "path": "compose.yml", "size": 812, "sha256": "{0}" }},
                       {{ "path": ".env", "size": 120, "sha256": "{1}" }}],
             "env_files": [".env"],
             "bundle": {{ "path": "basic.tar.gz", "size": 901, "sha256": "{2}" }} }},
          {{ "id": "cluster", "name": "Cluster", "compose": "compose.yml",
             "files": [{{ "path": "compose.yml", "size": 1812, "sha256": "{0}" }}],
             "bundle": {{ "path": "cluster.tar.gz", "size": 1901, "sha256": "{2}" }} }}
        ] }})",
      digest(i * 3), digest(i * 3 + 1), digest(i * 3 + 2));
}

// The APK of app `app` in its build `build`: every channel's APK of an app
// carries the app's one package name.
inline std::string apk_json(size_t app, size_t build) {
  // The build number goes into file name, size, checksum and version code, the app number only
  // into names. App 4500 has version code 4600 on stable and, as build 4501, 4601 on beta.
  return fmt::format(
      R"({{ "file": "app-{0}-{5}.apk", "size": {1}, "sha256": "{2}", "package": "org.example.app{0}",
            "version_code": {3}, "min_sdk": 26, "cert_sha256": "{4}",
            "mirrors": ["https://mirror.example.org/app-{0}-{5}.apk"] }})",
      app, 5000000 + build, digest(build), 100 + build, digest(build + 1), build);
}

// One entry of the given kind with every field a published entry has.
inline std::string app_json(size_t i, std::string_view kind) {
  // These fragments go in right behind a finished JSON member, so each one starts with its own
  // comma. Left empty, as both file fragments are for "pypi", they still leave valid JSON.
  std::string stable_file, beta_file, extra;
  if (kind == "app") {
    stable_file = R"(, "installer": )" + installer_json(i, i % 2 == 0);
    // The beta takes the next index and is an EXE whatever the stable file is: app 6 has
    // app-6-setup.msi on stable and app-7-setup.exe on beta.
    beta_file = R"(, "installer": )" + installer_json(i + 1, false);
  } else if (kind == "docker") {
    stable_file = R"(, "docker": )" + docker_json(i);
    beta_file = R"(, "docker": )" + docker_json(i + 1);
    // Plain text that later goes in as an argument, not as a format string, so its braces are
    // single, unlike those in the fmt::format calls.
    extra = R"(,
      "version_check": { "source": { "field": "data.version", "type": "json" }, "path": "/api/version" })";
  } else if (kind == "pypi") {
    extra = fmt::format(R"(, "pypi": {{ "package": "app-{}" }})", i);
  } else {  // android
    stable_file = R"(, "apk": )" + apk_json(i, i);
    beta_file = R"(, "apk": )" + apk_json(i, i + 1);
    extra = fmt::format(R"(, "android": {{ "package": "org.example.app{}" }})", i);
  }
  std::string shots;
  for (int s = 0; s < 3; ++s) {
    if (s) shots += ",";
    shots += fmt::format(
        R"(
        {{ "file": "shot-{0}.png", "size": {1}, "sha256": "{2}",
          "caption": "Main window with the \"dashboard\" open", "caption_de": "Hauptfenster mit geöffnetem Dashboard" }})",
        s, 100000 + i * 7 + s, digest(i * 10 + s));
  }
  // Remainders keep every date valid: months run from 1 to 9, stable days from 10 to 19, beta days
  // from 20 to 28. Beta days use i % 9 because i % 10 would give app 19 the date 2025-02-29. App
  // 4999 becomes 1.7.4 of 2025-05-19, with its beta on 2025-05-24. In the raw string, \n and \"
  // stay as JSON escapes.
  return fmt::format(
      R"(    {{
      "id": "app-{0}",
      "name": "Application {0}",
      "kind": "{1}",
      "summary": "Keeps track of things number {0} with care and speed.",
      "description": "A longer English description of application {0}.\nIt spans lines, quotes \"things\" and lists features: sync, backup, export.",
      "summary_de": "Behält Dinge Nummer {0} sorgfältig und schnell im Blick.",
      "description_de": "Eine längere deutsche Beschreibung der Anwendung {0}.\nMit Umlauten: äöüß – und „Zitaten“.",
      "category": "tools",
      "accent": "#2F7DF6",
      "icon": "apps/app-{0}/icon.png",
      "website": "https://example.org/app-{0}",
      "github": null,
      "hidden": false,
      "install": {{ "display_name": "Application {0}", "executable": "bin/app-{0}.exe", "silent": true }},
      "tags": ["tools", "sync", "backup", "tag-{0}"],
      "channels": {{
        "stable": {{ "version": "{2}.{3}.{4}", "released_at": "2025-0{5}-1{6}T10:20:30+02:00"{7} }},
        "beta": {{ "version": "{2}.{3}.{4}-beta.{6}+build.{0}", "released_at": "2025-0{5}-2{13}T08:00:00Z"{8} }}
      }},
      "docs": [
        {{ "id": "manual", "title": "Manual", "language": "en",
          "file": {{ "name": "manual.pdf", "size": {9}, "sha256": "{10}" }} }},
        {{ "id": "handbuch", "title": "Handbuch", "language": "de",
          "file": {{ "name": "handbuch.md", "size": {9}, "sha256": "{10}" }} }},
        {{ "id": "website", "title": "Online help", "url": "https://example.org/app-{0}/help" }}
      ],
      "screenshots": [{11}
      ]{12}
    }})",
      i, kind, i % 7, i % 13, i % 5, 1 + i % 9, i % 10, stable_file, beta_file, 20000 + i,
      digest(i + 99), shots, extra, i % 9);
}

// Joins the entries first to first + count - 1 with no comma at either end; a count of 0 gives an
// empty string.
inline std::string app_list(size_t first, size_t count, std::string_view kind) {
  std::string out;
  for (size_t i = first; i < first + count; ++i) {
    if (i != first) out += ",\n";
    out += app_json(i, kind);
  }
  return out;
}

// 5,000 apps: 3,000 Windows programs, 1,000 Docker projects, 500 Python
// apps and 500 Android apps, with categories and sets.
inline const std::string& catalog_document() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  // Call it before the timed loop, or the first run pays for the building.
  static const std::string doc = [] {
    // The two ranges share one JSON array, so the comma between them is added here. Ids run on
    // from list to list: 0, 3000, 4000 and 4500 are the starts, and no id occurs twice.
    std::string packages = app_list(3000, 1000, "docker") + ",\n" + app_list(4000, 500, "pypi");
    std::string sets;
    for (int s = 0; s < 50; ++s) {
      if (s) sets += ",\n";
      // Each set joins a Windows program, a Docker project and an Android app: set 49 holds
      // app-49, app-3049 and app-4549. The offsets must follow the ranges of the lists, or sets
      // would name other kinds or missing ids.
      sets += fmt::format(
          R"(    {{ "id": "set-{0}", "name": "Set {0}", "name_de": "Satz {0}",
      "description": "Apps that work together.", "description_de": "Apps, die zusammenarbeiten.",
      "apps": ["app-{1}", "app-{2}", "app-{3}"] }})",
          s, s, s + 3000, s + 4500);
    }
    return fmt::format(
        R"({{
  "format": 1,
  "revision": 1234,
  "updated_at": "2025-03-01T14:05:09Z",
  "apps": [
{0}
  ],
  "packages": [
{1}
  ],
  "android": [
{2}
  ],
  "play": [],
  "upcoming": [],
  "categories": [
    {{ "id": "tools", "name": "Tools", "name_de": "Werkzeuge" }},
    {{ "id": "media", "name": "Media", "name_de": "Medien" }}
  ],
  "sets": [
{3}
  ]
}})",
        app_list(0, 3000, "app"), packages, app_list(4500, 500, "android"), sets);
  }();
  return doc;
}

// 500 releases of one app on both channels, newest first.
inline const std::string& release_index_document() {
  static const std::string doc = [] {
    std::string releases;
    for (size_t i = 0; i < 500; ++i) {
      if (i) releases += ",\n";
      // Counts down, and its three digits become the version: 5.0.0 first, then 4.9.9-beta.1, and
      // 0.0.1 last. More than 999 releases would still work, as only the first number grows.
      const size_t n = 500 - i;
      // Suffix and channel test the same i % 4 == 1, so a "-beta.1" version is always on the beta
      // channel. Dates cycle by index and do not follow the version order; days stop at 28 to fit
      // February. Ten releases are yanked, the first being 4.9.3 at index 7.
      releases += fmt::format(
          R"(    {{
      "version": "{0}.{1}.{2}{3}",
      "channel": "{4}",
      "released_at": "2024-{5:02}-{6:02}T09:30:00+01:00",
      "notes": "Fixes and improvements in release {0}.{1}.{2}:\n- faster start\n- \"sync\" repaired",
      "notes_de": "Fehlerbehebungen und Verbesserungen in Version {0}.{1}.{2}:\n- schnellerer Start\n- „Sync“ repariert",
      "installer": {7},
      "yanked": {8}
    }})",
          n / 100, n / 10 % 10, n % 10, i % 4 == 1 ? "-beta.1" : "", i % 4 == 1 ? "beta" : "stable",
          1 + i % 12, 1 + i % 28, installer_json(i, i % 3 == 0), i % 50 == 7 ? "true" : "false");
    }
    return "{\n  \"format\": 1,\n  \"app_id\": \"app-1\",\n  \"releases\": [\n" + releases +
           "\n  ]\n}";
  }();
  return doc;
}

}  // namespace kvx::bench
