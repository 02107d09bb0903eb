// The text that "Copy diagnostics" puts on the clipboard for a bug report:
// versions, settings, the app list's state, the installed apps and the last
// lines of the window's log, without the user's profile folder (it carries
// the user name) and without any web or SFTP address.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvx {

struct LauncherApp;

// The whole text, masked; every line ends with "\n".
std::string diagnostics_text(const LauncherApp& app);

// The profile folder (as given and with '/' for '\', any letter case)
// replaced by "%USERPROFILE%", and every "https://", "http://" or "sftp://"
// address replaced by "<url>". `profile` below 4 bytes is not masked.
std::string mask_diagnostics(std::string_view text, std::string_view profile);
// With the current user's profile folder.
std::string mask_diagnostics(std::string_view text);

// Every occurrence of `needle`, ignoring letter case, replaced by
// "%USERPROFILE%"; exact occurrences when lower-casing changes a length.
std::string replace_ignore_case(std::string_view text, std::string_view needle);

// The lines of a text: split at "\n", a "\r" before it dropped, no empty
// last line after a final line break.
std::vector<std::string> log_lines(std::string_view text);

}  // namespace kvx
