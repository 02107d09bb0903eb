/*
 * Checks the log line format, the filter by target, the installation of the one process-wide
 * logger, the echo to standard error, rotation at opening and writing from many threads. Format,
 * filter and rotation are tested on direct calls or on loggers that are never installed. The
 * LoggerTest cases go through init_file_logger and the log functions and read the file back. They
 * share one logger per process, so it has to be taken away before another can be installed.
 */
#include "core/src/logger.hpp"

#include <atomic>
#include <ctime>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A final line break adds no empty entry, so the size is the number of log lines: "a\nb\n" gives
// two entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The message part of a line: what follows "] ".
std::string message_of(const std::string& line) {
  // Given a whole file instead of one line, the result runs to the end of the text and keeps the
  // final line break, which some tests expect.
  size_t at = line.find("] ");
  return at == std::string::npos ? std::string() : line.substr(at + 2);
}

// Every test starts and ends without a process-wide logger.
class LoggerTest : public ::testing::Test {
 protected:
  // A logger left behind by another test would make init_file_logger fail. TearDown runs before
  // the members are destroyed, so the logger is taken away before dir goes.
  void SetUp() override { detail::take_logger_for_tests(); }
  void TearDown() override { detail::take_logger_for_tests(); }
  TempDir dir;
};

TEST(LogLine, FormatCutsMillisecondsAndPadsTheLevel) {
  // Local time, with years counted from 1900 and months from 0, so 2 is March. A negative tm_isdst
  // lets mktime work out summer time, and the expected text holds in the machine's own time zone.
  std::tm local{};
  local.tm_year = 2025 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 1;
  local.tm_hour = 14;
  local.tm_min = 5;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  // 123999 microseconds are 123.999 milliseconds: cutting gives .123, rounding would give .124.
  auto when = std::chrono::system_clock::from_time_t(std::mktime(&local)) +
              std::chrono::microseconds(123999);
  EXPECT_EQ(format_log_line(when, LogLevel::Info, "kvx_launcher::worker", "job done"),
            "2025-03-01 14:05:09.123 INFO  [kvx_launcher::worker] job done\n");

  struct Case {
    LogLevel level;
    const char* column;
  };
  for (Case c : {Case{LogLevel::Error, "ERROR"}, Case{LogLevel::Warn, "WARN "},
                 Case{LogLevel::Info, "INFO "}, Case{LogLevel::Debug, "DEBUG"},
                 Case{LogLevel::Trace, "TRACE"}}) {
    std::string line = format_log_line(when, c.level, "t", "m");
    // The timestamp and one space take 23 + 1 = 24 characters, so the rest starts with the level.
    // Names of four letters are filled up to five columns.
    EXPECT_EQ(line.substr(24), std::string(c.column) + " [t] m\n");
  }

  auto whole_second = std::chrono::system_clock::from_time_t(std::mktime(&local));
  EXPECT_EQ(format_log_line(whole_second, LogLevel::Warn, "x", "a\nb\r\nc"),
            "2025-03-01 14:05:09.000 WARN  [x] a\\nb\\r\\nc\n");
}

TEST(FileLoggerFilter, OwnTargetsFollowTheLevelOthersOnlyErrorsAndWarnings) {
  TempDir dir;
  auto at_info = FileLogger::open(dir / "a.log", LogLevel::Info, false);
  auto at_trace = FileLogger::open(dir / "b.log", LogLevel::Trace, false);
  auto at_error = FileLogger::open(dir / "c.log", LogLevel::Error, false);
  ASSERT_TRUE(at_info && at_trace && at_error);
  struct Case {
    LogLevel level;
    const char* target;
    bool info, trace, error;
  };
  // Own targets start with "kvx" in lower case, so "kv" and "KVX_launcher" count as foreign. A
  // foreign warning passes even the logger set to Error, where a warning of own code is dropped,
  // and foreign Info stays out even at Trace.
  const Case cases[] = {
      {LogLevel::Error, "kvx_launcher::worker", true, true, true},
      {LogLevel::Warn, "kvx_launcher::worker", true, true, false},
      {LogLevel::Info, "kvx_launcher::worker", true, true, false},
      {LogLevel::Debug, "kvx_launcher::worker", false, true, false},
      {LogLevel::Trace, "kvx_core", false, true, false},
      {LogLevel::Info, "kvx", true, true, false},
      {LogLevel::Error, "hyper::client", true, true, true},
      {LogLevel::Warn, "hyper::client", true, true, true},
      {LogLevel::Info, "hyper::client", false, false, false},
      {LogLevel::Debug, "rustls", false, false, false},
      {LogLevel::Info, "kv", false, false, false},
      {LogLevel::Warn, "kv", true, true, true},
      {LogLevel::Info, "", false, false, false},
      {LogLevel::Info, "KVX_launcher", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(log_level_name(c.level)) + " " + c.target);
    EXPECT_EQ((*at_info)->enabled(c.level, c.target), c.info);
    EXPECT_EQ((*at_trace)->enabled(c.level, c.target), c.trace);
    EXPECT_EQ((*at_error)->enabled(c.level, c.target), c.error);
  }
}

TEST_F(LoggerTest, RecordsReachTheFileThroughTheFilter) {
  fs::path log = dir / "logs" / "launcher.log";
  ASSERT_TRUE(init_file_logger(log, LogLevel::Info, false));
  EXPECT_TRUE(fs::is_directory(dir / "logs"));
  // The maximum is a first, coarse gate. The own debug record below passes it and is then dropped
  // by the target filter, which stands at Info.
  EXPECT_EQ(log_max_level(), LogLevel::Debug);

  log_debug("kvx_launcher::worker", "debug of own code");
  log_warn("ureq::pool", "warning of a facility");
  log_info("ureq::pool", "info of a facility");
  log_info("kvx_launcher::engine", "installed {} {}", "Editor", 3);
  log_error("kvx_launcher::engine", "first line\nsecond line");
  // A link handed over by another start, made to look like two records.
  log_warn("kvx_launcher::deeplink", "cannot hand over {}: {}",
           "kvx://open/x\n2025-03-01 14:05:09.123 ERROR [kvx_launcher::engine] forged\r", "gone");
  log_record(LogLevel::Trace, "kvx_launcher::engine", "trace never passes the maximum");
  log_flush();

  std::vector<std::string> lines = lines_of(testing::read_file(log));
  // Seven records go in. The own debug record, the foreign info and the trace record are dropped,
  // which leaves four.
  ASSERT_EQ(lines.size(), 4u) << testing::read_file(log);
  EXPECT_EQ(lines[0].substr(23), " WARN  [ureq::pool] warning of a facility");
  EXPECT_EQ(lines[1].substr(23), " INFO  [kvx_launcher::engine] installed Editor 3");
  EXPECT_EQ(lines[2].substr(23), " ERROR [kvx_launcher::engine] first line\\nsecond line");
  // The argument's line break is written as a backslash and an n, so the text that imitates a
  // record stays inside the line of the real one.
  EXPECT_EQ(lines[3].substr(23),
            " WARN  [kvx_launcher::deeplink] cannot hand over kvx://open/x\\n2025-03-01 "
            "14:05:09.123 ERROR [kvx_launcher::engine] forged\\r: gone");
}

TEST(LogLine, ControlCharactersAreWrittenOut) {
  struct Case {
    std::string text;
    std::string logged;
  } cases[] = {
      {"plain text, \\ and \xC3\xA4 stay", "plain text, \\ and \xC3\xA4 stay"},
      {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {std::string("nul\0end", 7) + "\x1b[31m\x7f", "nul\\x00end\\x1b[31m\\x7f"},
      {"next line\xC2\x85"
       "and \xC2\x9F, not \xC2\xA0",
       "next line\\u{0085}and \\u{009f}, not \xC2\xA0"},
      {"cut \xC2", "cut \xC2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_log_text(c.text), c.logged);
    const std::string line =
        format_log_line(std::chrono::system_clock::now(), LogLevel::Info, "kvx\ntarget", c.text);
    // The first line break found must be the last character, so neither the target nor the message
    // has split the record.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_NE(line.find("[kvx\\ntarget] " + c.logged + "\n"), std::string::npos) << line;
  }
}

TEST_F(LoggerTest, MaximumLevelIsTheMoreVerboseOfTheLevelAndDebug) {
  EXPECT_EQ(log_max_level(), std::nullopt);
  // Trace is more verbose than Debug and becomes the maximum itself; Warn below is less verbose
  // and leaves it at Debug.
  ASSERT_TRUE(init_file_logger(dir / "a.log", LogLevel::Trace, false));
  EXPECT_EQ(log_max_level(), LogLevel::Trace);
  log_trace("kvx_test", "traced");
  EXPECT_EQ(message_of(lines_of(testing::read_file(dir / "a.log")).at(0)), "traced");

  detail::take_logger_for_tests();
  ASSERT_TRUE(init_file_logger(dir / "b.log", LogLevel::Warn, false));
  EXPECT_EQ(log_max_level(), LogLevel::Debug);
}

TEST_F(LoggerTest, SecondInstallationIsRefusedAndTheFirstFileStaysInUse) {
  fs::path first = dir / "launcher.log", second = dir / "other" / "tray.log";
  ASSERT_TRUE(init_file_logger(first, LogLevel::Info, false));
  log_info("kvx_test", "one");

  auto again = init_file_logger(second, LogLevel::Trace, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "attempted to set a logger after the logging system was already initialized");
  // Still the maximum of the first logger. Had the refused one at Trace changed it, this would be
  // Trace.
  EXPECT_EQ(log_max_level(), LogLevel::Debug);

  log_info("kvx_test", "two");
  log_trace("kvx_test", "not at Info");
  std::vector<std::string> lines = lines_of(testing::read_file(first));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(message_of(lines[0]), "one");
  EXPECT_EQ(message_of(lines[1]), "two");
  EXPECT_EQ(testing::read_file(second), "");
}

TEST_F(LoggerTest, FolderThatCannotBeCreatedIsAnErrorAndInstallsNothing) {
  testing::write_file(dir / "logs", "a file, not a folder");
  auto r = init_file_logger(dir / "logs" / "launcher.log", LogLevel::Info, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(log_max_level(), std::nullopt);
  // Nothing was installed, so a later installation still succeeds.
  EXPECT_TRUE(init_file_logger(dir / "launcher.log", LogLevel::Info, false));
}

TEST_F(LoggerTest, FileThatCannotBeOpenedGivesALoggerThatDropsLines) {
  // A folder at the log file's own path makes opening fail. Unlike a parent folder that cannot be
  // created, this is not reported: the installation succeeds and records go nowhere.
  fs::create_directories(dir / "launcher.log");
  ASSERT_TRUE(init_file_logger(dir / "launcher.log", LogLevel::Info, false));
  log_error("kvx_test", "dropped");
  EXPECT_TRUE(fs::is_directory(dir / "launcher.log"));
  // The failed open still counts as the installation.
  EXPECT_FALSE(init_file_logger(dir / "other.log", LogLevel::Info, false));
}

TEST_F(LoggerTest, EchoCopiesEveryLineToStandardError) {
  fs::path captured = dir / "stderr.txt";
  int saved = ::dup(STDERR_FILENO);
  // The C library's descriptors, which both systems have; the folder's
  // name is ASCII.
  int out = ::open(captured.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  ::dup2(out, STDERR_FILENO);
  ::close(out);
  // The result is asserted only after standard error is back, because a failed ASSERT returns at
  // once and would leave the redirection in place for later tests.
  auto installed = init_file_logger(dir / "launcher.log", LogLevel::Info, true);
  log_warn("kvx_test", "echoed");
  log_debug("kvx_test", "filtered");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ASSERT_TRUE(installed);
  std::string file = testing::read_file(dir / "launcher.log");
  // Equal texts also show that the filter applies to both outputs: the debug record is in neither.
  EXPECT_EQ(testing::read_file(captured), file);
  EXPECT_EQ(message_of(lines_of(file).at(0)), "echoed");
}

TEST(FileLoggerRotation, OnlyAFileLargerThanTheLimitIsMovedAside) {
  struct Case {
    const char* name;
    const char* old_name;
    std::uintmax_t size;
    bool moved;
  };
  // A file of exactly the limit stays and one byte more is moved. The old name puts ".old" before
  // the extension.
  const Case cases[] = {
      {"launcher.log", "launcher.old.log", kLogFileLimit, false},
      {"launcher.log", "launcher.old.log", kLogFileLimit + 1, true},
      {"tray.log", "tray.old.log", 50'000'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
    TempDir dir;
    fs::path log = dir / c.name, old = dir / c.old_name;
    testing::write_file(old, "older run");
    testing::write_file(log, "");
    // Grows the empty file with zero bytes, without building that much text in memory.
    fs::resize_file(log, c.size);

    auto logger = FileLogger::open(log, LogLevel::Info, false);
    ASSERT_TRUE(logger);
    (*logger)->log(LogRecord{LogLevel::Info, "kvx_test", "after start"});
    // After a move the old file has the full size of the log, so the earlier one was replaced;
    // otherwise it keeps the 9 bytes of "older run".
    EXPECT_EQ(fs::file_size(old), c.moved ? c.size : std::string("older run").size());
    std::string content = testing::read_file(log);
    if (c.moved) {
      EXPECT_EQ(message_of(content), "after start\n");
    } else {
      // The timestamp has a fixed width, so a line made for the default time point is as long as
      // the one just written.
      EXPECT_EQ(content.size(),
                c.size + format_log_line({}, LogLevel::Info, "kvx_test", "after start").size());
      EXPECT_TRUE(content.ends_with("[kvx_test] after start\n"));
    }
  }
}

TEST(FileLoggerRotation, ExistingFileIsAppendedTo) {
  TempDir dir;
  testing::write_file(dir / "launcher.log", "earlier line\n");
  auto logger = FileLogger::open(dir / "launcher.log", LogLevel::Info, false);
  ASSERT_TRUE(logger);
  (*logger)->log(LogRecord{LogLevel::Info, "kvx_test", "later"});
  std::vector<std::string> lines = lines_of(testing::read_file(dir / "launcher.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier line");
  EXPECT_EQ(message_of(lines[1]), "later");
  EXPECT_FALSE(fs::exists(dir / "launcher.old.log"));
}

TEST_F(LoggerTest, LinesOfManyThreadsNeverInterleave) {
  fs::path log = dir / "launcher.log";
  ASSERT_TRUE(init_file_logger(log, LogLevel::Info, false));
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Long messages of one letter each, so that a torn line shows.
      std::string body(3000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) log_info("kvx_test", "{}", body);
    });
  }
  for (auto& th : threads) th.join();

  std::vector<std::string> lines = lines_of(testing::read_file(log));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const std::string& line : lines) {
    std::string message = message_of(line);
    ASSERT_EQ(message.size(), 3000u) << line.substr(0, 80);
    // The length was asserted first, so message[0] exists. A second letter in a message means that
    // two threads wrote into the same line.
    ASSERT_EQ(message.find_first_not_of(message[0]), std::string::npos);
    ASSERT_EQ(line.substr(23, 18), " INFO  [kvx_test] ");
  }
}

// Counts how often it is formatted.
struct Counted {
  static inline std::atomic<int> formatted{0};
};

}  // namespace
}  // namespace kvx

// A template of namespace fmt cannot be specialized inside kvx, so both namespaces are closed here
// and opened again below. Parsing of the "{}" is inherited from the string_view formatter.
template <>
struct fmt::formatter<kvx::Counted> : fmt::formatter<std::string_view> {
  auto format(const kvx::Counted&, fmt::format_context& ctx) const {
    kvx::Counted::formatted.fetch_add(1);
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace kvx {
namespace {

TEST_F(LoggerTest, MessagesOfRecordsThatCannotPassAreNotFormatted) {
  Counted counted;
  log_info("kvx_test", "{}", counted);  // no logger yet
  ASSERT_TRUE(init_file_logger(dir / "launcher.log", LogLevel::Info, false));
  // Debug passes the maximum, so this record is stopped by the target filter, as is the foreign
  // info record. The trace record already fails at the maximum.
  log_debug("kvx_test", "{}", counted);
  log_info("facility", "{}", counted);
  log_trace("kvx_test", "{}", counted);
  EXPECT_EQ(Counted::formatted.load(), 0);
  log_info("kvx_test", "{}", counted);
  EXPECT_EQ(Counted::formatted.load(), 1);
  EXPECT_EQ(message_of(testing::read_file(dir / "launcher.log")), "counted\n");
}

}  // namespace
}  // namespace kvx
