// The fake command-line tool (fake_tool.cpp) and what it needs of the
// system it runs on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kvx::testing::fake_tool {

// Runs as the tool described by `description`, or without one by the file
// "<program>.fake" beside the program; `args` without the program itself.
// Gives the exit code.
int run_tool(const std::vector<std::string>& args, const std::optional<std::string>& description);

// The program file of this process (on Windows by the name it was started
// by, so that its helpers are started, and seen, by that name too).
std::filesystem::path own_program();
// Writes the bytes as they are to standard output (1) or error (2).
void write_stream(int stream, const std::string& bytes);
uint32_t own_pid();
// Starts a second process that only sleeps and shares this one's output
// streams; gives its process id, 0 when it could not start.
uint32_t start_sleeper();
// True in the process that start_sleeper started: it sleeps and ends.
bool is_sleeper();

}  // namespace kvx::testing::fake_tool
