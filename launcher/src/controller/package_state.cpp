/*
 * Seeds a package dialog from the saved record and starts its first background jobs. The server
 * check captures copies of what it needs, so it does not depend on the dialog, the catalog entry
 * or the saved record staying alive.
 */
#include "launcher/src/controller/package_state.hpp"

#include <utility>

#include "base/src/utf8.hpp"
#include "core/src/catalog_query.hpp"
#include "launcher/src/repo/pending_jobs.hpp"

namespace kvx {

std::optional<Version> package_start_release(const AppEntry& app, bool wants_beta) {
  if (auto chosen = offered_channel_pointer(app, wants_beta)) return chosen->pointer->version;
  return std::nullopt;
}

ServerCheckResult server_check_job(const VersionCheck& check, ServerCheckStart start) {
  // The check reads `start` before it is moved into the result, so this order must stay.
  auto found = server_version_job(check, start.server_url, start.insecure);
  return {std::move(start), std::move(found)};
}

PackageDialogState new_package_dialog(RepaintRequest repaint, const AppEntry& app,
                                      const PackageLocal& saved, bool wants_beta) {
  PackageDialogState state;
  state.portainer_endpoint = saved.portainer_endpoint;
  state.app_id = app.id;
  state.variant = saved.variant;
  // A folder the user typed keeps its blanks; only an empty one gets the
  // usual place.
  state.dir = trim_unicode(saved.dir).empty() ? "~/" + app.id : saved.dir;
  state.server_url = saved.server_url;
  state.version_in_use = saved.version.value_or("");
  state.stack_name = app.id;
  state.release = package_start_release(app, wants_beta);
  state.insecure = saved.insecure;
  state.kind = app.kind;
  if (app.kind == AppKind::Docker) {
    state.docker_check_job = spawn(repaint, [] { return check_docker(); });
    // Only the check gets the trimmed address; the form keeps the text as saved. A blank one, such
    // as two spaces, starts no check.
    const std::string server(trim_unicode(saved.server_url));
    if (app.version_check && !server.empty()) {
      state.version_check_job = spawn(
          repaint, [check = *app.version_check, start = ServerCheckStart{server, saved.insecure}] {
            return server_check_job(check, start);
          });
    }
  }
  return state;
}

}  // namespace kvx
