/*
 * Reads the decimal number that opens an id file and stops at the first other character: "4321
 * 987" gives 4321, an empty text 0.
 */
#include "testing/test_program.hpp"

#include <cctype>

#include "testing/temp_dir.hpp"

namespace kvx::testing {

uint32_t id_in_file(const std::filesystem::path& id_file) {
  const std::string text = read_file(id_file);
  uint32_t id = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    id = id * 10 + static_cast<uint32_t>(c - '0');
  }
  return id;
}

}  // namespace kvx::testing
