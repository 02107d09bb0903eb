/*
 * Looks up an app's icon texture in the cache and asks the worker for it on the first miss.
 */
#include "launcher/src/controller/view_cache.hpp"

#include "core/src/catalog.hpp"
#include "launcher/src/controller/launcher_app.hpp"
#include "launcher/src/repo/worker.hpp"

namespace kvx {

std::optional<TextureHandle> app_icon_texture(const LauncherApp& app, ViewCache& cache,
                                              const AppEntry& entry) {
  if (!entry.icon) return std::nullopt;
  auto found = cache.icon_textures.find(*entry.icon);
  if (found != cache.icon_textures.end()) return found->second;
  // The empty slot marks the icon as asked for, so later frames stop at the lookup above.
  cache.icon_textures.emplace(*entry.icon, std::nullopt);
  if (app.worker) request_icon(*app.worker, *entry.icon);
  return std::nullopt;
}

}  // namespace kvx
