/*
 * Collects failures from reporter callbacks under a mutex until take() empties the list. Each
 * callback holds a shared_ptr to the object, which must therefore be owned by one.
 */
#include "launcher/src/controller/open_failures.hpp"

#include "core/src/texts.hpp"

namespace kvx {

OpenFailed OpenFailures::reporter(const std::string& item) {
  return
      [self = shared_from_this(), title = tr_fmt("{} could not be opened", item)](std::string why) {
        {
          std::lock_guard lock(self->mutex_);
          self->failures_.emplace_back(title, std::move(why));
        }
        // Outside the lock, so that the repaint request does not run with the mutex held.
        if (self->repaint_) self->repaint_();
      };
}

std::vector<std::pair<std::string, std::string>> OpenFailures::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(failures_, {});
}

}  // namespace kvx
