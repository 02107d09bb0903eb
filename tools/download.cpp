// kvx-download URL DESTINATION SIZE: stores the file at URL through the
// launcher's own resumable download (download_resumable, with the program's
// agent and waits), expecting SIZE bytes. For the download benchmark and for
// trying the download by hand. Exit code 0 on success, 1 with the error.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/src/net/net.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kvx-download URL DESTINATION SIZE\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long long size = std::strtoull(argv[3], &end, 10);
  if (!*argv[3] || *end) {
    std::fprintf(stderr, "kvx-download: SIZE must be a number of bytes\n");
    return 2;
  }
  std::atomic<bool> never{false};
  auto done = kvx::download_resumable(kvx::build_http_agent(), argv[1], argv[2], size, never, {});
  if (!done) {
    std::fprintf(stderr, "kvx-download: %s\n", done.error().chain_text().c_str());
    return 1;
  }
  return 0;
}
