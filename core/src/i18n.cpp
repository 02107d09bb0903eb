#include "core/src/i18n.hpp"

#include <atomic>

#include "core/src/texts.hpp"
#include "sys/src/language.hpp"

namespace kvx {

// Read by every thread whenever it builds a text, written only by the thread
// that applies the settings. A text built during a change may still use the
// old language, which is fine, so relaxed ordering is enough.
std::atomic<bool> ui_german{false};

void set_language(Language language) {
  bool german = false;
  switch (language) {
    case Language::Auto:
      german = sys::display_language_is_german();
      break;
    case Language::English:
      german = false;
      break;
    case Language::German:
      german = true;
      break;
  }
  ui_german.store(german, std::memory_order_relaxed);
}

bool is_german() {
  return ui_german.load(std::memory_order_relaxed);
}

std::string_view language_choice_label(Language language) {
  switch (language) {
    case Language::Auto:
      return tr("Automatic (system language)");
    case Language::English:
      return "English";
    case Language::German:
      return "Deutsch";
  }
  return "";
}

std::string_view language_name(Language language) {
  switch (language) {
    case Language::Auto:
      return "Auto";
    case Language::English:
      return "English";
    case Language::German:
      return "German";
  }
  return "";
}

std::optional<Language> parse_language(std::string_view name) {
  for (Language l : {Language::Auto, Language::English, Language::German})
    if (name == language_name(l)) return l;
  return std::nullopt;
}

std::string pick_localized(std::string_view english, std::optional<std::string_view> german) {
  if (german && is_german()) return std::string(*german);
  return std::string(english);
}

std::string fill_placeholders(std::string_view text, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(text.size());
  size_t next_arg = 0;
  size_t pos = 0;
  for (;;) {
    size_t found = text.find("{}", pos);
    if (found == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, found - pos));
    if (next_arg < args.size())
      out += args[next_arg++];
    else
      out += "{}";
    pos = found + 2;
  }
}

}  // namespace kvx
