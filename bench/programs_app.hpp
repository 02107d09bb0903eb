// The window's app as the frame benchmarks draw it: the generated 5,000-app
// catalog with every app a Windows program, cut to the first `count`, every
// icon texture already loaded (no GL: the textures get ids only) and the
// records of a tenth of the apps installed.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string_view>

#include "bench/catalog_fixture.hpp"
#include "core/src/catalog.hpp"
#include "launcher/src/controller/jobs.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "sys/src/lock.hpp"
#include "ui/src/textures.hpp"

namespace kvx::bench {

class NullUploader : public TextureUploader {
 public:
  TextureId create_texture(std::string_view, const ColorImage&, const TextureOptions&) override {
    return ++next_;
  }
  void free_texture(TextureId) noexcept override {}

 private:
  TextureId next_ = 0;
};

// The generated catalog with every app in the Programs group, read once.
inline const Catalog& programs_catalog() {
  static const Catalog catalog = [] {
    Catalog c = *read_catalog(catalog_document());
    for (auto* list : {&c.packages, &c.android, &c.play, &c.upcoming}) {
      for (AppEntry& app : *list) {
        app.kind = AppKind::App;
        c.apps.push_back(std::move(app));
      }
      list->clear();
    }
    return c;
  }();
  return catalog;
}

struct ProgramsApp {
  // The app over the data folder `dir`, its list shown as `view`. The
  // installed records are kept apart; each benchmark puts them where the
  // code it measures reads them.
  ProgramsApp(const std::filesystem::path& dir, size_t count, ViewMode view)
      : textures(std::make_shared<NullUploader>()),
        app(std::make_unique<LauncherApp>(*(*sys::FileLock::try_acquire(dir / "launcher.lock")))) {
    app->paths = Paths{dir, {}};
    app->settings.view = view;
    Catalog catalog = programs_catalog();
    catalog.apps.resize(std::min(count, catalog.apps.size()));
    app->catalog = std::move(catalog);
    const ColorImage pixel{1, 1, {255, 255, 255, 255}};
    for (size_t i = 0; i < app->catalog->apps.size(); ++i) {
      const AppEntry& entry = app->catalog->apps[i];
      if (entry.icon)
        app->view_cache.icon_textures[*entry.icon] =
            register_texture(textures, *entry.icon, pixel, TextureOptions{});
      if (i % 10 == 0) {
        InstalledApp record;
        record.id = entry.id;
        record.version = *parse_version("0.1.0");
        record.install_dir = (dir / entry.id).string();
        installed[entry.id] = record;
      }
    }
  }

  // Outlives the app's textures.
  TextureManager textures;
  std::unique_ptr<LauncherApp> app;
  InstalledSnapshot installed;
};

}  // namespace kvx::bench
