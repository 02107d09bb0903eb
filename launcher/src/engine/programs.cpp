#include "launcher/src/engine/programs.hpp"

#include <set>
#include <thread>

#include "base/src/path_text.hpp"
#include "base/src/threads.hpp"
#include "base/src/utf8.hpp"
#include "core/src/logger.hpp"
#include "launcher/src/foundation/errors.hpp"
#include "sys/src/process_list.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kEngineTarget = "kvx_launcher::engine";
constexpr std::string_view kPlatformTarget = "kvx_launcher::platform";

}  // namespace

Status spawn_detached(const fs::path& program, const std::vector<std::string>& args) {
  return with_context(sys::spawn_detached(program, args),
                      fmt::format("cannot start {}", path_to_utf8(program)));
}

Result<sys::ChildProcess> start_via_shell(const fs::path& program, std::string_view arguments) {
  return with_context(
      sys::start_program(path_to_utf8(program), sys::split_arguments(arguments), true),
      fmt::format("cannot start {}", path_to_utf8(program)));
}

Result<uint32_t> run_and_wait_for_tree(const fs::path& program, std::string_view arguments,
                                       const std::atomic<bool>& cancel,
                                       const std::function<bool()>& entry_gone,
                                       TreeWaitTimes times) {
  // What ran before the uninstaller started is none of its programs, even
  // when its parent's id is the uninstaller's: Windows keeps the id of a
  // parent that has ended, and hands the id to a new process later. A
  // process of that list that ends frees its id for a program the
  // uninstaller may start.
  std::set<uint32_t> before;
  for (const auto& p : sys::list_processes()) before.insert(p.pid);
  sys::ChildProcess child = KVX_TRY(start_via_shell(program, arguments));
  const uint32_t root = child.pid();
  before.erase(root);
  std::optional<uint32_t> exit_code;
  std::set<uint32_t> tracked;
  // When the entry was first seen gone in the current run of such rounds.
  bool entry_was_gone = false;
  Clock::time_point gone_since{};

  for (;;) {
    if (!exit_code) {
      // A failed look counts as still running.
      if (auto r = child.try_wait(); r && *r) exit_code = **r;
    }

    // Ids and parents are all the wait needs, so the system's list serves
    // without reading any program path.
    std::vector<sys::ProcessEntry> procs = sys::list_processes();
    std::set<uint32_t> present;
    for (const auto& p : procs) present.insert(p.pid);
    std::erase_if(tracked, [&](uint32_t pid) { return !present.contains(pid); });
    std::erase_if(before, [&](uint32_t pid) { return !present.contains(pid); });
    // The programs the uninstaller started, and theirs: by parent while the
    // parent lives, and by the uninstaller's process group, which they keep
    // when they outlive it and the system gives them another parent.
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& p : procs) {
        if (p.pid == 0 || p.pid == root || tracked.contains(p.pid) || before.contains(p.pid))
          continue;
        if (p.parent_pid == root || tracked.contains(p.parent_pid) || p.process_group == root) {
          tracked.insert(p.pid);
          grew = true;
        }
      }
    }

    if (exit_code) {
      if (tracked.empty()) break;
      if (entry_gone()) {
        auto now = Clock::now();
        if (!entry_was_gone) gone_since = now;
        entry_was_gone = true;
        if (now - gone_since > times.helpers_after_entry_gone) {
          log_info(kEngineTarget, "uninstaller finished, {} helper program(s) still running",
                   tracked.size());
          break;
        }
      } else {
        entry_was_gone = false;
      }
    }
    if (cancel.load()) return fail(Error::typed(Cancelled{}));
    std::this_thread::sleep_for(times.poll);
  }
  return *exit_code;
}

std::pair<std::string, std::string> split_command(std::string_view command) {
  std::string_view text = trim_unicode(command);
  if (!text.empty() && text[0] == '"') {
    size_t close = text.find('"', 1);
    if (close != std::string_view::npos)
      return {std::string(text.substr(1, close - 1)),
              std::string(trim_unicode(text.substr(close + 1)))};
  }
  std::string lower = ascii_lower(text);
  if (size_t exe = lower.find(".exe"); exe != std::string::npos)
    return {std::string(text.substr(0, exe + 4)), std::string(trim_unicode(text.substr(exe + 4)))};
  if (size_t blank = text.find(' '); blank != std::string_view::npos)
    return {std::string(text.substr(0, blank)), std::string(trim_unicode(text.substr(blank + 1)))};
  return {std::string(text), std::string()};
}

namespace {

void report_open_failure(const std::string& item, std::string why, const OpenFailed& failed) {
  log_warn(kPlatformTarget, "cannot open {}: {}", item, why);
  if (failed) failed(std::move(why));
}

// Waits on a thread of its own for the handler to end: it ends at once with
// an error code when it knows no way to open the item, and may run for as
// long as the opened program does when it does.
void watch_handler(sys::ChildProcess handler, std::string item, OpenFailed failed) {
  auto watch = [handler = std::move(handler), item = std::move(item),
                failed = std::move(failed)]() mutable {
    constexpr auto kStep = std::chrono::milliseconds(20);
    const auto until = Clock::now() + kHandlerWatch;
    do {
      Result<std::optional<uint32_t>> ended = handler.try_wait();
      if (!ended) return;
      if (*ended) {
        if (**ended != 0)
          report_open_failure(item, fmt::format("xdg-open ended with exit code {}", **ended),
                              failed);
        return;
      }
    } while (Clock::now() < until && background_threads().sleep_for(kStep));
  };
  background_threads().start(std::move(watch));
}

void open_item(const std::string& item, OpenFailed failed) {
  Result<sys::ChildProcess> handler = sys::open_with_default_handler(item);
  if (!handler) {
    report_open_failure(item, handler.error().chain_text(), failed);
    return;
  }
  watch_handler(std::move(*handler), item, std::move(failed));
}

}  // namespace

void open_folder(const fs::path& folder, OpenFailed failed) {
  open_item(path_to_utf8(folder), std::move(failed));
}

void open_document_file(const fs::path& file, OpenFailed failed) {
  open_item(path_to_utf8(file), std::move(failed));
}

void open_link(std::string_view url, OpenFailed failed) {
  std::string lower = ascii_lower(url.substr(0, 8));
  if (!lower.starts_with("https://") && !lower.starts_with("http://")) {
    report_open_failure(std::string(url), "only http and https links are opened", failed);
    return;
  }
  open_item(std::string(url), std::move(failed));
}

bool docker_available() {
  auto run = sys::run_captured("docker", {"--version"});
  return run && run->exit_code == 0;
}

}  // namespace kvx
