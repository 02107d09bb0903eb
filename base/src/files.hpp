// Whole-file writes that other processes of the program can read at any
// moment: a reader sees either the complete old content or the complete new
// content, never a partly written file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/error.hpp"

namespace kvx {

// Replaces the file at `path` with `bytes`. The content goes to a temporary
// file of its own beside the target, is flushed to the disk and then renamed
// onto the target in one step; missing folders above the target are created.
// Each call uses a fresh temporary name, so two writers of the same target
// never mix their bytes: the last rename wins with one complete content.
// `mode` is the permission of a newly written file before the umask; pass
// 0600 for files that only the user may read.
// Errors: creating the folder gives the system's error alone; the temporary
// file that cannot be created gives "cannot write <temporary path>"; a failed
// write or flush gives the system's error alone; a refused rename gives
// "cannot replace <path>". On any failure the target keeps its old content
// (or stays absent) and the temporary file is removed.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         unsigned mode = 0666);

// Replaces the file at `path` with a copy of the file `source`, in the same
// steps as write_file_atomic (temporary file beside the target, flushed,
// renamed, folder flushed). This is how a program file is put in place,
// even that of a running program, which goes on running from the old one.
// The copy gets the permission bits `mode` exactly, not narrowed by the
// umask, or without `mode` those of the source. No folder is created: the
// target's folder must exist.
// Errors: a source that cannot be opened or read gives "cannot read
// <source>" with the system's error as its cause; the others are those of
// write_file_atomic. On any failure the target keeps its old content (or
// stays absent) and the temporary file is removed.
Status copy_file_atomic(const std::filesystem::path& source, const std::filesystem::path& path,
                        std::optional<unsigned> mode = std::nullopt);

// Reads a whole file. Error: "cannot read <path>" with the system's error as
// its cause.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace kvx
