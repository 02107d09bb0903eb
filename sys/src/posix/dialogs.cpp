// Dialogs on Linux: zenity, else the terminal.
#include "sys/src/dialogs.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/src/env.hpp"
#include "sys/src/dialogs_support.hpp"
#include "sys/src/folders.hpp"
#include "sys/src/launch.hpp"
#include "sys/src/spawn.hpp"

namespace kvx::sys {
namespace {

// zenity's exit code for the OK and Yes buttons; closing the box gives 1.
constexpr uint32_t kZenityOk = 0;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The title and text always go in the "--name=value" form: a value that
// begins with "-" can then never be read as an option of its own.
std::vector<std::string> zenity_args(std::string_view kind_option, std::string_view title,
                                     std::string_view text) {
  return {std::string(kind_option), "--no-markup", "--title=" + std::string(title),
          "--text=" + std::string(text)};
}

std::string_view kind_option(MessageKind kind) {
  switch (kind) {
    case MessageKind::Info:
      return "--info";
    case MessageKind::Warning:
      return "--warning";
    case MessageKind::Error:
      return "--error";
  }
  return "--info";
}

std::string_view kind_label(MessageKind kind) {
  switch (kind) {
    case MessageKind::Info:
      return "";
    case MessageKind::Warning:
      return "warning: ";
    case MessageKind::Error:
      return "error: ";
  }
  return "";
}

// zenity, when it is on PATH and there is a display to show it on; without
// one it would only fail, and the terminal is the better place then.
std::optional<std::filesystem::path> usable_zenity() {
  if (!env_value("DISPLAY") && !env_value("WAYLAND_DISPLAY")) return std::nullopt;
  return find_on_path("zenity");
}

}  // namespace

std::optional<SaveTarget> ask_save_path(std::string_view suggested_name,
                                        std::string_view filter_name, std::string_view extension) {
  const std::string name = plain_file_name(suggested_name, extension);
  const std::optional<std::filesystem::path> folder = downloads();
  if (auto zenity = usable_zenity()) {
    std::vector<std::string> args = {"--file-selection", "--save", "--confirm-overwrite"};
    args.push_back("--filename=" + (folder ? (*folder / name).string() : name));
    args.push_back("--file-filter=" + std::string(filter_name) + " | *." + std::string(extension));
    // Only standard output holds the chosen path; GTK's warnings go to
    // standard error.
    auto run = run_in_folder(zenity->string(), args, std::filesystem::path("/"));
    if (run && run->exit_code == kZenityOk) {
      std::string_view chosen = trim_blanks(run->out);
      if (chosen.empty()) return std::nullopt;
      return SaveTarget{std::filesystem::path(chosen), true};
    }
    // zenity answers 1 when the user cancels; anything else means it could
    // not ask, and the Downloads folder stands in as below.
    if (run && run->exit_code == 1) return std::nullopt;
  }
  return save_without_dialog(folder, name);
}

void show_message_box(std::string_view title, std::string_view text, MessageKind kind) {
  if (auto zenity = usable_zenity()) {
    auto run = run_captured(zenity->string(), zenity_args(kind_option(kind), title, text));
    if (run && run->exit_code == kZenityOk) return;
  }
  std::fprintf(stderr, "%.*s: %.*s%.*s\n", int(title.size()), title.data(),
               int(kind_label(kind).size()), kind_label(kind).data(), int(text.size()),
               text.data());
  std::fflush(stderr);
}

bool ask_yes_no(std::string_view title, std::string_view text) {
  if (auto zenity = usable_zenity()) {
    std::vector<std::string> args = zenity_args("--question", title, text);
    args.emplace_back("--icon-name=dialog-warning");
    auto run = run_captured(zenity->string(), args);
    // A box that could not be shown, was closed or timed out is no Yes.
    return run && run->exit_code == kZenityOk;
  }
  if (!isatty(STDIN_FILENO)) return false;
  std::fprintf(stderr, "%.*s\n%.*s [y/N] ", int(title.size()), title.data(), int(text.size()),
               text.data());
  std::fflush(stderr);
  std::string line;
  for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin))
    line.push_back(static_cast<char>(c));
  const std::string answer = lower_ascii(trim_blanks(line));
  return answer == "y" || answer == "yes" || answer == "j" || answer == "ja";
}

}  // namespace kvx::sys
