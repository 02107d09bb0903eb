#include "core/src/logger.hpp"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "base/src/calendar_time.hpp"

namespace kvx {
namespace {

// The installed logger. It is never freed, so that threads still logging
// while the process ends never see it go.
std::atomic<Logger*> installed{nullptr};
// The most verbose level that reaches the logger; 0 lets nothing pass.
std::atomic<int> max_level{0};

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
  char stamp[64] = "";
  if (const auto local = local_calendar_time(t))
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &*local);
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
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > kLogFileLimit) {
    std::filesystem::path old = path;
    old.replace_extension("old.log");
    std::filesystem::rename(path, old, ec);
  }

  // Other processes of the same face append to the same file; appending
  // keeps their lines apart.
  auto file = AppendFile::open(path, 0644);
  return std::unique_ptr<FileLogger>(
      new FileLogger(file ? std::move(*file) : AppendFile(), level, echo));
}

FileLogger::~FileLogger() = default;

bool FileLogger::enabled(LogLevel level, std::string_view target) const {
  if (is_own_target(target)) return static_cast<int>(level) <= static_cast<int>(level_);
  return level == LogLevel::Error || level == LogLevel::Warn;
}

void FileLogger::log(const LogRecord& record) {
  if (!enabled(record.level, record.target)) return;
  // Built before the lock, so the lock covers only the write itself.
  std::string line = format_log_line(std::chrono::system_clock::now(), record.level, record.target,
                                     record.message);
  if (echo_) AppendFile::standard_error().write(line);
  std::lock_guard lock(mutex_);
  file_.write(line);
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
