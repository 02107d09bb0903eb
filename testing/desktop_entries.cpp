/*
 * Runs desktop-file-validate on a file and gathers a failing exit code and the output lines that
 * are not hints into one text, which is empty when there is nothing to report.
 */
#include "testing/desktop_entries.hpp"

#include "sys/src/spawn.hpp"

namespace kvx::testing {

std::string desktop_entry_faults(const std::filesystem::path& file) {
  auto run = sys::run_captured("desktop-file-validate", {file.string()});
  if (!run) return "cannot run desktop-file-validate: " + run.error().chain_text();
  std::string faults = run->exit_code == 0 ? "" : "exit " + std::to_string(run->exit_code) + "\n";
  for (size_t at = 0; at < run->output.size();) {
    size_t end = run->output.find('\n', at);
    if (end == std::string::npos) end = run->output.size();
    const std::string line = run->output.substr(at, end - at);
    if (line.find(": hint: ") == std::string::npos) faults += line + "\n";
    // Steps over the newline; after a last line without one, this passes the size and ends the
    // loop.
    at = end + 1;
  }
  return faults;
}

}  // namespace kvx::testing
