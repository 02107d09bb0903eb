/*
 * Gives tests a throwaway folder, temporary environment values and whole-file helpers. Both
 * classes act in the constructor and undo it in the destructor, so scope decides how long the
 * folder or value lasts.
 */
#include "testing/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/src/path_text.hpp"
#include "testing/temp_dir_os.hpp"

namespace kvx::testing {

TempDir::TempDir() : path_(make_temp_folder()) {}

std::filesystem::path TempDir::operator/(const std::string& name) const {
  return path_ / path_from_utf8(name);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Runs before the iterator steps on, so a folder is opened up before the walk enters it.
    // increment() resets ec, so a refused change does not end the walk.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Must be read before the change, or the destructor would restore the new value.
  old_ = get_env(name_);
  if (value)
    set_env(name_, *value);
  else
    unset_env(name_);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    set_env(name_, *old_);
  else
    unset_env(name_);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& content) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + p.string());
  out << content;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(path_to_utf8(entry.path().filename()));
  // directory_iterator promises no order, so sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kvx::testing
