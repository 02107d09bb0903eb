// Command lines as Windows programs read them (CommandLineToArgvW and the C
// runtime): what the registry's command values and shortcuts hold.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::sys::win {

// One argument as a word of a command line: in quotes when it is empty or
// holds a blank or a quote, with the backslashes before a quote (and before
// the closing quote) doubled, so that it comes back as exactly one argument.
std::wstring command_word(std::wstring_view argument);

// The arguments as a command line's tail, each one word, separated by
// blanks.
std::wstring command_words(const std::vector<std::string>& arguments);

// "<program>" followed by the words of the arguments. The program is always
// in quotes: a path with blanks never becomes a shorter program and
// arguments (a path holds no quotes).
std::wstring command_line(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments);

}  // namespace kvx::sys::win
