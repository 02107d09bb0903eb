/*
 * Turns error chains into text and builds the common errors. A chain is walked from the outermost
 * link down its causes, while the debug form covers a single link. Errors from the system keep
 * their number beside the wording.
 */
#include "base/src/error.hpp"

#include "base/src/error_text.hpp"

namespace kvx {

std::string Error::chain_text() const {
  std::string out = message_;
  for (const Error* e = cause_.get(); e; e = e->cause_.get()) {
    out += ": ";
    out += e->message_;
  }
  return out;
}

std::string Error::debug_text() const {
  // The payload marks a typed error, not the debug text, so a typed value with an empty debug form
  // is not mistaken for a plain message.
  if (payload_) return debug_;
  return debug_quote(message_);
}

Error os_error(int errnum) {
  return Error(fmt::format("{} (os error {})", errno_text(errnum), errnum));
}

Error os_error(std::string context, int errnum) {
  return os_error(errnum).context(std::move(context));
}

std::string IntegrityError::debug() const {
  return "IntegrityError(" + debug_quote(reason) + ")";
}

Status check_cancelled(const std::atomic<bool>& flag) {
  if (flag.load(std::memory_order_relaxed)) return fail(Error::typed(Cancelled{}));
  return {};
}

bool is_cancelled(const Error& e) {
  return e.has<Cancelled>();
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace kvx
