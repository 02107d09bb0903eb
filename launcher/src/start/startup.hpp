// Start-up: the first code of every process. Resolves the folders, moves an
// old launcher folder, opens the log, reads the language and statistics
// choices, picks the face (helper, command runner or window) and turns its
// result into the exit code.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/src/foundation/paths.hpp"
#include "launcher/src/start/cli.hpp"

namespace kvx {

// The operating-system name in the start line.
inline constexpr std::string_view kOsName = "linux";

// The process's arguments after the first n, as texts.
std::vector<std::string> collect_args_after(int argc, char** argv, int n);

// Starts the installed copy in the data folder with the same arguments and
// does not wait; false (and a Warn record) when it cannot be started.
bool hand_over_to_installed(const Paths& paths, const std::vector<std::string>& args);

// Waits while download-counter posts are in flight, polling every `step`,
// at most `limit`.
void wait_for_posts(const std::atomic<size_t>& in_flight, std::chrono::milliseconds limit,
                    std::chrono::milliseconds step = std::chrono::milliseconds(50));

// The whole start-up sequence; gives the exit code.
int launcher_main(int argc, char** argv);

}  // namespace kvx
