// The client for the user's own Portainer server and the deployment of a
// Docker variant as a Portainer stack on it.
//
// Everything that talks to the server blocks the calling thread: each
// background job builds its own client from a copy of the settings, uses it
// for its requests one after another, and drops it when it ends. Nothing is
// shared between jobs and nothing is cached; the token is decrypted anew for
// every job.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/src/error.hpp"
#include "core/src/docker.hpp"
#include "core/src/http.hpp"
#include "launcher/src/foundation/settings.hpp"

namespace kvx {

// A slow server (pulling images for a stack) may take this long to answer.
inline constexpr std::chrono::milliseconds kPortainerTimeout{300000};
// The largest answer body read; a longer one counts as empty.
inline constexpr size_t kPortainerAnswerLimit = 16777216;

// One Portainer environment.
struct Endpoint {
  uint64_t id = 0;
  std::string name{};

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// One stack variable, as Portainer lists it and as request bodies send it.
struct Pair {
  std::string name{};
  std::string value{};

  friend bool operator==(const Pair&, const Pair&) = default;
};

// One Portainer stack.
struct Stack {
  uint64_t id = 0;
  std::string name{};
  uint64_t endpoint_id = 0;
  // None when the server sent no list (or null); users treat that as empty.
  std::optional<std::vector<Pair>> env{};
  // 1 means running; every other value counts as not running.
  uint8_t status = 0;

  friend bool operator==(const Stack&, const Stack&) = default;
};

// The connection of one job.
struct PortainerClient {
  // The address without white space around it and without trailing '/'.
  std::string base_url{};
  // The decrypted access token, trimmed; never empty.
  std::string token{};
  HttpAgent agent;
};

// Builds the client from the settings: the address is trimmed of white space
// and of every trailing '/' and must pass check_http_address (checked before
// the token); the token is decrypted and trimmed.
// Errors: "the address must start with http:// or https://",
// "Enter the access token of your Portainer in the settings.".
Result<PortainerClient> portainer_client(const PortainerSettings& settings);

// One request to base address + `path` ("/api/...", maybe with a query).
// "GET" ignores a body; "POST" and "PUT" need one, written as compact JSON.
// A 2xx answer gives its JSON value (null for an empty body).
// Errors: "unsupported request", "<base> cannot be reached: <transport>",
// "Portainer sent an unexpected answer." (2xx that is not JSON),
// "Portainer refused the access token. Check it in the settings." (401/403),
// or a PortainerError with the status and the server's message.
Result<nlohmann::json> portainer_request(const PortainerClient& client, std::string_view method,
                                         std::string_view path,
                                         const std::optional<nlohmann::json>& body = std::nullopt);

// The environments, in the server's order.
Result<std::vector<Endpoint>> list_endpoints(const PortainerClient& client);
// The stacks of one environment, in the server's order. The server is asked
// for that environment's stacks only, and the answer is filtered again here.
Result<std::vector<Stack>> list_stacks(const PortainerClient& client, uint64_t endpoint_id);
Result<Stack> get_stack(const PortainerClient& client, uint64_t stack_id);

// Creates a stack from a compose text; when the server does not know the
// standalone route (404 or 405) the same body goes to the older route once.
Result<Stack> create_stack(const PortainerClient& client, uint64_t endpoint_id,
                           std::string_view name, std::string_view compose_text,
                           const std::vector<Pair>& variables);

// Replaces the compose text and variables of `current`. A running stack whose
// set of services changes is stopped first and started again afterwards
// unless it already runs.
Status update_stack(const PortainerClient& client, const Stack& current, uint64_t endpoint_id,
                    std::string_view compose_text, const std::vector<Pair>& variables);

// The existing pairs in their order, then the new pairs whose names are not
// there yet (the first of two new pairs of one name wins): variables the
// stack already has keep their values on the server.
std::vector<Pair> merge_stack_env(const std::vector<Pair>& existing,
                                  const std::vector<Pair>& added);

// The compose text with its references to the env file (as "path" or
// "./path", in short, list or long form) pointed at "stack.env", the one env
// file a stack has. Without an env file the text comes back unchanged; with
// one, line ends become "\n".
std::string rewrite_env_files(std::string_view compose_text,
                              const std::optional<std::string>& env_file);

// The variables to send, in template order: the entered value (or empty);
// an optional variable left blank is not sent.
std::vector<Pair> collect_env_pairs(const std::vector<EnvVariable>& variables,
                                    const std::map<std::string, std::string>& entered);

// Why a variant cannot be a stack, or none when it can.
std::optional<std::string> stack_limits_text(const ComposeScan& scan);

// What the package dialog hands its deployment job.
struct StackDeployRequest {
  // Present: update this stack; absent: create a new one.
  std::optional<uint64_t> existing_stack{};
  PortainerSettings connection{};
  uint64_t endpoint_id = 0;
  // Used only when creating.
  std::string stack_name{};
  // The variant's compose file after rewrite_env_files.
  std::string compose_text{};
  // collect_env_pairs for the variant's first env file.
  std::vector<Pair> variables{};
  // Handed back unchanged with the result.
  std::string variant_id{};
};

struct StackDeployed {
  std::string message{};
  uint64_t stack_id = 0;
  std::string variant_id{};
};

// Creates or updates the stack. A failure is the error's whole chain text.
tl::expected<StackDeployed, std::string> deploy_stack(const StackDeployRequest& request);

// The settings dialog's connection test: "Connected – environments: ..."
// with the environments' names, or the error's whole chain text.
tl::expected<std::string, std::string> portainer_connection_test(const PortainerSettings& settings);

}  // namespace kvx
