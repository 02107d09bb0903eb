/*
 * Chooses one configuration text, reads it as TOML and tidies its values. The variable's file
 * comes first, then the file beside the executable, then the built-in text; the first one present
 * decides, and an error in it is returned instead of trying the next. All three go through
 * parse_build_config and so meet the same checks. Public keys are only rid of blank entries here;
 * their form is not examined.
 */
#include "launcher/src/foundation/config.hpp"

#include <cstdlib>

#include <toml++/toml.h>

#include "base/src/files.hpp"
#include "base/src/path_text.hpp"
#include "base/src/utf8.hpp"
#include "core/src/logger.hpp"
#include "core/src/validate.hpp"
#include "sys/src/process.hpp"

namespace kvx {
namespace {

constexpr std::string_view kTarget = "kvx_launcher::config";

// Names the value found for an "invalid type" message, with its content for simple values: the
// number 5 reads "integer `5`". Dereferencing is sound because each case has already settled the
// node's type.
std::string type_name(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "string " + debug_quote(*n.value<std::string>());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", *n.value<int64_t>());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", *n.value<double>());
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", *n.value<bool>());
    case toml::node_type::table:
      return "map";
    case toml::node_type::array:
      return "sequence";
    default:
      return "date-time";
  }
}

std::string place(const toml::node& n) {
  return fmt::format(" at line {} column {}", n.source().begin.line, n.source().begin.column);
}

// The reader's message for a TOML syntax error; a key given twice at the
// top level reads as a duplicate field, like the JSON records.
std::string parse_error_message(const toml::parse_error& e) {
  std::string desc(e.description());
  constexpr std::string_view kRedefine = "cannot redefine existing ";
  if (size_t at = desc.find(kRedefine); at != std::string::npos) {
    // The key is the first quoted word after the phrase, whatever stands between them: "cannot
    // redefine existing string 'feedback_url'" becomes "duplicate field `feedback_url`". If either
    // quote is missing, the parser's own description stays.
    size_t open = desc.find('\'', at + kRedefine.size());
    size_t close = open == std::string::npos ? open : desc.find('\'', open + 1);
    if (close != std::string::npos)
      desc = "duplicate field `" + desc.substr(open + 1, close - open - 1) + "`";
  }
  return fmt::format("{} at line {} column {}", desc, e.source().begin.line,
                     e.source().begin.column);
}

// An absent optional key gives an empty text, so callers cannot tell it from one set to "". A
// value of another type fails even when the key is optional.
Result<std::string> read_string(const toml::table& t, std::string_view key, bool required) {
  const toml::node* n = t.get(key);
  if (!n) {
    if (required) return failf("missing field `{}`", key);
    return std::string();
  }
  if (!n->is_string())
    return failf("invalid type: {}, expected a string{}", type_name(*n), place(*n));
  return *n->value<std::string>();
}

// An absent key gives an empty list, but a single item that is not a string fails the whole list.
Result<std::vector<std::string>> read_string_list(const toml::table& t, std::string_view key) {
  std::vector<std::string> out;
  const toml::node* n = t.get(key);
  if (!n) return out;
  const toml::array* arr = n->as_array();
  if (!arr) return failf("invalid type: {}, expected a sequence{}", type_name(*n), place(*n));
  for (const toml::node& item : *arr) {
    if (!item.is_string())
      return failf("invalid type: {}, expected a string{}", type_name(item), place(item));
    out.push_back(*item.value<std::string>());
  }
  return out;
}

Result<BuildConfig> read_config(std::string_view text) {
  toml::table t;
  // The parser reports syntax errors by throwing; they are turned into a Result here, as the
  // callers expect.
  try {
    t = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return fail(parse_error_message(e));
  }
  BuildConfig c;
  // The first field that fails ends the reading, so one error is reported at a time. Keys not
  // asked for here are ignored.
  c.repository_url = KVX_TRY(read_string(t, "repository_url", true));
  c.public_keys = KVX_TRY(read_string_list(t, "public_keys"));
  c.feedback_url = KVX_TRY(read_string(t, "feedback_url", false));
  c.android_launcher_package = KVX_TRY(read_string(t, "android_launcher_package", false));
  return c;
}

Result<std::string> read_config_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return text;  // "cannot read {}" with the system's error
  // Checked before parsing, so that a wrongly encoded file is reported with its path as a read
  // error, not as a syntax error.
  if (!is_valid_utf8(*text))
    return fail(
        Error("stream did not contain valid UTF-8").context("cannot read " + path_to_utf8(path)));
  return text;
}

}  // namespace

Result<BuildConfig> parse_build_config(std::string_view text, std::string source) {
  auto read = read_config(text);
  if (!read) return fail(std::move(read).error().context("launcher configuration is invalid"));
  BuildConfig c = std::move(*read);
  c.source = std::move(source);

  // Drops only entries that are blank throughout; the others keep their surrounding blanks, so
  // whoever decodes them has to allow for those.
  std::erase_if(c.public_keys, [](const std::string& k) { return trim_unicode(k).empty(); });

  // Compared byte for byte with the catalog's package ids, which never
  // carry blanks.
  c.android_launcher_package = std::string(trim_unicode(c.android_launcher_package));

  // A bad link costs only the button and does not fail the configuration. The trimmed text is what
  // gets tested, while the stored value keeps its blanks.
  std::string_view feedback = trim_unicode(c.feedback_url);
  if (!feedback.empty() && !validate_https_link(feedback)) {
    log_warn(kTarget, "feedback_url '{}' is not an https link – no feedback button",
             c.feedback_url);
    c.feedback_url.clear();
  }
  return c;
}

Result<BuildConfig> load_build_config(const std::optional<std::string>& config_env,
                                      const std::filesystem::path& exe_path) {
  // Once the variable is given, its file must be readable and valid; there is no fallback to the
  // other two sources.
  if (config_env) {
    std::string text = KVX_TRY(read_config_file(path_from_utf8(*config_env)));
    return parse_build_config(text, *config_env);
  }
  if (!exe_path.empty() && exe_path.has_parent_path()) {
    std::filesystem::path beside = exe_path.parent_path() / "launcher.toml";
    // A file whose metadata cannot be read counts as absent.
    std::error_code ec;
    auto st = std::filesystem::status(beside, ec);
    if (!ec && std::filesystem::exists(st)) {
      // From here on the file counts as present, so a failed read is an error and does not lead to
      // the built-in text.
      std::string text = KVX_TRY(read_config_file(beside));
      return parse_build_config(text, path_to_utf8(beside));
    }
  }
  return parse_build_config(kBuiltinConfigText, "embedded");
}

Result<BuildConfig> load_build_config() {
  std::optional<std::string> env;
  // A variable that is set but empty still counts as given, and its empty text is used as the
  // path.
  if (const char* v = std::getenv("KVX_LAUNCHER_CONFIG")) env = v;
  return load_build_config(env, sys::current_exe_path());
}

Error invalid_key_error(const Error& key_error) {
  return Error("invalid public key: " + key_error.message());
}

Error key_length_error(std::string_view trimmed_key) {
  return Error(fmt::format("public key '{}' must be 32 bytes", trimmed_key));
}

}  // namespace kvx
