#include "sys/src/later_removal.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "sys/src/spawn.hpp"

namespace kvx::sys {
namespace {

// The removal. The paths and the wait reach it only as arguments ($1 the
// wait in seconds, $2 the folder, $3 the parent to remove when empty), never
// as part of this text, so no name can change what it does. It lets go of
// the program's standard handles at once (a caller waiting for their end is
// not held up for seconds), works from "/" so that it keeps no folder in
// use, and finds its tools only in the system's folders.
constexpr std::string_view kRemoveScript =
    "exec </dev/null >/dev/null 2>&1\n"
    "cd /\n"
    "PATH=/usr/bin:/bin\n"
    "sleep \"$1\"\n"
    "rm -rf -- \"$2\"\n"
    "if [ \"$#\" -ge 3 ]; then rmdir -- \"$3\"; fi\n";

std::string seconds_text(std::chrono::milliseconds wait) {
  auto ms = std::max<long long>(0, wait.count());
  return fmt::format("{}.{:03}", ms / 1000, ms % 1000);
}

}  // namespace

Status remove_folder_later(const std::filesystem::path& folder,
                           const std::optional<std::filesystem::path>& parent,
                           std::chrono::milliseconds wait) {
  // "kvx-launcher-remove" is the shell's $0: the name the process list shows.
  std::vector<std::string> args = {"-c", std::string(kRemoveScript), "kvx-launcher-remove",
                                   seconds_text(wait), folder.string()};
  if (parent) args.push_back(parent->string());
  if (auto started = spawn_detached("/bin/sh", args); !started)
    return fail(std::move(started).error().context("cannot start /bin/sh"));
  return {};
}

}  // namespace kvx::sys
