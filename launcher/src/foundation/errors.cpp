/*
 * Words the launcher's typed errors and recognizes them in an Error. The two checks look for the
 * error's type, not its text, so wording and translation can change freely.
 */
#include "launcher/src/foundation/errors.hpp"

#include "core/src/http.hpp"
#include "core/src/texts.hpp"

namespace kvx {

std::string AppInUse::display() const {
  return tr_fmt("{} is running – please close it and try again", name);
}

std::string PortainerError::display() const {
  // The colon goes too: "Portainer answered 404".
  if (message.empty()) return fmt::format("Portainer answered {}", status);
  return fmt::format("Portainer answered {}: {}", status, message);
}

std::string PortainerError::debug() const {
  return fmt::format("PortainerError {{ status: {}, message: {} }}", status, debug_quote(message));
}

bool is_transport_error(const Error& e) {
  return e.has<HttpTransportError>();
}

bool is_app_in_use(const Error& e) {
  return e.has<AppInUse>();
}

}  // namespace kvx
