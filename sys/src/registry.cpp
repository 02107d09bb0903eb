/*
 * Checks key paths and names, converts texts between UTF-8 and the UTF-16 bytes that values store,
 * and looks up keys in a copied tree. A path goes through split_path, which has every name
 * checked, and the resulting list drives find_node. The RegValue factories turn texts and numbers
 * into stored bytes; decode_reg_value goes the other way and refuses bytes of the wrong shape.
 * RegKey objects share ownership of one tree, so a subkey is a new pointer into the same tree and
 * not a copy of its nodes.
 */
#include "sys/src/registry.hpp"

#include <map>
#include <utility>

#include "sys/src/registry_tree.hpp"

namespace kvx::sys {

using namespace registry_internal;

namespace {

// The system's limits: a key name has at most 255 UTF-16 units, a value name
// at most 16383, and keys nest at most 512 deep (kMaxDepth).
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;

// ---- UTF-8 and UTF-16 ---------------------------------------------------

// Decodes one well-formed UTF-8 sequence at s[pos] and advances pos; false
// (pos unchanged) when the bytes there are not one.
bool next_code_point(std::string_view s, size_t& pos, char32_t& cp) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  size_t len;
  // The smallest code point that needs len bytes. A smaller result is an overlong form, such as C0
  // 80 for NUL, and is refused below.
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
  // Tested before the loop so that it cannot read past the end; a sequence cut short counts as
  // malformed.
  if (pos + len > s.size()) return false;
  for (size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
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
      // A failed decode may have left part of a character in cp, so it is overwritten. Stepping
      // one byte guarantees progress: a text ending in E2 82 gives two U+FFFD.
      cp = 0xFFFD;
      ++pos;
    }
    if (cp >= 0x10000) {
      // Splits the 20 bits left after subtracting 0x10000 into a surrogate pair: U+1F600 leaves
      // 0xF600, which gives D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Does not test cp: callers must pass no surrogate and nothing above 0x10FFFF, which from_utf16
// ensures by joining pairs first.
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
      // Undoes the split in to_utf16 and steps over the low half: D83D DE00 gives 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, u);
  }
  return out;
}

// Writes the low byte first whatever the machine's own byte order: 0x20AC becomes AC 20.
std::string units_to_bytes(std::u16string_view units) {
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// An odd last byte is dropped here, so decode_reg_value refuses odd lengths before it calls this.
std::u16string bytes_to_units(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return units;
}

// ---- Names and paths ----------------------------------------------------

bool names_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace

namespace registry_internal {

// UTF-8 is checked before the length because to_utf16 would replace bad bytes and hide them. The
// limit counts UTF-16 units: 128 characters above U+FFFF make 256 units and are refused.
Status check_key_name(std::string_view name) {
  if (name.empty()) return fail("a key name is empty");
  if (name.find('\\') != std::string_view::npos)
    return failf("the key name '{}' contains a backslash", name);
  if (!is_valid_utf8(name)) return fail("a key name is not valid UTF-8");
  if (to_utf16(name).size() > kMaxKeyName)
    return failf("the key name '{}' is longer than {} characters", name, kMaxKeyName);
  return {};
}

// Unlike a key name, a value name may be empty (the default value) and may contain backslashes.
Status check_value_name(std::string_view name) {
  if (!is_valid_utf8(name)) return fail("a value name is not valid UTF-8");
  if (to_utf16(name).size() > kMaxValueName)
    return failf("a value name is longer than {} characters", kMaxValueName);
  return {};
}

// The empty path gives an empty list, the root. A backslash at either end, or two in a row, yields
// an empty name, which check_key_name refuses.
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
    // Tested after the name is added, so 512 names pass and the 513th fails.
    if (names.size() > kMaxDepth)
      return failf("invalid key path '{}': more than {} levels", path, kMaxDepth);
    if (end == std::string_view::npos) return names;
    start = end + 1;
  }
}

std::string where(RegRoot root, std::string_view path) {
  return path.empty() ? std::string(reg_root_label(root))
                      : fmt::format("{}\\{}", reg_root_label(root), path);
}

// An empty list gives `from` itself. The result points into the tree of `from` and is valid only
// while that tree lives.
const Node* find_node(const Node& from, const std::vector<std::string>& names) {
  const Node* node = &from;
  for (const auto& name : names) {
    auto it = node->keys.find(name);
    if (it == node->keys.end()) return nullptr;
    node = it->second.get();
  }
  return node;
}

}  // namespace registry_internal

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

// The terminating NUL is part of the data: "A" is stored as 41 00 00 00.
RegValue RegValue::sz(std::string_view text) {
  return {RegType::Sz, units_to_bytes(to_utf16(text) + u'\0')};
}

RegValue RegValue::expand_sz(std::string_view text) {
  return {RegType::ExpandSz, units_to_bytes(to_utf16(text) + u'\0')};
}

// Each item ends with a NUL and one more ends the list: {"a", "b"} gives a, NUL, b, NUL, NUL, and
// an empty list a single NUL.
RegValue RegValue::multi_sz(const std::vector<std::string>& items) {
  std::u16string units;
  for (const auto& item : items) units += to_utf16(item) + u'\0';
  units += u'\0';
  return {RegType::MultiSz, units_to_bytes(units)};
}

// Least significant byte first: 0x12345678 is stored as 78 56 34 12.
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
      // With the list's closing NUL removed, nothing left means an empty list; otherwise the last
      // item's own NUL must be there too.
      if (units.empty()) return RegData(std::move(items));
      if (units.back() != 0) return bad("no terminating NUL");
      units.pop_back();
      size_t start = 0;
      // Both closing NULs are gone, so the NULs left separate items: a, NUL, b gives two. An empty
      // rest still gives one empty item, which keeps {""} apart from {}.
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

const std::string& RegKey::name() const {
  return node_->name;
}

std::vector<std::string> RegKey::subkey_names() const {
  std::vector<std::string> names;
  names.reserve(node_->keys.size());
  for (const auto& [name, _] : node_->keys) names.push_back(name);
  return names;
}

// An invalid path and a missing key both give none; the empty path gives this key again.
std::optional<RegKey> RegKey::subkey(std::string_view path) const {
  auto names = split_path(path);
  if (!names) return std::nullopt;
  const Node* node = find_node(*node_, *names);
  if (!node) return std::nullopt;
  // Sharing tree_ keeps the node alive even after this RegKey is gone.
  return RegKey(tree_, node);
}

std::optional<RegValue> RegKey::value(std::string_view name) const {
  // NameLess orders the map, so any letter case of A-Z finds the value; the result is a copy.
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

}  // namespace kvx::sys
