// Whole-file writes that other processes of the program can read at any
// moment: a reader sees either the complete old content or the complete new
// content, never a partly written file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// A folder held open so that files are written into it by name, wherever
// its path may later point. Closed when the object goes.
class OpenFolder {
 public:
  OpenFolder(OpenFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

 private:
  friend Result<OpenFolder> open_folder_beneath(const std::filesystem::path&, std::string_view);
  friend Status write_file_in(const OpenFolder&, std::string_view, std::string_view, unsigned);
  explicit OpenFolder(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Opens the folder `relative` ('/' between its pieces, already checked to
// be a safe relative path; empty for `root` itself) below `root`, creating
// the missing folders, without following a symbolic link anywhere below
// `root`: each piece is opened inside the one above it, so a link planted in
// the tree (even while this runs) cannot send the files elsewhere. `root`
// itself is opened as it is named.
// Errors: "<path> is a symbolic link" for a piece that is one; otherwise the
// system's error alone (a piece that is a file, no permission, ...).
Result<OpenFolder> open_folder_beneath(const std::filesystem::path& root,
                                       std::string_view relative);

// Replaces the file `name` (one piece, no '/') in `folder` with `bytes`, in
// the steps of write_file_atomic: a temporary file of its own in the same
// folder, flushed, renamed onto the name. A symbolic link at that name is
// replaced, never followed. `mode` as in write_file_atomic.
// Errors: "cannot write <temporary name>" over the system's error when the
// temporary file cannot be created; the system's error alone for a failed
// write or flush; "cannot replace <name>" over the system's error for a
// refused rename. On failure the old file stays and nothing else is left.
Status write_file_in(const OpenFolder& folder, std::string_view name, std::string_view bytes,
                     unsigned mode = 0666);

// Reads a whole file. Error: "cannot read <path>" with the system's error as
// its cause.
Result<std::string> read_file(const std::filesystem::path& path);

// Reads a file once from start to end in blocks of at most `block` bytes and
// hands each block to `take` as it arrives, so memory stays bounded whatever
// the file's size; the reading stops at the first error of `take`.
// Errors: a file that cannot be opened gives "cannot open <path>" with the
// system's error as its cause; a failed read (a folder, on every system)
// gives the system's error alone; an error of `take` passes unchanged.
Status read_file_blocks(const std::filesystem::path& path, std::size_t block,
                        const std::function<Status(std::string_view)>& take);

}  // namespace kvx
