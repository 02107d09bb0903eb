// The registry values that start a program at login and hand it links of
// a scheme, as Windows reads them: HKCU's Run value and the scheme's key
// under HKCU\Software\Classes. Both systems write them through here (Linux
// keeps them in its registry beside the desktop's files), so the values
// have one writer and one form.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/error.hpp"
#include "sys/src/desktop_integration.hpp"

namespace kvx::sys::detail {

// The program in quotes, then its arguments, each one argument as a
// Windows program splits its command line (join_arguments).
std::string command_line_text(const std::filesystem::path& program,
                              const std::vector<std::string>& args);

// A link scheme as links spell it (a letter, then letters, digits, '+',
// '-' or '.'): it names a key of its own, never another key's path.
bool valid_link_scheme(std::string_view scheme);

// A Run value's name: any text, but no NUL.
bool valid_run_value_name(std::string_view name);

// Sets the Run value <name> of HKCU to the program and its arguments.
// Errors: an invalid name, the registry's.
Status set_run_value(const AutostartEntry& entry);
// Removes that value; a missing one counts as removed.
Status delete_run_value(std::string_view name);

// Writes the scheme's key: "URL:<name>", "URL Protocol", DefaultIcon (the
// program's first icon) and shell\open\command with the link as the last
// argument, in quotes. Errors: an invalid scheme, the registry's.
Status set_scheme_key(const SchemeHandler& handler);
// Removes the scheme's key with everything below it.
void delete_scheme_key(std::string_view scheme);

}  // namespace kvx::sys::detail
