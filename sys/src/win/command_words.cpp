/*
 * Builds command lines in layers: command_line quotes the program and appends the result of
 * command_words, which widens each argument and has command_word quote it where needed.
 */
#include "sys/src/win/command_words.hpp"

#include "sys/src/win/wide.hpp"

namespace kvx::sys::win {

std::wstring command_word(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      // Held back until the next character decides: a\"b gets three backslashes before its quote,
      // C:\a b keeps its one.
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: there each one is doubled
    // and the quote itself escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');  // before the closing quote
  out += L'"';
  return out;
}

std::wstring command_words(const std::vector<std::string>& arguments) {
  std::wstring out;
  for (const auto& argument : arguments) {
    // Even an empty argument yields a pair of quotes, so out is empty only before the first word.
    if (!out.empty()) out += L' ';
    out += command_word(wide(argument));
  }
  return out;
}

std::wstring command_line(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments) {
  std::wstring out = L"\"" + program.wstring() + L"\"";
  if (!arguments.empty()) out += L" " + command_words(arguments);
  return out;
}

}  // namespace kvx::sys::win
