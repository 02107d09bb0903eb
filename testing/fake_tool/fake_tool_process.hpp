// What the fake tool needs of the system it runs on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kvx::testing::fake_tool {

// The program's arguments as UTF-8, without the program itself.
std::vector<std::string> arguments(int argc, char** argv);
// The program file of this process.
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
