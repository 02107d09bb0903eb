#include "sys/src/threads.hpp"

#include <pthread.h>

#include <cstring>

namespace kvx::sys {

void name_this_thread(const char* name) noexcept {
  // Linux refuses a name of more than 15 bytes outright: keep the start.
  char cut[16] = {};
  std::strncpy(cut, name, sizeof cut - 1);
  (void)pthread_setname_np(pthread_self(), cut);
}

}  // namespace kvx::sys
