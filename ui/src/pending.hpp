// One-shot background results for a single screen: a Portainer environment
// list, a server's running version, a compose run, a saved APK. The screen
// starts the job on a thread of its own and looks for the result once per
// frame, so the UI thread never waits and the job never touches the window's
// state.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/src/threads.hpp"

namespace kvx {

// Asks the window for a new frame. Called from the job's thread.
using RepaintRequest = std::function<void()>;

namespace detail {

template <class T>
struct PendingSlot {
  std::mutex mutex;
  std::optional<T> value;
};

// A job that threw stops its thread the way a fatal error would: logged, no
// result, no repaint. The program itself goes on.
void report_failed_pending_job(std::string_view what) noexcept;
// The program cannot go on without its background threads.
[[noreturn]] void stop_on_thread_start_failure() noexcept;

}  // namespace detail

// A result of type T that a background job delivers at most once. The slot is
// shared between this object and the job's thread; dropping the Pending only
// means nobody reads what the thread stores.
template <class T>
class Pending {
 public:
  Pending(Pending&&) noexcept = default;
  Pending& operator=(Pending&&) noexcept = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  // Moves the result out when it is there, leaving the slot empty for good.
  // Never waits longer than the job's thread holds the lock to store.
  std::optional<T> take() {
    if (!slot_) return std::nullopt;
    std::lock_guard lock(slot_->mutex);
    std::optional<T> result = std::move(slot_->value);
    slot_->value.reset();
    return result;
  }

  // The job in `slot` once it has finished: its result goes to `apply` and
  // the slot is emptied first, so the screen no longer counts the job as
  // running. Nothing happens while there is no job or it is still running.
  template <class Apply>
  friend void take_result(std::optional<Pending>& slot, Apply&& apply) {
    if (!slot) return;
    std::optional<T> result = slot->take();
    if (!result) return;
    slot.reset();
    std::forward<Apply>(apply)(std::move(*result));
  }

 private:
  template <class Job>
  friend auto spawn(RepaintRequest repaint, Job job)
      -> Pending<std::decay_t<std::invoke_result_t<Job&>>>;
  explicit Pending(std::shared_ptr<detail::PendingSlot<T>> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<detail::PendingSlot<T>> slot_;
};

// Runs `job` (a callable that carries its own inputs) on a new unnamed
// thread of the program's background group. The thread stores the job's
// result, asks for a repaint so the waiting screen polls at once, and then
// releases the slot, the repaint request and the job's inputs. Once the
// program is ending no job starts, and its result never comes.
template <class Job>
auto spawn(RepaintRequest repaint, Job job) -> Pending<std::decay_t<std::invoke_result_t<Job&>>> {
  using T = std::decay_t<std::invoke_result_t<Job&>>;
  static_assert(!std::is_void_v<T>, "a pending job delivers a result");
  auto slot = std::make_shared<detail::PendingSlot<T>>();
  auto body = [slot, repaint = std::move(repaint), job = std::move(job)]() mutable {
    try {
      T result = job();
      {
        std::lock_guard lock(slot->mutex);
        slot->value.emplace(std::move(result));
      }
      if (repaint) repaint();
    } catch (const std::exception& e) {
      detail::report_failed_pending_job(e.what());
    } catch (...) {
      detail::report_failed_pending_job("unknown exception");
    }
  };
  if (!background_threads().start(std::move(body)) && !background_threads().stop_requested())
    detail::stop_on_thread_start_failure();
  return Pending<T>(std::move(slot));
}

}  // namespace kvx
