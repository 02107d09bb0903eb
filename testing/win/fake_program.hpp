// What the roles of the tests' one Windows program share (fake_program.cpp):
// the description appended to the program, files written and appended to,
// and the program started again as a helper of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvx::testing::fake_program {

// The appended description's lines; the program's own bytes without it.
struct Description {
  std::string_view program;
  std::vector<std::pair<std::string, std::string>> lines;

  // The first value of `key`, else `otherwise`.
  std::string get(std::string_view key, const std::string& otherwise = "") const;
  // Every value of `key`, in their order.
  std::vector<std::string> all(std::string_view key) const;
  long number(std::string_view key, long otherwise = 0) const;
  bool has(std::string_view key) const;
};

// The arguments by which the program is started again as its own helper:
// these two, then the stage.
inline constexpr std::string_view kHelperArgument = "--kvx-fake-helper";

// Appends `text` to the file (a UTF-8 path; none: nothing), at its end as it
// is then, beside other processes doing the same.
void append_to(const std::string& file, std::string_view text);
// Writes the file whole (its folder created); false when that failed.
bool write_whole(const std::string& file, std::string_view bytes);
// Starts this program again as "<kHelperArgument> <stage>" (no stage: with
// no arguments), without a console; with `share_output` it gets this one's
// standard handles. Gives its process id, 0 when it could not start; with
// `process` also its handle, which the caller closes.
uint32_t start_again(std::string_view stage, bool share_output = false, void** process = nullptr);
void sleep_ms(long ms);
// Starts this program again as its own helper (start_again, stage "1") and
// writes the helper's id file: "<id> <creation time>", the time in the
// system's 100 ns steps, by which the test tells the helper from a program
// that has its id later. Gives the helper's id, 0 when it did not start or
// the file could not be written.
uint32_t start_helper(const std::string& id_file);

// A program described by its steps (testing/test_program.hpp); `args` with
// the program as started first.
int run_steps(const Description& d, const std::vector<std::string>& args);
// Its helper stage, started by run_steps.
int run_steps_helper(const Description& d, const std::string& stage);

}  // namespace kvx::testing::fake_program
