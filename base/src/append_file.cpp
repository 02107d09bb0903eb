// What both systems' appending files share: the hand-over of a descriptor
// and its closing (close() is each system's own).
#include "base/src/append_file.hpp"

#include <utility>

namespace kvx {

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    owned_ = other.owned_;
  }
  return *this;
}

AppendFile::~AppendFile() {
  close();
}

}  // namespace kvx
