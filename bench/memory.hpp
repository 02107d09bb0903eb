// The benchmarks' view of the process's memory.
#pragma once

#include <cstdio>

#include <unistd.h>

namespace kvx::bench {

// The resident memory in MB, from /proc/self/statm.
inline double resident_mb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

}  // namespace kvx::bench
