// kvx-serve: serves a folder over plain HTTP on 127.0.0.1, for the demo
// repository and the benchmarks. Files only (GET and HEAD, Range requests
// answered with their part); the query of an address is ignored, so the
// launcher's "?t=" additions reach the same file. The download counter's
// posts are answered and dropped.
//
//   kvx-serve FOLDER [--port N] [--url-file FILE] [--log FILE]
//
// --port 0 (the default) takes a free port. Once the server listens, its
// address ("http://127.0.0.1:<port>") is printed and, with --url-file,
// written to that file (whole, in one step), so that a script can wait for
// it. Ends on SIGINT or SIGTERM.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "base/src/files.hpp"

namespace {

int usage() {
  std::fputs("usage: kvx-serve FOLDER [--port N] [--url-file FILE] [--log FILE]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::filesystem::path folder = argv[1];
  int port = 0;
  std::string url_file;
  std::string log_file;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string_view v = argv[++i];
    if (a == "--port") {
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      if (ec != std::errc() || end != v.data() + v.size() || port < 0 || port > 65535)
        return usage();
    } else if (a == "--url-file") {
      url_file = v;
    } else if (a == "--log") {
      log_file = v;
    } else {
      return usage();
    }
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::fprintf(stderr, "kvx-serve: %s is not a folder\n", folder.c_str());
    return 2;
  }

  // SIGINT and SIGTERM are taken by sigwait below, in this thread; blocked
  // before the server's threads start, so none of them receives one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  httplib::Server server;
  // The mount point refuses paths that leave the folder ("..").
  if (!server.set_mount_point("/", folder.string())) {
    std::fprintf(stderr, "kvx-serve: cannot serve %s\n", folder.c_str());
    return 2;
  }
  server.Post("/stats.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  FILE* log = nullptr;
  if (!log_file.empty()) {
    log = std::fopen(log_file.c_str(), "a");
    if (!log) {
      std::fprintf(stderr, "kvx-serve: cannot open %s\n", log_file.c_str());
      return 2;
    }
    server.set_logger([log](const httplib::Request& req, const httplib::Response& res) {
      std::string range = req.get_header_value("Range");
      std::fprintf(log, "%s %s %d%s%s\n", req.method.c_str(), req.target.c_str(), res.status,
                   range.empty() ? "" : " ", range.c_str());
      std::fflush(log);
    });
  }

  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                        : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "kvx-serve: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  const std::string url = fmt::format("http://127.0.0.1:{}", bound);
  std::thread listener([&server] { server.listen_after_bind(); });
  if (!url_file.empty()) {
    if (auto st = kvx::write_file_atomic(url_file, url + "\n"); !st) {
      std::fprintf(stderr, "kvx-serve: %s\n", st.error().chain_text().c_str());
      server.stop();
      listener.join();
      return 1;
    }
  }
  std::printf("%s\n", url.c_str());
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  server.stop();
  listener.join();
  if (log) std::fclose(log);
  return 0;
}
