/*
 * Tests the whole archive with unzip and, only when that passes, prints the named entry to the
 * standard output that is returned.
 */
#include "testing/zip_reading.hpp"

namespace kvx::testing {

Outcome unzip_entry(const std::filesystem::path& archive, const std::string& name) {
  const Outcome tested =
      run_program("/usr/bin/unzip", {"-t", archive.string()}, {{"LANG", "C.UTF-8"}});
  if (tested.code != 0) return {tested.code, "", tested.out + tested.err};
  return run_program("/usr/bin/unzip", {"-p", archive.string(), name}, {});
}

}  // namespace kvx::testing
