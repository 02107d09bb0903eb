/*
 * Moves the contents of an old launcher folder into the current one, renews the registrations and
 * removes the old folder. migrate_old_folder leads: it checks both folders, takes a lock in the
 * new one and passes each entry to move_entry, which works with merge_folder to descend where a
 * folder cannot simply be renamed. What already exists in the new folder wins; a MoveReport
 * carried through the recursion gathers the count and the kept targets for the messages.
 */
#include "launcher/src/start/migrate.hpp"

#include <thread>

#include "base/src/files.hpp"
#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"
#include "launcher/src/engine/engine_self.hpp"
#include "launcher/src/engine/platform_locks.hpp"
#include "sys/src/process.hpp"

namespace kvx {
namespace fs = std::filesystem;

namespace {

// A link to a folder does not count as a folder, so the move never descends through a link into
// files that live elsewhere.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

// A dangling link counts as existing, so it is not taken for a free target.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Lexically normal and absolute, for comparing folders component by
// component.
fs::path comparable(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path n = abs.lexically_normal();
  // "/a/b/" iterates with an empty last component, which would make is_within miss "/a/b/c". The
  // root keeps its separator.
  if (n.has_filename() == false && n.has_parent_path() && n != n.root_path())
    n = n.parent_path();  // drop a trailing separator
  return n;
}

// True when `inner` is `outer` or lies below it.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  // Comparing whole components keeps "/a/bc" from counting as inside "/a/b", which a plain text
  // prefix would allow.
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Names that stay in the old folder and go with it: executables, replaced
// copies, lock files and the leftovers of a replaced executable.
bool stays_behind(const fs::path& name) {
  std::string n = ascii_lower(path_to_utf8(name));
  auto ends_with = [&](std::string_view s) {
    return n.size() >= s.size() && n.compare(n.size() - s.size(), s.size(), s) == 0;
  };
  return n == kLauncherExeName || ends_with(".exe") || ends_with(".old") || ends_with(".lock") ||
         n.rfind(".__selfdelete__", 0) == 0;
}

// Leaves the source folder itself in place, along with entries whose target existed; they go when
// the old folder is removed. The first failure stops the merge, and entries moved so far stay
// moved.
Status merge_folder(const fs::path& source, const fs::path& target, MoveReport& report) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return fail(os_error("cannot list " + path_to_utf8(source), ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(os_error("cannot list " + path_to_utf8(source), ec.value()));
    KVX_TRY(move_entry(it->path(), target / it->path().filename(), report));
  }
  // A failed increment turns the iterator into the end iterator, so the error shows up here;
  // without this check a half-listed folder would pass as fully moved.
  if (ec) return fail(os_error("cannot list " + path_to_utf8(source), ec.value()));
  return {};
}

Result<bool> same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  auto sa = fs::file_size(a, ec);
  if (ec) return fail(os_error("cannot read " + path_to_utf8(a), ec.value()));
  auto sb = fs::file_size(b, ec);
  if (ec) return fail(os_error("cannot read " + path_to_utf8(b), ec.value()));
  // Different sizes settle the answer before either file is loaded whole into memory.
  if (sa != sb) return false;
  std::string ca = KVX_TRY(read_file(a));
  std::string cb = KVX_TRY(read_file(b));
  return ca == cb;
}

}  // namespace

bool looks_like_launcher_folder(const fs::path& folder) {
  for (const char* name : {"settings.json", "state.json", "kvx-launcher", "kvx-launcher.exe",
                           "logs", "cache", "launcher.lock", "tray.lock"}) {
    if (exists_no_follow(folder / name)) return true;
  }
  return false;
}

Status move_entry(const fs::path& source, const fs::path& target, MoveReport& report) {
  // This has to come before the rename, which on POSIX would silently replace an existing file.
  if (exists_no_follow(target)) {
    if (is_folder(source) && is_folder(target)) return merge_folder(source, target, report);
    report.kept.push_back(target);
    return {};
  }
  std::error_code ec;
  fs::rename(source, target, ec);
  if (!ec) {
    ++report.moved_count;
    return {};
  }
  // The rename can fail across volumes, for instance; the folder is then rebuilt and its entries
  // moved one by one. This changes the count: a folder of three files adds 1 when renamed, 3 when
  // each file is moved here.
  if (is_folder(source)) {
    fs::create_directories(target, ec);
    if (ec) return fail(os_error("cannot create " + path_to_utf8(target), ec.value()));
    return merge_folder(source, target, report);
  }
  fs::copy_file(source, target, fs::copy_options::none, ec);
  if (ec) return fail(os_error("cannot move " + path_to_utf8(source), ec.value()));
  fs::remove(source, ec);  // a source that stays goes with the old folder
  ++report.moved_count;
  return {};
}

Status ensure_installed_copy(const Paths& paths, bool replace) {
  fs::path own = sys::current_exe_path();
  if (own.empty()) return fail(os_error("own executable unknown", ENOENT));
  if (is_installed_copy(paths)) return {};
  fs::path target = installed_exe_path(paths);
  // A missing copy is made whatever replace says; replace only decides whether an existing one
  // with different bytes is overwritten.
  if (!exists_no_follow(target)) return copy_launcher_exe(own, target);
  if (!replace) return {};
  if (KVX_TRY(same_bytes(own, target))) return {};
  return copy_launcher_exe(own, target);
}

Result<MigrationOutcome> migrate_old_folder(const Paths& paths, MigrationWaits waits) {
  MigrationOutcome out;
  const fs::path& old = paths.legacy_dir;
  const fs::path& dir = paths.dir;
  if (!is_folder(old)) return out;
  // Never when the two folders are the same or one holds the other, and
  // never a folder the launcher did not write.
  fs::path a = comparable(old), b = comparable(dir);
  // The old folder is deleted at the end, so a new folder inside it would be lost too.
  if (is_within(a, b) || is_within(b, a)) return out;
  if (!looks_like_launcher_folder(old)) return out;

  const bool was_inside = exe_is_in_folder(old);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error(ec.value()));

  const fs::path lock_path = dir / kMigrateLockFile;
  std::optional<LockFile> lock;
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    lock = KVX_TRY(try_lock_file(dir, lock_path));
    if (lock) break;
    // The time is checked after an attempt, so even a wait of zero tries the lock once.
    if (std::chrono::steady_clock::now() - start >= waits.lock_wait)
      return failf("{} stays locked", path_to_utf8(lock_path));
    std::this_thread::sleep_for(waits.lock_step);
  }

  // Another process may have finished the move while this one waited.
  if (!is_folder(old)) {
    // moved is set only when this process runs from the old folder; a move made from elsewhere
    // shows in the messages alone.
    out.moved = was_inside && exists_no_follow(installed_exe_path(paths));
    return out;
  }
  const bool old_exe_exists = exists_no_follow(old / kLauncherExeName);

  bool helper_stopped = false;
  if (!was_inside && stop_old_tray_helper(old)) {
    out.messages.push_back("stopped the notification-area helper of the old launcher folder");
    helper_stopped = true;
  }

  fs::create_directories(dir, ec);
  if (ec) return fail(os_error(ec.value()));
  MoveReport report;
  fs::directory_iterator it(old, ec);
  if (ec) return fail(os_error(ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(os_error(ec.value()));
    fs::path name = it->path().filename();
    // Applies to the top level only: an .exe inside a subfolder is moved with it.
    if (stays_behind(name)) continue;
    // A failure returns before the removal below, so entries not yet moved are still in the old
    // folder.
    KVX_TRY(move_entry(it->path(), dir / name, report));
  }
  if (ec) return fail(os_error(ec.value()));

  if (report.moved_count != 0)
    out.messages.push_back(fmt::format("moved {} entries from {} to {}", report.moved_count,
                                       path_to_utf8(old), path_to_utf8(dir)));
  for (const auto& kept : report.kept)
    out.messages.push_back(
        fmt::format("{} already existed – the old copy was dropped", path_to_utf8(kept)));

  if (was_inside || old_exe_exists) {
    // The copy comes before register_all, so the executable is in place when the registrations are
    // renewed. Only a launcher running from the old folder may replace an existing copy.
    KVX_TRY(ensure_installed_copy(paths, was_inside));
    std::vector<std::string> names = KVX_TRY(register_all(paths));
    if (!names.empty()) {
      out.messages.push_back(fmt::format(
          "pointed to {}: {}", path_to_utf8(installed_exe_path(paths)), fmt::join(names, ", ")));
    }
    bool autostart = std::find(names.begin(), names.end(), "autostart") != names.end();
    // The helper is started again only if it was stopped above and autostart is among the
    // registered names; a failed start is just a message, since the move itself is done.
    if (helper_stopped && autostart) {
      if (auto st = start_tray_helper(dir); !st)
        out.messages.push_back("cannot start the notification-area helper: " +
                               st.error().chain_text());
    }
  }

  // The running executable lies in the old folder here, and Windows does not delete a running one,
  // so the removal is scheduled instead. The other branch deletes at once and schedules only what
  // fails.
  if (was_inside) {
    schedule_self_delete(old);
    out.moved = true;
  } else {
    fs::remove_all(old, ec);
    if (ec) schedule_self_delete(old);
  }
  out.messages.push_back(fmt::format("removing the old launcher folder {}", path_to_utf8(old)));
  return out;
}

}  // namespace kvx
