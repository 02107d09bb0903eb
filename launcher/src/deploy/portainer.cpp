/*
 * Turns the deployment of a compose text into HTTP calls on a Portainer server and reads its JSON
 * answers into typed records. Two entry points, one that deploys and one that tests the
 * connection, build a client from the settings, pass it by reference to the calls that follow and
 * end by turning the error chain into text. Each call goes through one request function, which
 * adds the token header and sorts answers into a JSON value, a plain error or a typed refusal with
 * its status. Pure helpers beside them rewrite env file references, merge and collect variables
 * and tell why a variant cannot be a stack; they send nothing. The only state is the client and
 * the records on the stack of the running job.
 */
#include "launcher/src/deploy/portainer.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/src/strings.hpp"
#include "base/src/utf8.hpp"
#include "core/src/counter_url.hpp"
#include "core/src/crypto.hpp"
#include "core/src/json.hpp"
#include "core/src/paths_check.hpp"
#include "core/src/texts.hpp"
#include "launcher/src/foundation/errors.hpp"

namespace kvx::json {

template <>
struct Record<Endpoint> {
  static constexpr std::string_view name = "Endpoint";
  static constexpr auto fields =
      std::make_tuple(required("Id", &Endpoint::id), optional("Name", &Endpoint::name));
};

// The keys are lower case here, unlike those of the other two records, and must stay the same as
// the ones pairs_json writes, since variables travel in both directions.
template <>
struct Record<Pair> {
  static constexpr std::string_view name = "Pair";
  static constexpr auto fields =
      std::make_tuple(required("name", &Pair::name), optional("value", &Pair::value));
};

// Only the id is required, because later requests build their paths from it. The environment id
// matters to list_stacks, which drops a stack whose value differs from the one asked for.
template <>
struct Record<Stack> {
  static constexpr std::string_view name = "Stack";
  static constexpr auto fields =
      std::make_tuple(required("Id", &Stack::id), optional("Name", &Stack::name),
                      optional("EndpointId", &Stack::endpoint_id), optional("Env", &Stack::env),
                      optional("Status", &Stack::status));
};

}  // namespace kvx::json

namespace kvx {

namespace {

using Json = nlohmann::json;

// Whether a container sits deeper than `limit` levels. Walked without
// recursion, so that a hostile answer nested millions of levels deep cannot
// exhaust the stack before the record reader refuses it.
bool nested_deeper_than(const Json& root, size_t limit) {
  // Pairs of a value still to look at and its level, the root being level 1. With a limit of 2,
  // [[[]]] is too deep: its innermost array is at level 3. The pointers stay good because the
  // document is not changed during the walk.
  std::vector<std::pair<const Json*, size_t>> todo{{&root, 1}};
  while (!todo.empty()) {
    // The pair is copied out before pop_back destroys the element; a reference would dangle.
    auto [value, depth] = todo.back();
    todo.pop_back();
    // Texts, numbers and other plain values add no level, so only arrays and objects are measured
    // against the limit.
    if (!value->is_structured()) continue;
    if (depth > limit) return true;
    for (const Json& child : *value) todo.emplace_back(&child, depth + 1);
  }
  return false;
}

// Reads an answer's value with the strict record reader. The value was
// parsed leniently first (a repeated key keeps its last value); written out
// again it has no repeated keys, and the reader then judges types, ranges
// and required keys with its own error texts.
template <class T>
Result<T> read_answer(const Json& value) {
  // The reader refuses such a document anyway; writing it out would recurse
  // once per level.
  if (nested_deeper_than(value, static_cast<size_t>(json::kMaxDepth)))
    return fail("recursion limit exceeded");
  std::string text;
  // dump throws on a text that is not UTF-8. The exception is caught here because callers expect
  // failures in the Result.
  try {
    text = value.dump();
  } catch (const Json::exception& e) {
    return failf("the answer cannot be read: {}", e.what());
  }
  return json::read<T>(text);
}

Json pairs_json(const std::vector<Pair>& pairs) {
  // Starting from an explicit array makes an empty list go out as [] and not as null. Order and
  // repeated names are kept as given.
  Json list = Json::array();
  for (const Pair& p : pairs) {
    Json item = Json::object();
    item["name"] = p.name;
    item["value"] = p.value;
    list.push_back(std::move(item));
  }
  return list;
}

// The text under `key` of an answer; empty when the answer is no object or
// the value no text.
std::string_view member_text(const Json& answer, const char* key) {
  if (!answer.is_object()) return {};
  auto it = answer.find(key);
  if (it == answer.end() || !it->is_string()) return {};
  // The view points into the answer's own string, not into a copy, so the answer must outlive
  // whatever uses the result.
  return it->get_ref<const std::string&>();
}

// Joins the server's two texts into one line: message "Invalid request" with details "name is
// taken" gives "Invalid request: name is taken". A body that is not JSON gives an empty text, so
// the error then has only its status to tell.
std::string refusal_message(std::string_view body) {
  Json answer = Json::parse(body.begin(), body.end(), nullptr, false);
  if (answer.is_discarded()) return {};
  std::string message(trim_unicode(member_text(answer, "message")));
  std::string_view details = trim_unicode(member_text(answer, "details"));
  // Details that merely repeat the message are left out, so the user does not read the same
  // sentence twice.
  if (!details.empty() && details != message) message += fmt::format(": {}", details);
  return message;
}

// Only a typed refusal can match. Transport failures and refused tokens are plain errors without a
// PortainerError, so they never lead create_stack to send its body a second time.
bool is_missing_route(const Error& e) {
  const PortainerError* refused = e.find<PortainerError>();
  return refused && (refused->status == 404 || refused->status == 405);
}

// Splits off the leading white space of a line.
std::string_view indentation_of(std::string_view line) {
  // The trimmed view still points into the line, so the distance between the two starts is the
  // length of the indentation: 4 for "    - .env". A blank line has no such start to measure from
  // and counts as indentation as a whole.
  std::string_view rest = trim_unicode(line);
  if (rest.empty()) return line;
  return line.substr(0, static_cast<size_t>(rest.data() - line.data()));
}

// Works on one line of text without parsing YAML, so everything else in the file keeps its layout.
// With the env file ".env", the line `  env_file: "./.env" # local` splits into two spaces, the
// prefix "env_file:", the value "./.env" and the comment " # local", and becomes `  env_file:
// stack.env # local`. A line that does not match comes back as it was.
std::string rewrite_env_line(std::string_view line, std::string_view env_file) {
  const std::string_view indent = indentation_of(line);
  std::string_view rest = line.substr(indent.size());
  std::string_view prefix;
  // The order matters: "- path:" has to be tried before "-". Otherwise the long form would match
  // the bare dash, its value would read as "path: .env" and the reference would be missed.
  for (std::string_view p : {"env_file:", "- path:", "-"}) {
    if (rest.substr(0, p.size()) == p) {
      prefix = p;
      break;
    }
  }
  if (prefix.empty()) return std::string(line);
  rest.remove_prefix(prefix.size());
  std::string_view comment;
  // YAML starts a comment only after white space, so the search includes the blank: in ".env#1"
  // the '#' stays part of the value.
  if (size_t hash = rest.find(" #"); hash != std::string_view::npos) {
    comment = rest.substr(hash);
    rest = rest.substr(0, hash);
  }
  std::string_view value = trim_unicode(rest);
  auto is_quote = [](char c) { return c == '"' || c == '\''; };
  while (!value.empty() && is_quote(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_quote(value.back())) value.remove_suffix(1);
  // The size is compared first, which guarantees at least two characters before the "./" is looked
  // at and cut off. For ".env" only values of 4 or 6 characters can match.
  const bool names_env_file =
      value == env_file || (value.size() == env_file.size() + 2 && value.substr(0, 2) == "./" &&
                            value.substr(2) == env_file);
  if (!names_env_file) return std::string(line);
  return fmt::format("{}{} stack.env{}", indent, prefix, comment);
}

}  // namespace

Result<PortainerClient> portainer_client(const PortainerSettings& settings) {
  const std::string_view url = without_trailing_slashes(trim_unicode(settings.url));
  KVX_TRY(check_http_address(url));
  // The token below is a view into this string, so it has to live until the client has its own
  // copy.
  std::optional<std::string> secret = unprotect_secret(settings.api_key);
  // A key that cannot be decrypted and one that is blank both end as an empty token and so give
  // the same error.
  std::string_view token = secret ? trim_unicode(*secret) : std::string_view();
  if (token.empty())
    return fail(std::string(tr("Enter the access token of your Portainer in the settings.")));
  // Every request carries the access token in a header of its own, which
  // the HTTP client would hand on to wherever a redirect points. So the
  // client follows none: an answer that sends it elsewhere is refused like
  // any other status, and the token only ever goes to the address the user
  // entered.
  HttpAgentConfig config = http_agent(settings.insecure, kPortainerTimeout).config();
  config.max_redirects = 0;
  return PortainerClient{std::string(url), std::string(token), HttpAgent(std::move(config))};
}

// Checks method and body before anything is sent, then sorts the answer by status: 2xx gives a
// value, 401 and 403 a fixed text, and the rest a typed error. Redirects belong to the rest, as
// the client follows none.
Result<nlohmann::json> portainer_request(const PortainerClient& client, std::string_view method,
                                         std::string_view path,
                                         const std::optional<nlohmann::json>& body) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = client.base_url + std::string(path);
  request.body_limit = kPortainerAnswerLimit;
  request.headers.emplace_back("X-API-Key", client.token);
  // The empty branch is needed: without it a read would fall through to the last one and be
  // refused as unsupported.
  if (method == "GET") {
    // A body given with a read is ignored.
  } else if ((method == "POST" || method == "PUT") && body) {
    try {
      request.body = body->dump();
    } catch (const Json::exception& e) {
      // Only texts that are not UTF-8 fail here.
      return failf("the request cannot be written as JSON: {}", e.what());
    }
    request.headers.emplace_back("Content-Type", "application/json");
  } else {
    return fail("unsupported request");
  }

  auto answer = client.agent.send(request);
  if (!answer)
    return fail(tr_fmt("{} cannot be reached: {}", client.base_url, answer.error().chain_text()));

  // A body that broke off, grew past the limit or is not UTF-8 reads as
  // empty.
  std::string_view text = answer->body;
  // After this a damaged body is treated like one that came empty: null under a 2xx status, and a
  // refusal without a message under another.
  if (answer->body_error || !is_valid_utf8(text)) text = {};

  const uint16_t status = answer->status;
  if (status >= 200 && status <= 299) {
    if (trim_unicode(text).empty()) return Json(nullptr);
    // With the last argument false the parser reports bad JSON as a discarded value instead of
    // throwing.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return fail(std::string(tr("Portainer sent an unexpected answer.")));
    return value;
  }
  // These two get a text that tells the user what to do, in place of the server's own message.
  if (status == 401 || status == 403)
    return fail(std::string(tr("Portainer refused the access token. Check it in the settings.")));
  // The status travels inside the error so that create_stack can tell a route the server does not
  // know from other refusals.
  return fail(Error::typed(PortainerError{status, refusal_message(text)}));
}

Result<std::vector<Endpoint>> list_endpoints(const PortainerClient& client) {
  Json answer = KVX_TRY(portainer_request(client, "GET", "/api/endpoints"));
  return read_answer<std::vector<Endpoint>>(answer);
}

Result<std::vector<Stack>> list_stacks(const PortainerClient& client, uint64_t endpoint_id) {
  Json filter = Json::object();
  filter["EndpointID"] = endpoint_id;
  // The filter is a JSON text inside the query, such as {"EndpointID":3}, whose braces and quotes
  // must be percent-encoded to be valid in a URL.
  Json answer = KVX_TRY(
      portainer_request(client, "GET", "/api/stacks?filters=" + percent_encode(filter.dump())));
  std::vector<Stack> stacks = KVX_TRY(read_answer<std::vector<Stack>>(answer));
  // The filter is only a request; an older server may send every stack.
  std::erase_if(stacks, [&](const Stack& s) { return s.endpoint_id != endpoint_id; });
  return stacks;
}

// deploy_stack uses this for the variables and status an update starts from, and update_stack
// calls it again to see whether a stopped stack came back up.
Result<Stack> get_stack(const PortainerClient& client, uint64_t stack_id) {
  Json answer = KVX_TRY(portainer_request(client, "GET", fmt::format("/api/stacks/{}", stack_id)));
  return read_answer<Stack>(answer);
}

Result<Stack> create_stack(const PortainerClient& client, uint64_t endpoint_id,
                           std::string_view name, std::string_view compose_text,
                           const std::vector<Pair>& variables) {
  Json body = Json::object();
  body["name"] = std::string(name);
  body["stackFileContent"] = std::string(compose_text);
  body["env"] = pairs_json(variables);
  body["fromAppTemplate"] = false;
  // Not const, because the older route's answer replaces this one. When both routes fail, the
  // caller sees only the second error.
  auto answer = portainer_request(
      client, "POST",
      fmt::format("/api/stacks/create/standalone/string?endpointId={}", endpoint_id), body);
  // Servers from before the standalone route know only the older one.
  if (!answer && is_missing_route(answer.error()))
    answer = portainer_request(
        client, "POST", fmt::format("/api/stacks?type=2&method=string&endpointId={}", endpoint_id),
        body);
  if (!answer) return fail(std::move(answer).error());
  return read_answer<Stack>(*answer);
}

Status update_stack(const PortainerClient& client, const Stack& current, uint64_t endpoint_id,
                    std::string_view compose_text, const std::vector<Pair>& variables) {
  const uint64_t id = current.id;
  // Remembers that this call did the stopping. Only then is the stack started again at the end;
  // one that was not running before gets no start request.
  bool stopped = false;
  if (current.status == 1) {
    // A running stack keeps running through a plain update; only a changed
    // set of services needs a stop first. When the current file cannot be
    // read the services count as unchanged.
    auto file = portainer_request(client, "GET", fmt::format("/api/stacks/{}/file", id));
    if (file) {
      // Only service names are compared. Going from web and db to web and cache stops the stack
      // first, while a new image for web alone does not.
      if (compose_service_names(member_text(*file, "StackFileContent")) !=
          compose_service_names(compose_text)) {
        // The stop and start requests have nothing to say in their body, but portainer_request
        // refuses a POST without one, hence the empty object.
        auto stop = portainer_request(
            client, "POST", fmt::format("/api/stacks/{}/stop?endpointId={}", id, endpoint_id),
            Json::object());
        if (!stop) return fail(std::move(stop).error());
        stopped = true;
      }
    }
  }

  Json body = Json::object();
  body["stackFileContent"] = std::string(compose_text);
  body["env"] = pairs_json(variables);
  // Asks the server to remove services that the new compose text no longer has; the next field
  // asks it to pull the images again.
  body["prune"] = true;
  body["pullImage"] = true;
  auto put = portainer_request(client, "PUT",
                               fmt::format("/api/stacks/{}?endpointId={}", id, endpoint_id), body);
  if (!put) return fail(std::move(put).error());
  if (!stopped) return {};

  // The status in `current` dates from before the stop, so the server is asked again. If the
  // update itself brought the stack up, no start is sent.
  Stack after = KVX_TRY(get_stack(client, id));
  if (after.status == 1) return {};
  auto start = portainer_request(client, "POST",
                                 fmt::format("/api/stacks/{}/start?endpointId={}", id, endpoint_id),
                                 Json::object());
  if (!start) return fail(std::move(start).error());
  return {};
}

std::vector<Pair> merge_stack_env(const std::vector<Pair>& existing,
                                  const std::vector<Pair>& added) {
  std::vector<Pair> out = existing;
  for (const Pair& p : added) {
    // Looks through the growing result and not just the existing pairs, so new names are also
    // checked against each other. Existing A=1 with new A=2, B=3 and B=4 gives A=1 and B=3.
    const bool known =
        std::any_of(out.begin(), out.end(), [&](const Pair& q) { return q.name == p.name; });
    if (!known) out.push_back(p);
  }
  return out;
}

std::string rewrite_env_files(std::string_view compose_text,
                              const std::optional<std::string>& env_file) {
  if (!env_file) return std::string(compose_text);
  std::string out;
  // The extra room is an estimate for references that grow when they become "stack.env"; more
  // growth only costs another allocation.
  out.reserve(compose_text.size() + 64);
  bool first = true;
  for (std::string_view line : split_lines(compose_text)) {
    if (!first) out += '\n';
    first = false;
    out += rewrite_env_line(line, *env_file);
  }
  // The loop puts breaks only between lines, so the one that closes the text is added back here.
  if (!compose_text.empty() && compose_text.back() == '\n') out += '\n';
  return out;
}

std::vector<Pair> collect_env_pairs(const std::vector<EnvVariable>& variables,
                                    const std::map<std::string, std::string>& entered) {
  std::vector<Pair> out;
  for (const EnvVariable& v : variables) {
    auto it = entered.find(v.key);
    std::string value = it == entered.end() ? std::string() : it->second;
    // Only the test trims; the value itself is sent as entered. An optional variable holding just
    // blanks is dropped, while a required one left blank still goes out, so the stack knows its
    // name.
    if (v.optional && trim_unicode(value).empty()) continue;
    out.push_back({v.key, std::move(value)});
  }
  return out;
}

// The first limit that applies decides the text: a variant that needs a build and also has two env
// files is told about the build.
std::optional<std::string> stack_limits_text(const ComposeScan& scan) {
  if (scan.needs_build)
    return std::string(
        tr("This variant builds its image from local files – use the server command or the ZIP."));
  // One env file is fine, because rewrite_env_files can point its references at the single file a
  // stack has.
  if (scan.env_files.size() >= 2)
    return std::string(tr(
        "This variant has several env files – Portainer stacks have one. Use the server command."));
  if (scan.uses_other_files)
    return std::string(
        tr("This variant needs more files than the compose file – use the server command or the "
           "ZIP."));
  return std::nullopt;
}

tl::expected<StackDeployed, std::string> deploy_stack(const StackDeployRequest& request) {
  // The inner function gives KVX_TRY a Result to return early from; the outer one then turns any
  // error into text in a single place.
  auto run = [&]() -> Result<StackDeployed> {
    PortainerClient client = KVX_TRY(portainer_client(request.connection));
    if (request.existing_stack) {
      Stack current = KVX_TRY(get_stack(client, *request.existing_stack));
      // The stack's own variables go first, so values already set on the server win over those in
      // the request. A stack without a list counts as having none.
      std::vector<Pair> merged =
          merge_stack_env(current.env.value_or(std::vector<Pair>{}), request.variables);
      KVX_TRY(update_stack(client, current, request.endpoint_id, request.compose_text, merged));
      // update_stack returns no stack, so the id comes from the request; for a new stack below it
      // comes from the server's answer.
      return StackDeployed{std::string(tr("The stack was updated.")), *request.existing_stack,
                           request.variant_id};
    }
    Stack created = KVX_TRY(create_stack(client, request.endpoint_id, request.stack_name,
                                         request.compose_text, request.variables));
    return StackDeployed{std::string(tr("The stack was created.")), created.id, request.variant_id};
  };
  return as_text(run());
}

// Listing the environments needs both a reachable address and an accepted token, so one request
// tests the two together.
tl::expected<std::string, std::string> portainer_connection_test(
    const PortainerSettings& settings) {
  auto run = [&]() -> Result<std::string> {
    PortainerClient client = KVX_TRY(portainer_client(settings));
    std::vector<Endpoint> endpoints = KVX_TRY(list_endpoints(client));
    std::string names;
    for (const Endpoint& e : endpoints) {
      if (!names.empty()) names += ", ";
      names += e.name;
    }
    // Stands in for the list when the server has no environments, so the message does not end in
    // nothing.
    if (endpoints.empty()) names = "-";
    return tr_fmt("Connected – environments: {}", names);
  };
  return as_text(run());
}

}  // namespace kvx
