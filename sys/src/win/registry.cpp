// The registry on Windows: the system's own, through the wide Reg*W
// functions. Paths are checked by the shared rules first, so both builds
// accept and refuse the same paths; the system then compares names with its
// own case rules.
#include "sys/src/registry.hpp"

#include <algorithm>

#include <windows.h>

#include "sys/src/registry_tree.hpp"
#include "sys/src/win/wide.hpp"

namespace kvx::sys {

using namespace registry_internal;

namespace {

HKEY root_key(RegRoot root) {
  return root == RegRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// An open key, closed when it goes.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (h) RegCloseKey(h);
  }
  HKEY h = nullptr;
};

Error reg_error(LSTATUS code) {
  return win::windows_error(static_cast<DWORD>(code));
}

// Opens the key at `path`; false when it does not exist.
Result<bool> open(RegRoot root, std::string_view path, REGSAM access, Key& key) {
  const LSTATUS rc = RegOpenKeyExW(root_key(root), win::wide(path).c_str(), 0, access, &key.h);
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS) return fail(reg_error(rc));
  return true;
}

Status create(RegRoot root, std::string_view path, Key& key) {
  const LSTATUS rc =
      RegCreateKeyExW(root_key(root), win::wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, &key.h, nullptr);
  if (rc != ERROR_SUCCESS) return fail(reg_error(rc));
  return {};
}

// A value as the registry's interface promises it: one of the five types,
// in the form the system writes. Such a value keeps its bytes exactly. Other
// programs may have stored a text without its terminating NULs (the system
// does not check); such a text is read as the system's own readers do: a
// text up to its first NUL, a list without the NULs at its end. Values of
// other types, and numbers that are not four bytes, are left out.
std::optional<RegValue> typed_value(DWORD type, std::string data) {
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ && type != REG_DWORD &&
      type != REG_DWORD_BIG_ENDIAN)
    return std::nullopt;
  RegValue value{static_cast<RegType>(type), std::move(data)};
  if (decode_reg_value(value)) return value;
  if (type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN) return std::nullopt;

  std::string& bytes = value.data;
  if (bytes.size() % 2) bytes.pop_back();
  std::wstring units(bytes.size() / 2, L'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  if (type != REG_MULTI_SZ) {
    std::string text = win::utf8(std::wstring_view(units).substr(0, units.find(L'\0')));
    return type == REG_SZ ? RegValue::sz(text) : RegValue::expand_sz(text);
  }
  while (!units.empty() && units.back() == L'\0') units.pop_back();
  std::vector<std::string> items;
  for (size_t start = 0; start < units.size();) {
    size_t end = std::min(units.find(L'\0', start), units.size());
    items.push_back(win::utf8(std::wstring_view(units).substr(start, end - start)));
    start = end + 1;
  }
  return RegValue::multi_sz(items);
}

// Reads a value's type and bytes; none when there is no such value. The
// value may grow between the two calls, so the read is tried again.
Result<std::optional<std::pair<DWORD, std::string>>> read_raw(HKEY key, const std::wstring& name) {
  std::string data;
  for (;;) {
    DWORD type = REG_NONE;
    auto size = static_cast<DWORD>(data.size());
    const LSTATUS rc =
        RegQueryValueExW(key, name.c_str(), nullptr, &type,
                         data.empty() ? nullptr : reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (rc == ERROR_MORE_DATA || (rc == ERROR_SUCCESS && data.empty() && size > 0)) {
      data.resize(size);
      continue;
    }
    if (rc != ERROR_SUCCESS) return fail(reg_error(rc));
    data.resize(size);
    return std::make_pair(type, std::move(data));
  }
}

// Copies the key with its values and every key below it.
Status copy_tree(HKEY key, Node& node, size_t depth) {
  if (depth > kMaxDepth) return failf("keys nest deeper than {} levels", kMaxDepth);
  DWORD subkeys = 0, max_subkey = 0, values = 0, max_value_name = 0;
  LSTATUS rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &max_subkey, nullptr,
                                &values, &max_value_name, nullptr, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return fail(reg_error(rc));

  std::vector<wchar_t> name;
  for (DWORD i = 0;; ++i) {
    name.resize(std::max<size_t>(name.size(), max_value_name + 2));
    auto length = static_cast<DWORD>(name.size());
    rc = RegEnumValueW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_MORE_DATA) {
      // A longer name came in since the count was taken.
      max_value_name = static_cast<DWORD>(name.size() * 2);
      --i;
      continue;
    }
    if (rc != ERROR_SUCCESS) return fail(reg_error(rc));
    std::wstring value_name(name.data(), length);
    auto raw = KVX_TRY(read_raw(key, value_name));
    if (!raw) continue;  // deleted meanwhile
    auto value = typed_value(raw->first, std::move(raw->second));
    if (value) node.values.emplace(win::utf8(value_name), std::move(*value));
  }

  for (DWORD i = 0;; ++i) {
    name.resize(std::max<size_t>(name.size(), max_subkey + 2));
    auto length = static_cast<DWORD>(name.size());
    rc = RegEnumKeyExW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_MORE_DATA) {
      max_subkey = static_cast<DWORD>(name.size() * 2);
      --i;
      continue;
    }
    if (rc != ERROR_SUCCESS) return fail(reg_error(rc));
    std::wstring child_name(name.data(), length);
    Key child;
    rc = RegOpenKeyExW(key, child_name.c_str(), 0, KEY_READ, &child.h);
    if (rc == ERROR_FILE_NOT_FOUND) continue;  // deleted meanwhile
    // A key this user may not read (some of the machine's) is left out, as
    // the system's own tools show it without its content.
    if (rc == ERROR_ACCESS_DENIED) continue;
    if (rc != ERROR_SUCCESS) return fail(reg_error(rc));
    auto child_node = std::make_unique<Node>();
    child_node->name = win::utf8(child_name);
    KVX_TRY(copy_tree(child.h, *child_node, depth + 1));
    std::string key_name = child_node->name;
    node.keys.emplace(std::move(key_name), std::move(child_node));
  }
  return {};
}

// The name of the key at `path` as it was created, which may differ in case
// from the last name of the path; that name when the parent cannot be read.
std::string stored_name(RegRoot root, std::string_view path, const std::string& asked) {
  Key parent;
  const size_t cut = path.rfind('\\');
  const std::string_view parent_path = cut == std::string_view::npos ? "" : path.substr(0, cut);
  auto opened = open(root, parent_path, KEY_ENUMERATE_SUB_KEYS, parent);
  if (!opened || !*opened) return asked;
  const std::wstring wanted = win::wide(asked);
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    const LSTATUS rc =
        RegEnumKeyExW(parent.h, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) return asked;
    // The registry's own comparison: each character upper-cased alone.
    if (CompareStringOrdinal(name, static_cast<int>(length), wanted.c_str(),
                             static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL)
      return win::utf8(std::wstring_view(name, length));
  }
}

// A value name reaches the system as a NUL-terminated text.
Status check_windows_value_name(std::string_view name) {
  KVX_TRY(check_value_name(name));
  if (name.find('\0') != std::string_view::npos) return fail("a value name contains a NUL");
  return {};
}

}  // namespace

Result<std::filesystem::path> registry_file(RegRoot root) {
  return failf("{} is the system's registry, not a file", reg_root_label(root));
}

Result<std::optional<RegKey>> open_key(RegRoot root, std::string_view path) {
  auto names = KVX_TRY(split_path(path));
  Key key;
  auto found = with_context(open(root, path, KEY_READ, key), "cannot read " + where(root, path));
  if (!found) return fail(std::move(found).error());
  if (!*found) return std::optional<RegKey>();
  auto tree = std::make_shared<Node>();
  if (!names.empty()) tree->name = stored_name(root, path, names.back());
  if (auto copied = copy_tree(key.h, *tree, names.size()); !copied)
    return fail(std::move(copied).error().context("cannot read " + where(root, path)));
  const Node* node = tree.get();
  return std::optional<RegKey>(RegistryAccess::make(std::move(tree), node));
}

Result<std::optional<RegValue>> query_value(RegRoot root, std::string_view path,
                                            std::string_view name) {
  KVX_TRY(split_path(path));
  KVX_TRY(check_windows_value_name(name));
  Key key;
  auto found =
      with_context(open(root, path, KEY_QUERY_VALUE, key),
                   fmt::format("cannot read the value '{}' of {}", name, where(root, path)));
  if (!found) return fail(std::move(found).error());
  if (!*found) return std::optional<RegValue>();
  auto raw = with_context(read_raw(key.h, win::wide(name)),
                          fmt::format("cannot read the value '{}' of {}", name, where(root, path)));
  if (!raw) return fail(std::move(raw).error());
  if (!*raw) return std::optional<RegValue>();
  return typed_value((*raw)->first, std::move((*raw)->second));
}

Status create_key(RegRoot root, std::string_view path) {
  KVX_TRY(split_path(path));
  Key key;
  return with_context(create(root, path, key), "cannot create " + where(root, path));
}

Status set_value(RegRoot root, std::string_view path, std::string_view name,
                 const RegValue& value) {
  KVX_TRY(split_path(path));
  KVX_TRY(check_windows_value_name(name));
  KVX_TRY(decode_reg_value(value));
  const std::string context =
      fmt::format("cannot set the value '{}' of {}", name, where(root, path));
  if (value.data.size() > MAXDWORD) return fail(Error("the data is too large").context(context));
  Key key;
  KVX_TRY(with_context(create(root, path, key), context));
  const LSTATUS rc = RegSetValueExW(
      key.h, win::wide(name).c_str(), 0, static_cast<DWORD>(value.type),
      reinterpret_cast<const BYTE*>(value.data.data()), static_cast<DWORD>(value.data.size()));
  if (rc != ERROR_SUCCESS) return fail(reg_error(rc).context(context));
  return {};
}

Result<bool> delete_value(RegRoot root, std::string_view path, std::string_view name) {
  KVX_TRY(split_path(path));
  KVX_TRY(check_windows_value_name(name));
  const std::string context =
      fmt::format("cannot delete the value '{}' of {}", name, where(root, path));
  Key key;
  const bool found = KVX_TRY(with_context(open(root, path, KEY_SET_VALUE, key), context));
  if (!found) return false;
  const LSTATUS rc = RegDeleteValueW(key.h, win::wide(name).c_str());
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS) return fail(reg_error(rc).context(context));
  return true;
}

Result<bool> delete_tree(RegRoot root, std::string_view path) {
  auto names = KVX_TRY(split_path(path));
  if (names.empty()) return fail("cannot delete the root key " + where(root, path));
  // Removes the key itself with everything below it.
  const LSTATUS rc = RegDeleteTreeW(root_key(root), win::wide(path).c_str());
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS) return fail(reg_error(rc).context("cannot delete " + where(root, path)));
  return true;
}

}  // namespace kvx::sys
