// What the test servers need from the platform (posix/, win/).
#pragma once

#include <memory>

#include "testing/http_server.hpp"

namespace kvx::testing {

// The cpp-httplib server of a scheme, not yet listening.
std::unique_ptr<httplib::Server> make_server(HttpServer::Scheme scheme);

}  // namespace kvx::testing
