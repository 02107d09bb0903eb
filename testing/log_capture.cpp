/*
 * Hooks a test into the program's logging: the constructor installs a logger that turns each
 * record into one line of text, and the destructor takes the logger out again. Logger and
 * LogCapture share the lines and their mutex through a shared_ptr, so neither depends on the
 * other's lifetime. Readers get copies made under the lock, which lets other threads go on
 * logging.
 */
#include "testing/log_capture.hpp"

#include <algorithm>

namespace kvx::testing {
namespace {

template <class Shared>
class CapturingLogger : public Logger {
 public:
  explicit CapturingLogger(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  bool enabled(LogLevel, std::string_view) const override { return true; }
  void log(const LogRecord& r) override {
    std::lock_guard lock(shared_->mu);
    shared_->lines.push_back(std::string(log_level_name(r.level)) + " [" + std::string(r.target) +
                             "] " + std::string(r.message));
  }
  void flush() override {}

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

LogCapture::LogCapture() : shared_(std::make_shared<Shared>()) {
  detail::take_logger_for_tests();
  (void)set_logger(std::make_unique<CapturingLogger<Shared>>(shared_));
  set_log_max_level(LogLevel::Trace);
}

LogCapture::~LogCapture() {
  detail::take_logger_for_tests();
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(shared_->mu);
  return shared_->lines;
}

std::vector<std::string> LogCapture::new_lines() {
  std::lock_guard lock(shared_->mu);
  const auto& all = shared_->lines;
  // `seen_` counts the lines already handed out: with 5 lines stored and `seen_` at 3, the last
  // two are returned and `seen_` becomes 5.
  std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
  seen_ = all.size();
  return fresh;
}

bool LogCapture::has(const std::string& line) const {
  auto all = lines();
  return std::find(all.begin(), all.end(), line) != all.end();
}

}  // namespace kvx::testing
