// Names of the program's threads, as a debugger and the system's list of a
// process's threads show them. The background threads get theirs from the
// start through the program's thread group; the few threads the program
// keeps outside the group name themselves.
#pragma once

#include <utility>

#include "base/src/threads.hpp"

namespace kvx::sys {

// Names the calling thread. Linux keeps the first 15 bytes of a longer
// name, Windows the whole name.
void name_this_thread(const char* name) noexcept;

// Runs `body` on a new thread of the program's background group, named
// `name` (a literal, or any text that outlives the thread) before the body
// runs. False when the thread cannot start, as ThreadGroup::start.
template <class Body>
bool start_named_thread(const char* name, Body body) {
  return background_threads().start([name, body = std::move(body)]() mutable {
    name_this_thread(name);
    body();
  });
}

}  // namespace kvx::sys
