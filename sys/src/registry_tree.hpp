// What the registry's back ends share: the validation of key paths and
// names, and the tree of a key's copy (RegKey).
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sys/src/registry.hpp"

namespace kvx::sys {

namespace registry_internal {

// Keys nest at most 512 deep.
inline constexpr size_t kMaxDepth = 512;

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Orders names with the case of A-Z ignored, so that a look-up in any letter
// case finds the name with the case it was created with.
struct NameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      auto ca = static_cast<unsigned char>(ascii_lower(a[i]));
      auto cb = static_cast<unsigned char>(ascii_lower(b[i]));
      if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
  }
};

Status check_key_name(std::string_view name);
Status check_value_name(std::string_view name);
// The key names of a path; an error when the path or a name is invalid.
Result<std::vector<std::string>> split_path(std::string_view path);
// "HKCU\\<path>", or the root's label for the empty path.
std::string where(RegRoot root, std::string_view path);

}  // namespace registry_internal

struct RegKey::Node {
  std::string name;
  std::map<std::string, std::unique_ptr<Node>, registry_internal::NameLess> keys;
  std::map<std::string, RegValue, registry_internal::NameLess> values;
};

class RegistryAccess {
 public:
  static RegKey make(std::shared_ptr<const RegKey::Node> tree, const RegKey::Node* node) {
    return RegKey(std::move(tree), node);
  }
};

namespace registry_internal {

using Node = RegKey::Node;

// The node at the names below `from`; none when there is none.
const Node* find_node(const Node& from, const std::vector<std::string>& names);

}  // namespace registry_internal

}  // namespace kvx::sys
