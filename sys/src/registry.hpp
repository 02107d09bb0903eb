// The system registry: two roots (the current user's and the machine's), each
// a tree of keys that hold named, typed values.
//
// Keys and value names are matched with the letter case of A-Z ignored and
// keep the case they were created with. The machine's 32-bit view is the key
// path Software\WOW6432Node\... under the machine root, as the system shows
// it to 64-bit programs. A value keeps its type and its data bytes exactly as
// the system stores them: texts in UTF-16 (little-endian) with their
// terminating NULs, numbers as four bytes. So the code that reads a value
// decodes it the way it would decode the system's own data.
//
// Each root is one file under the platform folder; every operation reads the
// file under a shared lock or rewrites it whole under an exclusive lock, so
// several processes can use the registry at once without losing a write. A
// damaged file gives an error value and is never overwritten.
//
// On Windows the roots are the system's HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE, used through the system's functions: names are
// compared with the system's case rules (beyond A-Z). Values that other
// programs stored are read in the form above: a text without its
// terminating NULs as the system's readers take it (up to its first NUL),
// and values of other types or malformed numbers are left out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/src/error.hpp"

namespace kvx::sys {

enum class RegRoot { CurrentUser, LocalMachine };

// "HKCU" or "HKLM".
std::string_view reg_root_label(RegRoot root);
// "HKCU", "HKLM", "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE", with the case
// of A-Z ignored; none for anything else.
std::optional<RegRoot> parse_reg_root(std::string_view text);

// The value types the registry keeps, with the system's own type numbers.
enum class RegType : uint32_t {
  Sz = 1,
  ExpandSz = 2,
  Dword = 4,
  DwordBigEndian = 5,
  MultiSz = 7,
};

// "REG_SZ", "REG_EXPAND_SZ", "REG_MULTI_SZ", "REG_DWORD", "REG_DWORD_BIG_ENDIAN".
std::string_view reg_type_name(RegType type);
// The type of one of those names, compared exactly; none for anything else.
std::optional<RegType> parse_reg_type(std::string_view name);

// One value: its type and its data bytes as the system keeps them.
struct RegValue {
  RegType type = RegType::Sz;
  std::string data{};

  // Texts are given as UTF-8; a malformed sequence becomes U+FFFD.
  static RegValue sz(std::string_view text);
  static RegValue expand_sz(std::string_view text);
  static RegValue multi_sz(const std::vector<std::string>& items);
  static RegValue dword(uint32_t number);
  static RegValue dword_big_endian(uint32_t number);

  friend bool operator==(const RegValue&, const RegValue&) = default;
};

// The readable form of a value: a text (REG_SZ, REG_EXPAND_SZ), a list of
// texts (REG_MULTI_SZ) or a number (the two DWORD types).
using RegData = std::variant<std::string, std::vector<std::string>, uint32_t>;

// The readable form of a value, or an error when its bytes are not in the
// form the system writes for its type (for instance a text without its
// terminating NUL, or a DWORD that is not four bytes long). Every value that
// the registry holds can be decoded.
Result<RegData> decode_reg_value(const RegValue& value);

// A read-only copy of one key with its values and all keys below it, taken
// in one read of the registry. It stays as it was taken: later changes to the
// registry do not show in it.
class RegKey {
 public:
  struct Node;

  // The key's name as it was created (empty for the root itself).
  const std::string& name() const;
  // The names of the direct subkeys, ordered by name with the case of A-Z
  // ignored.
  std::vector<std::string> subkey_names() const;
  // The subkey at a path of one or more names separated by backslashes; none
  // when there is no such key or the path is not a valid key path.
  std::optional<RegKey> subkey(std::string_view path) const;
  // The value of that name ("" is the key's default value); none when absent.
  std::optional<RegValue> value(std::string_view name) const;
  // The names of the key's values, ordered like the subkey names.
  std::vector<std::string> value_names() const;

 private:
  friend class RegistryAccess;
  RegKey(std::shared_ptr<const Node> tree, const Node* node)
      : tree_(std::move(tree)), node_(node) {}

  std::shared_ptr<const Node> tree_;
  const Node* node_ = nullptr;
};

// A key path is a list of key names separated by single backslashes, with no
// backslash at either end; the empty path is the root itself. A name is
// 1 to 255 UTF-16 units of valid UTF-8; a path has at most 512 names.
//
// Every operation fails with an error when the registry file of the root
// cannot be read or written, or is damaged, and when a path or name is
// invalid.

// A copy of the key at the path; none when it does not exist.
Result<std::optional<RegKey>> open_key(RegRoot root, std::string_view path);
// One value; none when the key or the value does not exist.
Result<std::optional<RegValue>> query_value(RegRoot root, std::string_view path,
                                            std::string_view name);
// Creates the key and every missing key above it; an existing key is kept.
Status create_key(RegRoot root, std::string_view path);
// Sets a value ("" is the default value), creating the key and the keys above
// it when missing. Data that is not in the form the system writes for the
// type (see decode_reg_value) is refused.
Status set_value(RegRoot root, std::string_view path, std::string_view name, const RegValue& value);
// Removes a value; false when the key or the value did not exist.
Result<bool> delete_value(RegRoot root, std::string_view path, std::string_view name);
// Removes a key with all its values and subkeys; false when it did not exist.
// The root itself (the empty path) cannot be removed.
Result<bool> delete_tree(RegRoot root, std::string_view path);

// The file that holds a root: <platform root>/registry/HKCU.json or HKLM.json.
// An error on Windows, where the system keeps the registry.
Result<std::filesystem::path> registry_file(RegRoot root);

}  // namespace kvx::sys
