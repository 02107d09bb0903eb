// The registry on Linux: each root is one JSON file under the platform
// folder, read under a shared lock and rewritten whole under an exclusive one.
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
#include "sys/src/registry_tree.hpp"

namespace kvx::sys {

namespace fs = std::filesystem;
using namespace registry_internal;

namespace {

// The version of the file layout written into every registry file.
constexpr int kFileFormat = 1;

}  // namespace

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
  // The visitor stores whichever alternative the decoded data holds, so a text becomes a JSON
  // string, a list an array and a number a JSON number, as value_from_json expects them.
  std::visit([&](const auto& d) { out["data"] = d; }, data);
  return out;
}

// Recurses through the subkeys. A key with neither subkeys nor values becomes {}, which
// node_from_json reads back as an empty key, so leaving out both members loses nothing.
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

// Unknown members are refused rather than skipped: modify_root rewrites the file from the tree, so
// anything the tree cannot hold would silently vanish at the next write.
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
  // JSON can carry a NUL as an escape, but registry strings use NUL as their terminator, so one
  // inside a text could cut it short or split a list item in two.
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
      // A negative number or a fraction such as 1.0 is not unsigned for the JSON library and fails
      // the first test. The range is checked in 64 bits before the cast: 4294967295 passes,
      // 4294967296 is refused instead of wrapping to 0.
      if (!d.is_number_unsigned() || d.get<uint64_t>() > 0xFFFFFFFFu)
        return failf("the data of a {} value is not a 32-bit number", reg_type_name(*type));
      auto n = static_cast<uint32_t>(d.get<uint64_t>());
      return *type == RegType::Dword ? RegValue::dword(n) : RegValue::dword_big_endian(n);
    }
  }
  // Reached only for a type that parse_reg_type knows but the switch has no case for.
  return fail("unknown value type");
}

// Builds a key and, by recursion, everything below it. The root has depth 0 and each level of
// subkeys adds one, so a key at kMaxDepth is accepted and one level deeper fails, which bounds the
// recursion here. The first error abandons the whole tree; no partly read tree is returned.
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
        // The parser has already merged names repeated letter for letter, so this catches names
        // that differ as text but compare equal in the node's map. Without it, emplace would
        // silently drop the second key with all its content.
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
        // value_from_json knows neither the value's name nor its key, so both are added to its
        // error here.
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

// The library reports bad syntax by throwing; that is turned into an error result here, so callers
// only deal with Result.
Result<std::unique_ptr<Node>> parse_registry(const std::string& text) {
  Json j;
  try {
    j = Json::parse(text);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!j.is_object()) return fail("the file is not a JSON object");
  auto format = j.find("format");
  // The order of the tests matters: get on a member that is not a number would throw, and this
  // line is outside the try block.
  if (format == j.end() || !format->is_number_integer() || format->get<int64_t>() != kFileFormat)
    return failf("the file is not of format {}", kFileFormat);
  auto root = j.find("root");
  if (root == j.end()) return fail("the file has no root key");
  // Checked after the format, so a file of another format is reported as such and not by whichever
  // of its members is unknown here.
  for (const auto& [member, _] : j.items())
    if (member != "format" && member != "root") return failf("unknown member '{}'", member);
  return node_from_json(*root, "", 0);
}

// dump throws when a string is not valid UTF-8. The error is returned before modify_root writes
// anything, so the existing file stays as it was.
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
  // Locked instead of the data file because each write replaces the data file by a rename: a lock
  // on it would stay with the old file, while the next process would open and lock the new one.
  fs::path lock;
};

// Only puts the paths together. The registry folder is created by modify_root, so a read does not
// leave one behind.
Result<RootFiles> root_files(RegRoot root) {
  fs::path folder = KVX_TRY(platform_root()) / "registry";
  std::string label(reg_root_label(root));
  return RootFiles{folder, folder / (label + ".json"), folder / (label + ".lock")};
}

// Owns a file descriptor. The result of a failed open may be passed in directly: get() then gives
// a negative number and the destructor closes nothing. Closing the descriptor also releases its
// flock, so a lock lasts as long as the Fd that holds it. Copying is forbidden because two owners
// would close the same descriptor twice.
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

// Blocks until the lock is granted, and starts again when a signal interrupts the wait. A flock
// belongs to the opened file, not to the process, so two threads that each open the lock file
// exclude one another as well.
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
    // A read may return less than the buffer holds, so only a result of 0 is taken as the end of
    // the file.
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
  // Only a missing file stands for an empty registry. A file that exists with zero bytes gives an
  // empty text, which the JSON parser rejects, so it is reported as damaged and is not overwritten
  // as if it were new.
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
  // The result is a snapshot: modify_root loads a tree of its own, so later writes do not change
  // what a reader already holds. The lock is released on return, when fd is destroyed.
  return std::shared_ptr<const Node>(std::move(tree));
}

// Reads, changes and rewrites a root under an exclusive lock. `change` gives
// whether it changed the tree; the file is rewritten only then.
template <class F>
Result<bool> modify_root(RegRoot root, F&& change) {
  RootFiles files = KVX_TRY(root_files(root));
  std::error_code ec;
  // A folder that already exists is not an error for this call.
  fs::create_directories(files.folder, ec);
  if (ec) return fail(os_error(fmt::format("cannot create {}", files.folder.string()), ec.value()));
  // The lock file stays in place after use. If it were removed, a process still holding the old
  // file and one that creates a new file could both believe they have the exclusive lock.
  Fd fd(::open(files.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0)
    return fail(os_error(fmt::format("cannot open {}", files.lock.string()), errno));
  KVX_TRY(lock_fd(fd.get(), LOCK_EX, files.lock));
  // Loaded only once the exclusive lock is held. If two writers loaded first and locked later, the
  // second would write back a tree without the first one's change.
  auto tree = KVX_TRY(load_tree(files.data));
  // An error from the change leaves here before anything is written, so a half-made change exists
  // only in this tree and is dropped with it.
  bool changed = KVX_TRY(change(*tree));
  if (!changed) return false;
  std::string text = KVX_TRY(serialize_registry(*tree));
  // The whole file is replaced in one step, so a crash leaves the old or the
  // new registry, never a mix.
  KVX_TRY(with_context(write_file_atomic(files.data, text, 0600),
                       fmt::format("cannot write {}", files.data.string())));
  return true;
}

// Walks down the path and adds each key that is missing. With A present, the names A, B, C add B
// and then C and return C; an empty list returns the starting node. `created` is only ever set to
// true, so the caller must start it at false.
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

// The cast is valid because callers pass the tree that modify_root loaded, which is not a const
// object. Null means that the path does not exist.
Node* find_mutable(Node& from, const std::vector<std::string>& names) {
  return const_cast<Node*>(find_node(from, names));
}

}  // namespace

// ---- Operations ---------------------------------------------------------

Result<std::filesystem::path> registry_file(RegRoot root) {
  // Gives the path whether or not the file exists yet.
  return KVX_TRY(root_files(root)).data;
}

// A missing key is an empty optional, not an error; errors are kept for a bad path or a file that
// cannot be read.
Result<std::optional<RegKey>> open_key(RegRoot root, std::string_view path) {
  auto names = KVX_TRY(split_path(path));
  auto tree = KVX_TRY(read_root(root));
  const Node* node = find_node(*tree, names);
  if (!node) return std::optional<RegKey>();
  // The node points into the tree, so the tree is handed over along with it. Moving the shared
  // pointer leaves the nodes where they are, and the pointer stays valid.
  return std::optional<RegKey>(RegistryAccess::make(std::move(tree), node));
}

Result<std::optional<RegValue>> query_value(RegRoot root, std::string_view path,
                                            std::string_view name) {
  // Checked first, so a bad name is an error even when the key does not exist.
  KVX_TRY(check_value_name(name));
  auto key = KVX_TRY(open_key(root, path));
  if (!key) return std::optional<RegValue>();
  return key->value(name);
}

// Missing parent keys are created too. A key that already exists is a success: the change reports
// false and the file is not rewritten.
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
  // Keeps the rule value_to_json relies on: it dereferences the decoded value without a check, so
  // a value that cannot be decoded must be refused before it enters the tree.
  KVX_TRY(decode_reg_value(value));
  auto done = modify_root(root, [&](Node& tree) -> Result<bool> {
    bool created = false;
    Node& node = ensure_node(tree, names, created);
    auto it = node.values.find(name);
    if (it == node.values.end())
      node.values.emplace(std::string(name), value);
    else
      it->second = value;  // the name keeps the case it was created with
    // Also reported when the new value equals the old one, so such a call still rewrites the file.
    return true;
  });
  if (!done)
    return fail(std::move(done).error().context(
        fmt::format("cannot set the value '{}' of {}", name, where(root, path))));
  return {};
}

// True when the value was removed. False when the key or the value does not exist, in which case
// the file is left alone.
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
  // The root has no parent to be erased from, and names must not be empty for back() and
  // pop_back() below.
  if (names.empty()) return fail("cannot delete the root key " + where(root, path));
  std::string last = names.back();
  // The names now lead to the parent: for A, B, C, `last` is C and the search below ends at B.
  names.pop_back();
  return with_context(modify_root(root,
                                  [&](Node& tree) -> Result<bool> {
                                    Node* parent = find_mutable(tree, names);
                                    // The map owns its child nodes, so erasing the one entry frees
                                    // the key with its values and everything under it. A missing
                                    // parent or key gives false and no rewrite.
                                    return parent && parent->keys.erase(last) > 0;
                                  }),
                      "cannot delete " + where(root, path));
}

}  // namespace kvx::sys
