/*
 * Prints one version line and exits 0, even if printing fails.
 */
#include <cstdio>

int main() {
  std::printf("KVX Launcher %s\n", KVX_VERSION);
  return 0;
}
