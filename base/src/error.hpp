// Error values: every failing operation returns an Error that carries an
// English message and, where one operation failed because another did, the
// inner error as its cause. A few typed errors can be recognised anywhere in
// such a chain, so that code far from the failure can tell a cancelled job
// from a broken one.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace kvx {

class Error {
 public:
  // A plain error with an English message and no cause.
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A typed error: `value` is kept in the chain and can be found again with
  // `find<T>()`. T provides `std::string display() const` and
  // `std::string debug() const`.
  template <class T>
  static Error typed(T value) {
    Error e(value.display());
    e.debug_ = value.debug();
    e.type_ = std::type_index(typeid(T));
    e.payload_ = std::make_shared<const T>(std::move(value));
    return e;
  }

  // A new error whose message is `context` and whose cause is this error.
  Error context(std::string context) const& {
    Error outer(std::move(context));
    outer.cause_ = std::make_shared<const Error>(*this);
    return outer;
  }
  Error context(std::string context) && {
    Error outer(std::move(context));
    outer.cause_ = std::make_shared<const Error>(std::move(*this));
    return outer;
  }

  // The message of this link only.
  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  const Error& root_cause() const {
    const Error* e = this;
    while (e->cause_) e = e->cause_.get();
    return *e;
  }

  // Whether this very link is of type T.
  template <class T>
  bool is() const {
    return payload_ && type_ == std::type_index(typeid(T));
  }
  template <class T>
  const T* as() const {
    return is<T>() ? static_cast<const T*>(payload_.get()) : nullptr;
  }
  // The first link of type T in the chain, outermost first.
  template <class T>
  const T* find() const {
    for (const Error* e = this; e; e = e->cause_.get())
      if (const T* v = e->as<T>()) return v;
    return nullptr;
  }
  template <class T>
  bool has() const {
    return find<T>() != nullptr;
  }

  // The whole chain: each message followed by ": " and its cause.
  std::string chain_text() const;
  // The debug form of this link: the typed value's debug form, or the
  // message quoted.
  std::string debug_text() const;

 private:
  std::string message_;
  std::string debug_;
  std::type_index type_ = std::type_index(typeid(void));
  std::shared_ptr<const void> payload_;
  std::shared_ptr<const Error> cause_;
};

// The outcome of an operation that can fail: its value or its Error. It is
// a tl::expected in every respect, but a caller that drops one loses the
// error unseen, so the compiler flags every ignored result. Where dropping
// one is intended, the caller says so with a (void) cast and the reason.
template <class T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
  using Base = tl::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  // The chained operations (`map`, `and_then` ...) give plain expected
  // values; they convert back without a word.
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};
using Status = Result<void>;

inline tl::unexpected<Error> fail(Error e) {
  return tl::unexpected<Error>(std::move(e));
}
inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message)));
}
template <class... Args>
tl::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return fail(fmt::format(f, std::forward<Args>(args)...));
}

// Adds a context message to a failed result; a success passes unchanged.
template <class T>
Result<T> with_context(tl::expected<T, Error> r, std::string context) {
  if (r) return r;
  return tl::unexpected<Error>(std::move(r).error().context(std::move(context)));
}

// The value, or the error as the text a screen shows: the whole chain of
// causes. For results that travel to the window as plain values.
template <class T>
tl::expected<T, std::string> as_text(tl::expected<T, Error> result) {
  if (result) return std::move(*result);
  return tl::unexpected<std::string>(result.error().chain_text());
}

// An error from an errno value, worded like the system words it.
Error os_error(int errnum);
// An error from errno with `context` as its message and the system error as
// its cause.
Error os_error(std::string context, int errnum);

// The user stopped an operation.
struct Cancelled {
  std::string display() const { return "cancelled"; }
  std::string debug() const { return "Cancelled"; }
};

// A file does not have the size or SHA-256 that its signed record promises.
struct IntegrityError {
  std::string reason;
  std::string display() const { return "integrity check failed: " + reason; }
  std::string debug() const;
};

// A job's cancel flag, shared between the window that sets it and the job
// that tests it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline CancelFlag make_cancel_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

// Cancelled when the flag is set, else success.
Status check_cancelled(const std::atomic<bool>& flag);
// True when the error or any error in its chain of causes is a Cancelled.
bool is_cancelled(const Error& e);

// Quotes and escapes a text the way debug forms show texts.
std::string debug_quote(std::string_view text);

}  // namespace kvx

namespace kvx::detail {
template <class T>
T take_value(tl::expected<T, Error>&& r) {
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}
}  // namespace kvx::detail

// tl::expected's `and_then` and `or_else` accept a function only when it
// returns an expected; a Result is one.
template <class T>
struct tl::detail::is_expected_impl<kvx::Result<T>> : std::true_type {};

// Evaluates a Result expression; on failure returns its error from the
// enclosing function, else yields the value (nothing for a Status).
#define KVX_TRY(expr)                                                            \
  ({                                                                             \
    auto kvx_try_result_ = (expr);                                               \
    if (!kvx_try_result_)                                                        \
      return ::tl::unexpected<::kvx::Error>(std::move(kvx_try_result_).error()); \
    ::kvx::detail::take_value(std::move(kvx_try_result_));                       \
  })
