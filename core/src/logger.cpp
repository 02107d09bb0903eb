#include "core/src/logger.hpp"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvx {
namespace {

// The installed logger. It is never freed, so that threads still logging
// while the process ends never see it go.
std::atomic<Logger*> installed{nullptr};
// The most verbose level that reaches the logger; 0 lets nothing pass.
std::atomic<int> max_level{0};

// Writes a whole line in one piece where the system allows it; an interrupted
// or partial write is continued, any other error drops the rest of the line.
void write_line(int fd, std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

bool is_own_target(std::string_view target) {
  return target.size() >= 3 && target.substr(0, 3) == "kvx";
}

bool is_c1_control(std::string_view text, size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

bool needs_escape(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  return c < 0x20 || c == 0x7F || is_c1_control(text, i);
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  return "";
}

Status set_logger(std::unique_ptr<Logger> logger) {
  Logger* expected = nullptr;
  if (!installed.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel))
    return fail("attempted to set a logger after the logging system was already initialized");
  (void)logger.release();  // `installed` owns it now, for the rest of the process
  return {};
}

void set_log_max_level(LogLevel level) {
  max_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

std::optional<LogLevel> log_max_level() {
  int level = max_level.load(std::memory_order_relaxed);
  if (level == 0) return std::nullopt;
  return static_cast<LogLevel>(level);
}

bool log_enabled(LogLevel level, std::string_view target) {
  if (static_cast<int>(level) > max_level.load(std::memory_order_relaxed)) return false;
  Logger* logger = installed.load(std::memory_order_acquire);
  return logger && logger->enabled(level, target);
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
  if (static_cast<int>(level) > max_level.load(std::memory_order_relaxed)) return;
  if (Logger* logger = installed.load(std::memory_order_acquire))
    logger->log(LogRecord{level, target, message});
}

void log_flush() {
  if (Logger* logger = installed.load(std::memory_order_acquire)) logger->flush();
}

std::string escape_log_text(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && !needs_escape(text, i)) ++i;
  if (i == text.size()) return std::string(text);
  std::string out(text.substr(0, i));
  out.reserve(text.size() + 16);
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(text, i)) {
      out += text[i];
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == 0xC2) {  // U+0080 ... U+009F
      out += fmt::format("\\u{{{:04x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  return out;
}

std::string format_log_line(std::chrono::system_clock::time_point when, LogLevel level,
                            std::string_view target, std::string_view message) {
  using namespace std::chrono;
  auto seconds = floor<std::chrono::seconds>(when);
  auto millis = duration_cast<milliseconds>(when - seconds).count();
  std::time_t t = system_clock::to_time_t(seconds);
  std::tm local{};
  char stamp[64] = "";
  if (localtime_r(&t, &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  return fmt::format("{}.{:03} {:<5} [{}] {}\n", stamp, millis, log_level_name(level),
                     escape_log_text(target), escape_log_text(message));
}

Result<std::unique_ptr<FileLogger>> FileLogger::open(const std::filesystem::path& path,
                                                     LogLevel level, bool echo) {
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(os_error(ec.value()));
  }

  // The size is checked only here, so a file may grow past the limit during
  // a long run; it is moved aside at the next start. If the move fails the
  // old file is simply appended to.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kLogFileLimit) {
    std::filesystem::path old = path;
    old.replace_extension("old.log");
    ::rename(path.c_str(), old.c_str());
  }

  // Other processes of the same face append to the same file, which O_APPEND
  // keeps apart line by line.
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return std::unique_ptr<FileLogger>(new FileLogger(fd, level, echo));
}

FileLogger::~FileLogger() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileLogger::enabled(LogLevel level, std::string_view target) const {
  if (is_own_target(target)) return static_cast<int>(level) <= static_cast<int>(level_);
  return level == LogLevel::Error || level == LogLevel::Warn;
}

void FileLogger::log(const LogRecord& record) {
  if (!enabled(record.level, record.target)) return;
  // Built before the lock, so the lock covers only the write itself.
  std::string line = format_log_line(std::chrono::system_clock::now(), record.level, record.target,
                                     record.message);
  if (echo_) write_line(STDERR_FILENO, line);
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) write_line(fd_, line);
}

void FileLogger::flush() {
  // Lines go to the system unbuffered: once the lock is free, nothing is left.
  std::lock_guard lock(mutex_);
}

Status init_file_logger(const std::filesystem::path& path, LogLevel level, bool echo) {
  auto logger = KVX_TRY(FileLogger::open(path, level, echo));
  if (Status installed_now = set_logger(std::move(logger)); !installed_now) return installed_now;
  // Debug records always reach the logger, which filters them itself.
  set_log_max_level(static_cast<int>(level) > static_cast<int>(LogLevel::Debug) ? level
                                                                                : LogLevel::Debug);
  return {};
}

namespace detail {
std::unique_ptr<Logger> take_logger_for_tests() {
  max_level.store(0, std::memory_order_relaxed);
  return std::unique_ptr<Logger>(installed.exchange(nullptr, std::memory_order_acq_rel));
}
}  // namespace detail

}  // namespace kvx
