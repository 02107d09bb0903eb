// The launcher's typed errors: code far from the failure recognises them
// anywhere in an error chain and reacts apart from a plain failure.
#pragma once

#include <cstdint>
#include <string>

#include "base/src/error.hpp"

namespace kvx {

// The server answered HTTP 404 for `url`.
struct NotFound {
  std::string url;
  std::string display() const { return "not found on server: " + url; }
  std::string debug() const { return "NotFound(" + debug_quote(display()) + ")"; }
};

// An app cannot be changed because its program runs.
struct AppInUse {
  std::string name;
  // "{} is running – please close it and try again", in the active language.
  std::string display() const;
  std::string debug() const { return "AppInUse(" + debug_quote(display()) + ")"; }
};

// A Portainer server refused a request.
struct PortainerError {
  uint16_t status = 0;
  std::string message;
  std::string display() const;
  std::string debug() const;
};

// True when the chain holds a failure of the HTTP client itself (name
// look-up, connection, TLS, time-out, protocol); never for a 404 or a status.
bool is_transport_error(const Error& e);
// True when the chain holds an AppInUse.
bool is_app_in_use(const Error& e);

}  // namespace kvx
