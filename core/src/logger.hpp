// Logging: the process-wide facade that every part of the program logs
// through (levels, targets, formatted messages), and the file logger that is
// installed behind it once per process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/src/append_file.hpp"
#include "base/src/error.hpp"

namespace kvx {

// From most to least severe. A "more verbose" level has a larger value.
enum class LogLevel { Error = 1, Warn, Info, Debug, Trace };

// The level's name in a log line: "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view log_level_name(LogLevel level);

// One record. The target is the module path of the code that made it; the
// program's own targets begin with "kvx" (such as "kvx_launcher::worker").
struct LogRecord {
  LogLevel level = LogLevel::Info;
  std::string_view target;
  std::string_view message;
};

// What the facade hands records to. Called from any thread.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(LogLevel level, std::string_view target) const = 0;
  virtual void log(const LogRecord& record) = 0;
  virtual void flush() = 0;
};

// Installs the process-wide logger, which then lives until the process ends.
// Only the first call in a process takes effect: a later one drops its logger
// at once and returns the error "attempted to set a logger after the logging
// system was already initialized".
Status set_logger(std::unique_ptr<Logger> logger);

// Records more verbose than this never reach the logger. Until it is first
// set, no record passes.
void set_log_max_level(LogLevel level);
std::optional<LogLevel> log_max_level();

// Whether a record of this level and target would be written.
bool log_enabled(LogLevel level, std::string_view target);
// Hands one record to the installed logger, if it passes.
void log_record(LogLevel level, std::string_view target, std::string_view message);
void log_flush();

// Formatting helpers: the message is only formatted when the record passes.
template <class... Args>
void log_at(LogLevel level, std::string_view target, fmt::format_string<Args...> format,
            Args&&... args) {
  if (!log_enabled(level, target)) return;
  log_record(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log_at(LogLevel::Trace, target, format, std::forward<Args>(args)...);
}

// A log file larger than this is moved aside when the logger is opened.
inline constexpr std::uintmax_t kLogFileLimit = 4 * 1024 * 1024;

// The logger of one process's log file. Records of the program's own targets
// pass at `level` or more severe; records of every other target only at Error
// and Warn. Lines are written whole, unbuffered, one record a line.
class FileLogger final : public Logger {
 public:
  // Creates the file's folder (its failure is returned), moves a file larger
  // than kLogFileLimit to the name with the extension "old.log" (replacing an
  // older one; failures ignored) and opens the file for appending. A file that
  // cannot be opened gives a logger that drops every line (unless `echo`
  // sends them to standard error as well).
  static Result<std::unique_ptr<FileLogger>> open(const std::filesystem::path& path, LogLevel level,
                                                  bool echo);
  ~FileLogger() override;
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  bool enabled(LogLevel level, std::string_view target) const override;
  void log(const LogRecord& record) override;
  void flush() override;
  bool has_file() const { return file_.is_open(); }

 private:
  FileLogger(AppendFile file, LogLevel level, bool echo)
      : file_(std::move(file)), level_(level), echo_(echo) {}

  AppendFile file_;
  LogLevel level_;
  bool echo_;
  std::mutex mutex_;  // one line at a time reaches the file
};

// Opens the file logger and installs it as the process-wide logger, then lets
// Debug records (and more verbose ones when `level` asks for them) reach it.
// Start-up calls this once with Info and no echo.
Status init_file_logger(const std::filesystem::path& path, LogLevel level, bool echo);

// The text with its control characters written out, so that a record is
// always exactly one line: line feed, carriage return and tab as "\n", "\r"
// and "\t", other C0 characters and DEL as "\x1b" (two hex digits), C1
// characters as "\u{0085}". Messages carry texts from outside (links handed
// over by another start, server answers, file names): escaped here, no caller
// can forget it and nobody can forge a line. Everything else is kept as is.
std::string escape_log_text(std::string_view text);

// One log line: local time "YYYY-MM-DD HH:MM:SS.mmm" (milliseconds cut), the
// level name padded to five characters, the target in square brackets, the
// message and a line feed. Target and message go through escape_log_text.
std::string format_log_line(std::chrono::system_clock::time_point when, LogLevel level,
                            std::string_view target, std::string_view message);

namespace detail {
// For tests only: uninstalls the process-wide logger and hands it back, and
// lets no record pass until a level is set again. Nothing may log meanwhile.
std::unique_ptr<Logger> take_logger_for_tests();
}  // namespace detail

}  // namespace kvx
