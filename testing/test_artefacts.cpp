/*
 * Converts the path compiled in as UTF-8 text and creates that folder with any missing parents.
 */
#include "testing/test_artefacts.hpp"

#include "base/src/path_text.hpp"

namespace kvx::testing {

std::filesystem::path test_artefacts_dir() {
  std::filesystem::path dir = path_from_utf8(KVX_TEST_ARTEFACTS_DIR);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace kvx::testing
