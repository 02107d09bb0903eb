#include "testing/tar_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace kvx::testing {
namespace {

la_ssize_t append_to_string(archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return la_ssize_t(size);
}

unsigned file_type(TarKind kind) {
  switch (kind) {
    case TarKind::Folder:
      return AE_IFDIR;
    case TarKind::Symlink:
      return AE_IFLNK;
    case TarKind::File:
      break;
  }
  return AE_IFREG;
}

}  // namespace

std::string tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open(a, &out, nullptr, append_to_string, nullptr) != ARCHIVE_OK) {
    const std::string why = archive_error_string(a);
    archive_write_free(a);
    throw std::runtime_error(why);
  }
  for (const TarEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, file_type(e.kind));
    archive_entry_set_perm(entry, 0644);
    if (e.kind == TarKind::Symlink) archive_entry_set_symlink(entry, e.link.c_str());
    const bool file = e.kind == TarKind::File;
    archive_entry_set_size(entry, file ? la_int64_t(e.content.size()) : 0);
    archive_write_header(a, entry);
    if (file) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace kvx::testing
