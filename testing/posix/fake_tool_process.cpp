/*
 * Gives the fake tool its own path, unbuffered output, its process number and a sleeping child,
 * through Linux calls.
 */
#include <unistd.h>

#include <cstring>

#include "testing/fake_tool/fake_tool_process.hpp"

namespace kvx::testing::fake_tool {

std::filesystem::path own_program() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

void write_stream(int stream, const std::string& bytes) {
  // `write` may take only part of the bytes, so the loop goes on from there; an error ends it
  // silently.
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(stream, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

uint32_t own_pid() {
  return static_cast<uint32_t>(::getpid());
}

uint32_t start_sleeper() {
  const pid_t child = ::fork();
  // `_exit` keeps the child from running the parent's exit handlers and flushing its copied
  // buffers.
  if (child == 0) {
    ::sleep(300);
    ::_exit(0);
  }
  return child > 0 ? static_cast<uint32_t>(child) : 0;
}

bool is_sleeper() {
  return false;
}

}  // namespace kvx::testing::fake_tool
