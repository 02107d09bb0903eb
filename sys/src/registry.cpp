#include "sys/src/registry.hpp"

#include "base/src/files.hpp"

#include <atomic>
#include <cerrno>
#include <map>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "sys/src/folders.hpp"

namespace kvx::sys {

namespace fs = std::filesystem;

namespace {

// The system's limits: a key name has at most 255 UTF-16 units, a value name
// at most 16383, and keys nest at most 512 deep.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxDepth = 512;

// The version of the file layout written into every registry file.
constexpr int kFileFormat = 1;

// ---- UTF-8 and UTF-16 ---------------------------------------------------

// Decodes one well-formed UTF-8 sequence at s[pos] and advances pos; false
// (pos unchanged) when the bytes there are not one.
bool next_code_point(std::string_view s, size_t& pos, char32_t& cp) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  size_t len;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    ++pos;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (pos + len > s.size()) return false;
  for (size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  pos += len;
  return true;
}

bool is_valid_utf8(std::string_view s) {
  char32_t cp;
  for (size_t pos = 0; pos < s.size();)
    if (!next_code_point(s, pos, cp)) return false;
  return true;
}

// UTF-16 units of a text; a malformed UTF-8 byte becomes U+FFFD, as the
// system's own conversion does.
std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    char32_t cp;
    if (!next_code_point(s, pos, cp)) {
      cp = 0xFFFD;
      ++pos;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-8 of UTF-16 units; none when a surrogate is unpaired.
std::optional<std::string> from_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
        return std::nullopt;
      u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, u);
  }
  return out;
}

std::string units_to_bytes(std::u16string_view units) {
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

std::u16string bytes_to_units(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return units;
}

// ---- Names and paths ----------------------------------------------------

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool names_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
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

Status check_key_name(std::string_view name) {
  if (name.empty()) return fail("a key name is empty");
  if (name.find('\\') != std::string_view::npos)
    return failf("the key name '{}' contains a backslash", name);
  if (!is_valid_utf8(name)) return fail("a key name is not valid UTF-8");
  if (to_utf16(name).size() > kMaxKeyName)
    return failf("the key name '{}' is longer than {} characters", name, kMaxKeyName);
  return {};
}

Status check_value_name(std::string_view name) {
  if (!is_valid_utf8(name)) return fail("a value name is not valid UTF-8");
  if (to_utf16(name).size() > kMaxValueName)
    return failf("a value name is longer than {} characters", kMaxValueName);
  return {};
}

Result<std::vector<std::string>> split_path(std::string_view path) {
  std::vector<std::string> names;
  if (path.empty()) return names;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('\\', start);
    std::string_view name = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (auto ok = check_key_name(name); !ok)
      return fail(std::move(ok).error().context(fmt::format("invalid key path '{}'", path)));
    names.emplace_back(name);
    if (names.size() > kMaxDepth)
      return failf("invalid key path '{}': more than {} levels", path, kMaxDepth);
    if (end == std::string_view::npos) return names;
    start = end + 1;
  }
}

}  // namespace

// ---- Values -------------------------------------------------------------

std::string_view reg_root_label(RegRoot root) {
  return root == RegRoot::CurrentUser ? "HKCU" : "HKLM";
}

std::optional<RegRoot> parse_reg_root(std::string_view text) {
  if (names_equal(text, "HKCU") || names_equal(text, "HKEY_CURRENT_USER"))
    return RegRoot::CurrentUser;
  if (names_equal(text, "HKLM") || names_equal(text, "HKEY_LOCAL_MACHINE"))
    return RegRoot::LocalMachine;
  return std::nullopt;
}

namespace {
constexpr std::pair<RegType, std::string_view> kTypeNames[] = {
    {RegType::Sz, "REG_SZ"},
    {RegType::ExpandSz, "REG_EXPAND_SZ"},
    {RegType::MultiSz, "REG_MULTI_SZ"},
    {RegType::Dword, "REG_DWORD"},
    {RegType::DwordBigEndian, "REG_DWORD_BIG_ENDIAN"},
};
}  // namespace

std::string_view reg_type_name(RegType type) {
  for (const auto& [t, name] : kTypeNames)
    if (t == type) return name;
  return "REG_NONE";
}

std::optional<RegType> parse_reg_type(std::string_view name) {
  for (const auto& [t, n] : kTypeNames)
    if (n == name) return t;
  return std::nullopt;
}

RegValue RegValue::sz(std::string_view text) {
  return {RegType::Sz, units_to_bytes(to_utf16(text) + u'\0')};
}

RegValue RegValue::expand_sz(std::string_view text) {
  return {RegType::ExpandSz, units_to_bytes(to_utf16(text) + u'\0')};
}

RegValue RegValue::multi_sz(const std::vector<std::string>& items) {
  std::u16string units;
  for (const auto& item : items) units += to_utf16(item) + u'\0';
  units += u'\0';
  return {RegType::MultiSz, units_to_bytes(units)};
}

RegValue RegValue::dword(uint32_t n) {
  std::string d(4, '\0');
  for (int i = 0; i < 4; ++i) d[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return {RegType::Dword, d};
}

RegValue RegValue::dword_big_endian(uint32_t n) {
  std::string d(4, '\0');
  for (int i = 0; i < 4; ++i) d[3 - i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return {RegType::DwordBigEndian, d};
}

Result<RegData> decode_reg_value(const RegValue& value) {
  const std::string& d = value.data;
  auto bad = [&](std::string_view why) {
    return fail(fmt::format("invalid {} data: {}", reg_type_name(value.type), why));
  };
  switch (value.type) {
    case RegType::Dword:
    case RegType::DwordBigEndian: {
      if (d.size() != 4) return bad("not four bytes");
      uint32_t n = 0;
      for (int i = 0; i < 4; ++i) {
        auto b = static_cast<uint32_t>(static_cast<unsigned char>(d[i]));
        n |= value.type == RegType::Dword ? b << (8 * i) : b << (8 * (3 - i));
      }
      return RegData(n);
    }
    case RegType::Sz:
    case RegType::ExpandSz: {
      if (d.size() < 2 || d.size() % 2 != 0) return bad("not a UTF-16 text");
      std::u16string units = bytes_to_units(d);
      if (units.back() != 0) return bad("no terminating NUL");
      units.pop_back();
      if (units.find(u'\0') != std::u16string::npos) return bad("a NUL inside the text");
      auto text = from_utf16(units);
      if (!text) return bad("an unpaired surrogate");
      return RegData(std::move(*text));
    }
    case RegType::MultiSz: {
      if (d.size() < 2 || d.size() % 2 != 0) return bad("not a UTF-16 text");
      std::u16string units = bytes_to_units(d);
      if (units.back() != 0) return bad("no terminating NUL");
      units.pop_back();
      std::vector<std::string> items;
      if (units.empty()) return RegData(std::move(items));
      if (units.back() != 0) return bad("no terminating NUL");
      units.pop_back();
      size_t start = 0;
      for (;;) {
        size_t end = units.find(u'\0', start);
        auto item = from_utf16(std::u16string_view(units).substr(
            start, end == std::u16string::npos ? end : end - start));
        if (!item) return bad("an unpaired surrogate");
        items.push_back(std::move(*item));
        if (end == std::u16string::npos) break;
        start = end + 1;
      }
      return RegData(std::move(items));
    }
  }
  return fail(fmt::format("unknown value type {}", static_cast<uint32_t>(value.type)));
}

// ---- Keys ---------------------------------------------------------------

struct RegKey::Node {
  std::string name;
  std::map<std::string, std::unique_ptr<Node>, NameLess> keys;
  std::map<std::string, RegValue, NameLess> values;
};

class RegistryAccess {
 public:
  static RegKey make(std::shared_ptr<const RegKey::Node> tree, const RegKey::Node* node) {
    return RegKey(std::move(tree), node);
  }
};

namespace {

using Node = RegKey::Node;

const Node* find_node(const Node& from, const std::vector<std::string>& names) {
  const Node* node = &from;
  for (const auto& name : names) {
    auto it = node->keys.find(name);
    if (it == node->keys.end()) return nullptr;
    node = it->second.get();
  }
  return node;
}

}  // namespace

const std::string& RegKey::name() const {
  return node_->name;
}

std::vector<std::string> RegKey::subkey_names() const {
  std::vector<std::string> names;
  names.reserve(node_->keys.size());
  for (const auto& [name, _] : node_->keys) names.push_back(name);
  return names;
}

std::optional<RegKey> RegKey::subkey(std::string_view path) const {
  auto names = split_path(path);
  if (!names) return std::nullopt;
  const Node* node = find_node(*node_, *names);
  if (!node) return std::nullopt;
  return RegKey(tree_, node);
}

std::optional<RegValue> RegKey::value(std::string_view name) const {
  auto it = node_->values.find(name);
  if (it == node_->values.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> RegKey::value_names() const {
  std::vector<std::string> names;
  names.reserve(node_->values.size());
  for (const auto& [name, _] : node_->values) names.push_back(name);
  return names;
}

// ---- The registry file --------------------------------------------------
//
// {"format": 1, "root": NODE}
// NODE:  {"keys": {"<name>": NODE, ...}, "values": {"<name>": VALUE, ...}}
//        (either member left out when empty)
// VALUE: {"type": "REG_SZ", "data": "text"}, REG_EXPAND_SZ likewise,
//        {"type": "REG_MULTI_SZ", "data": ["a", "b"]},
//        {"type": "REG_DWORD", "data": 1}, REG_DWORD_BIG_ENDIAN likewise.

namespace {

using Json = nlohmann::ordered_json;

Json value_to_json(const RegValue& value) {
  // Only decodable values ever enter a tree (set_value and the file reader
  // check), so the decoding cannot fail here.
  RegData data = *decode_reg_value(value);
  Json out = Json::object();
  out["type"] = reg_type_name(value.type);
  std::visit([&](const auto& d) { out["data"] = d; }, data);
  return out;
}

Json node_to_json(const Node& node) {
  Json out = Json::object();
  if (!node.keys.empty()) {
    Json keys = Json::object();
    for (const auto& [name, child] : node.keys) keys[name] = node_to_json(*child);
    out["keys"] = std::move(keys);
  }
  if (!node.values.empty()) {
    Json values = Json::object();
    for (const auto& [name, value] : node.values) values[name] = value_to_json(value);
    out["values"] = std::move(values);
  }
  return out;
}

Result<RegValue> value_from_json(const Json& j) {
  if (!j.is_object()) return fail("a value is not an object");
  for (const auto& [member, _] : j.items())
    if (member != "type" && member != "data")
      return failf("unknown member '{}' of a value", member);
  auto type_it = j.find("type");
  auto data_it = j.find("data");
  if (type_it == j.end() || !type_it->is_string()) return fail("a value has no type");
  if (data_it == j.end()) return fail("a value has no data");
  auto type = parse_reg_type(type_it->get<std::string>());
  if (!type) return failf("unknown value type '{}'", type_it->get<std::string>());
  const Json& d = *data_it;
  auto text_ok = [](const std::string& s) { return s.find('\0') == std::string::npos; };
  switch (*type) {
    case RegType::Sz:
    case RegType::ExpandSz: {
      if (!d.is_string() || !text_ok(d.get<std::string>()))
        return failf("the data of a {} value is not a text", reg_type_name(*type));
      auto text = d.get<std::string>();
      return *type == RegType::Sz ? RegValue::sz(text) : RegValue::expand_sz(text);
    }
    case RegType::MultiSz: {
      std::vector<std::string> items;
      if (!d.is_array()) return fail("the data of a REG_MULTI_SZ value is not a list");
      for (const auto& item : d) {
        if (!item.is_string() || !text_ok(item.get<std::string>()))
          return fail("an item of a REG_MULTI_SZ value is not a text");
        items.push_back(item.get<std::string>());
      }
      return RegValue::multi_sz(items);
    }
    case RegType::Dword:
    case RegType::DwordBigEndian: {
      if (!d.is_number_unsigned() || d.get<uint64_t>() > 0xFFFFFFFFu)
        return failf("the data of a {} value is not a 32-bit number", reg_type_name(*type));
      auto n = static_cast<uint32_t>(d.get<uint64_t>());
      return *type == RegType::Dword ? RegValue::dword(n) : RegValue::dword_big_endian(n);
    }
  }
  return fail("unknown value type");
}

Result<std::unique_ptr<Node>> node_from_json(const Json& j, std::string name, size_t depth) {
  if (depth > kMaxDepth) return failf("keys nest deeper than {} levels", kMaxDepth);
  if (!j.is_object()) return failf("the key '{}' is not an object", name);
  auto node = std::make_unique<Node>();
  node->name = std::move(name);
  for (const auto& [member, content] : j.items()) {
    if (member == "keys") {
      if (!content.is_object()) return failf("the subkeys of '{}' are not an object", node->name);
      for (const auto& [child_name, child] : content.items()) {
        KVX_TRY(check_key_name(child_name));
        if (node->keys.count(child_name))
          return failf("the key '{}' is given twice under '{}'", child_name, node->name);
        auto child_node = KVX_TRY(node_from_json(child, child_name, depth + 1));
        node->keys.emplace(child_name, std::move(child_node));
      }
    } else if (member == "values") {
      if (!content.is_object()) return failf("the values of '{}' are not an object", node->name);
      for (const auto& [value_name, value] : content.items()) {
        KVX_TRY(check_value_name(value_name));
        if (node->values.count(value_name))
          return failf("the value '{}' is given twice in '{}'", value_name, node->name);
        auto v = with_context(value_from_json(value),
                              fmt::format("the value '{}' of '{}'", value_name, node->name));
        if (!v) return fail(std::move(v).error());
        node->values.emplace(value_name, std::move(*v));
      }
    } else {
      return failf("unknown member '{}' of the key '{}'", member, node->name);
    }
  }
  return node;
}

Result<std::unique_ptr<Node>> parse_registry(const std::string& text) {
  Json j;
  try {
    j = Json::parse(text);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!j.is_object()) return fail("the file is not a JSON object");
  auto format = j.find("format");
  if (format == j.end() || !format->is_number_integer() || format->get<int64_t>() != kFileFormat)
    return failf("the file is not of format {}", kFileFormat);
  auto root = j.find("root");
  if (root == j.end()) return fail("the file has no root key");
  for (const auto& [member, _] : j.items())
    if (member != "format" && member != "root") return failf("unknown member '{}'", member);
  return node_from_json(*root, "", 0);
}

Result<std::string> serialize_registry(const Node& root) {
  Json j = Json::object();
  j["format"] = kFileFormat;
  j["root"] = node_to_json(root);
  try {
    return j.dump(2) + "\n";
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// ---- Files and locks ----------------------------------------------------

struct RootFiles {
  fs::path folder;
  fs::path data;
  fs::path lock;
};

Result<RootFiles> root_files(RegRoot root) {
  fs::path folder = KVX_TRY(platform_root()) / "registry";
  std::string label(reg_root_label(root));
  return RootFiles{folder, folder / (label + ".json"), folder / (label + ".lock")};
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Status lock_fd(int fd, int operation, const fs::path& path) {
  while (::flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    return fail(os_error(fmt::format("cannot lock {}", path.string()), errno));
  }
  return {};
}

// The whole file; empty when it does not exist.
Result<std::optional<std::string>> read_whole(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(os_error(fmt::format("cannot read {}", path.string()), errno));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(fmt::format("cannot read {}", path.string()), errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(out));
}

Result<std::unique_ptr<Node>> load_tree(const fs::path& path) {
  auto text = KVX_TRY(read_whole(path));
  if (!text) return std::make_unique<Node>();
  auto tree = parse_registry(*text);
  if (!tree)
    return fail(std::move(tree).error().context(
        fmt::format("the registry file {} is damaged", path.string())));
  return tree;
}

// Reads a root under a shared lock, so that no writer is half-way through.
Result<std::shared_ptr<const Node>> read_root(RegRoot root) {
  RootFiles files = KVX_TRY(root_files(root));
  // No lock file means that nothing was ever written: the rename of a writer
  // makes the data file appear whole, so it can be read without the lock.
  Fd fd(::open(files.lock.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 && errno != ENOENT)
    return fail(os_error(fmt::format("cannot open {}", files.lock.string()), errno));
  if (fd.get() >= 0) KVX_TRY(lock_fd(fd.get(), LOCK_SH, files.lock));
  auto tree = KVX_TRY(load_tree(files.data));
  return std::shared_ptr<const Node>(std::move(tree));
}

// Reads, changes and rewrites a root under an exclusive lock. `change` gives
// whether it changed the tree; the file is rewritten only then.
template <class F>
Result<bool> modify_root(RegRoot root, F&& change) {
  RootFiles files = KVX_TRY(root_files(root));
  std::error_code ec;
  fs::create_directories(files.folder, ec);
  if (ec) return fail(os_error(fmt::format("cannot create {}", files.folder.string()), ec.value()));
  Fd fd(::open(files.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0)
    return fail(os_error(fmt::format("cannot open {}", files.lock.string()), errno));
  KVX_TRY(lock_fd(fd.get(), LOCK_EX, files.lock));
  auto tree = KVX_TRY(load_tree(files.data));
  bool changed = KVX_TRY(change(*tree));
  if (!changed) return false;
  std::string text = KVX_TRY(serialize_registry(*tree));
  // The whole file is replaced in one step, so a crash leaves the old or the
  // new registry, never a mix.
  KVX_TRY(with_context(write_file_atomic(files.data, text, 0600),
                       fmt::format("cannot write {}", files.data.string())));
  return true;
}

Node& ensure_node(Node& from, const std::vector<std::string>& names, bool& created) {
  Node* node = &from;
  for (const auto& name : names) {
    auto it = node->keys.find(name);
    if (it == node->keys.end()) {
      auto child = std::make_unique<Node>();
      child->name = name;
      it = node->keys.emplace(name, std::move(child)).first;
      created = true;
    }
    node = it->second.get();
  }
  return *node;
}

Node* find_mutable(Node& from, const std::vector<std::string>& names) {
  return const_cast<Node*>(find_node(from, names));
}

std::string where(RegRoot root, std::string_view path) {
  return path.empty() ? std::string(reg_root_label(root))
                      : fmt::format("{}\\{}", reg_root_label(root), path);
}

}  // namespace

// ---- Operations ---------------------------------------------------------

Result<std::filesystem::path> registry_file(RegRoot root) {
  return KVX_TRY(root_files(root)).data;
}

Result<std::optional<RegKey>> open_key(RegRoot root, std::string_view path) {
  auto names = KVX_TRY(split_path(path));
  auto tree = KVX_TRY(read_root(root));
  const Node* node = find_node(*tree, names);
  if (!node) return std::optional<RegKey>();
  return std::optional<RegKey>(RegistryAccess::make(std::move(tree), node));
}

Result<std::optional<RegValue>> query_value(RegRoot root, std::string_view path,
                                            std::string_view name) {
  KVX_TRY(check_value_name(name));
  auto key = KVX_TRY(open_key(root, path));
  if (!key) return std::optional<RegValue>();
  return key->value(name);
}

Status create_key(RegRoot root, std::string_view path) {
  auto names = KVX_TRY(split_path(path));
  auto done = modify_root(root, [&](Node& tree) -> Result<bool> {
    bool created = false;
    ensure_node(tree, names, created);
    return created;
  });
  if (!done) return fail(std::move(done).error().context("cannot create " + where(root, path)));
  return {};
}

Status set_value(RegRoot root, std::string_view path, std::string_view name,
                 const RegValue& value) {
  auto names = KVX_TRY(split_path(path));
  KVX_TRY(check_value_name(name));
  KVX_TRY(decode_reg_value(value));
  auto done = modify_root(root, [&](Node& tree) -> Result<bool> {
    bool created = false;
    Node& node = ensure_node(tree, names, created);
    auto it = node.values.find(name);
    if (it == node.values.end())
      node.values.emplace(std::string(name), value);
    else
      it->second = value;  // the name keeps the case it was created with
    return true;
  });
  if (!done)
    return fail(std::move(done).error().context(
        fmt::format("cannot set the value '{}' of {}", name, where(root, path))));
  return {};
}

Result<bool> delete_value(RegRoot root, std::string_view path, std::string_view name) {
  auto names = KVX_TRY(split_path(path));
  KVX_TRY(check_value_name(name));
  return with_context(modify_root(root,
                                  [&](Node& tree) -> Result<bool> {
                                    Node* node = find_mutable(tree, names);
                                    if (!node) return false;
                                    auto it = node->values.find(name);
                                    if (it == node->values.end()) return false;
                                    node->values.erase(it);
                                    return true;
                                  }),
                      fmt::format("cannot delete the value '{}' of {}", name, where(root, path)));
}

Result<bool> delete_tree(RegRoot root, std::string_view path) {
  auto names = KVX_TRY(split_path(path));
  if (names.empty()) return fail("cannot delete the root key " + where(root, path));
  std::string last = names.back();
  names.pop_back();
  return with_context(modify_root(root,
                                  [&](Node& tree) -> Result<bool> {
                                    Node* parent = find_mutable(tree, names);
                                    return parent && parent->keys.erase(last) > 0;
                                  }),
                      "cannot delete " + where(root, path));
}

}  // namespace kvx::sys
