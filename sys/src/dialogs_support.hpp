// The parts of the dialogs that both platforms share: where a file goes
// when no save dialog can ask.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sys/src/dialogs.hpp"

namespace kvx::sys {

// The suggested name as one file name: its last path piece only, so that a
// catalog's name never points the file somewhere else; "download.<ext>"
// when nothing is left.
std::string plain_file_name(std::string_view suggested, std::string_view extension);

// "name.ext" in the folder, else "name (2).ext", "name (3).ext" ... the
// first that does not exist.
std::filesystem::path free_name(const std::filesystem::path& folder, const std::string& name);

// The target without a dialog: a free name in the folder (created when
// missing); none without a folder.
std::optional<SaveTarget> save_without_dialog(const std::optional<std::filesystem::path>& folder,
                                              const std::string& name);

}  // namespace kvx::sys
