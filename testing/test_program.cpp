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

void end_program_tree_of(const std::filesystem::path& id_file) {
  if (const uint32_t id = id_in_file(id_file)) end_program_tree(id);
}

}  // namespace kvx::testing
