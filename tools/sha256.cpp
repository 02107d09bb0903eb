// Prints the SHA-256 of each file given, computed by the program's own file
// digest, one "<digest>  <path>" line per file as sha256sum prints them, so
// that its results and speed can be compared with the standard tools.
#include <cstdio>

#include <fmt/format.h>

#include "core/src/crypto.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: kvx-sha256 FILE...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    auto digest = kvx::sha256_file(argv[i]);
    if (!digest) {
      fmt::print(stderr, "kvx-sha256: {}\n", digest.error().chain_text());
      status = 1;
      continue;
    }
    fmt::print("{}  {}\n", digest->sha256, argv[i]);
  }
  return status;
}
