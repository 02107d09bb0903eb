#include "sys/src/shortcut.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "sys/src/folders.hpp"

namespace kvx::sys {
namespace {

// The escapes of a desktop entry's string values: a backslash, line breaks,
// tabs and leading blanks would otherwise change the line or be dropped.
// A line break left as it is would even start a key of its own.
std::string escape_value(std::string_view text) {
  std::string out;
  bool leading = true;
  for (char c : text) {
    if (leading && c == ' ') {
      out += "\\s";
      continue;
    }
    leading = false;
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The characters that make an Exec argument need quotes.
constexpr std::string_view kExecReserved = " \t\n\"'\\><~|&;$*?#()`";

// One word of an Exec line: quoted when it is empty or holds a reserved
// character, with the characters that are special inside the quotes escaped;
// '%' doubled so that no field code is read out of a path.
std::string exec_word(std::string_view word, bool always_quote) {
  const bool quote =
      always_quote || word.empty() || word.find_first_of(kExecReserved) != std::string_view::npos;
  std::string out = quote ? "\"" : "";
  for (char c : word) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string list_value(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    for (char c : item) {
      // ';' separates the items.
      if (c == ';') out += '\\';
      out += c;
    }
    out += ';';
  }
  return out;
}

std::string file_url(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string desktop_entry_text(const Shortcut& s) {
  std::string out = "[Desktop Entry]\n";
  out += "Version=1.0\n";
  out += s.target_is_folder ? "Type=Link\n" : "Type=Application\n";
  out += "Name=" + escape_value(s.name) + "\n";
  // A description that repeats the name tells nothing (and desktops warn
  // about it).
  if (!s.comment.empty() && s.comment != s.name) out += "Comment=" + escape_value(s.comment) + "\n";
  if (s.target_is_folder) {
    out += "URL=" + escape_value(file_url(s.target.string())) + "\n";
  } else {
    // The program always in quotes: its path is never read as a field code
    // or split.
    std::string exec = exec_word(s.target.string(), true);
    for (const auto& arg : s.arguments) exec += " " + exec_word(arg, false);
    if (s.takes_url) exec += " %u";
    out += "Exec=" + escape_value(exec) + "\n";
    if (!s.working_dir.empty()) out += "Path=" + escape_value(s.working_dir.string()) + "\n";
    out += "Terminal=false\n";
  }
  if (!s.icon_location.empty()) out += "Icon=" + escape_value(s.icon_location) + "\n";
  if (!s.target_is_folder) {
    if (!s.startup_wm_class.empty())
      out += "StartupWMClass=" + escape_value(s.startup_wm_class) + "\n";
    if (!s.categories.empty()) out += "Categories=" + escape_value(list_value(s.categories)) + "\n";
    if (!s.mime_types.empty()) out += "MimeType=" + escape_value(list_value(s.mime_types)) + "\n";
  }
  if (s.hidden) out += "NoDisplay=true\n";
  return out;
}

std::optional<std::filesystem::path> start_menu_programs() {
  auto data = local_app_data();
  if (!data) return std::nullopt;
  return *data / "applications";
}

Status write_shortcut(const std::filesystem::path& link, const Shortcut& shortcut) {
  std::string text = desktop_entry_text(shortcut);
  // Executable, because desktops start only such entries from the desktop
  // folder.
  int fd = ::open(link.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return fail(os_error(errno));
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0 && errno != EINTR) return fail(os_error(errno));
  return {};
}

}  // namespace kvx::sys
