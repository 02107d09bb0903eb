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

// How long the end of the program waits for its background threads once it
// has told them to stop. Their transfers and waits end at once, so this is
// only reached by a thread that waits for something else.
inline constexpr std::chrono::milliseconds kThreadStopLimit{2000};

// The last step of every face, after the wait for download-counter posts:
// tells the program's background threads to stop and waits for them, at
// most `limit`, then gives `code` back for `main` to return. A thread that
// is still running then must not see the objects that the end of the
// process destroys: the process then ends at once with `code` (after a Warn
// record, its log and its standard streams are written out) and destroys
// nothing.
int end_process(int code, std::chrono::milliseconds limit = kThreadStopLimit);

}  // namespace kvx
