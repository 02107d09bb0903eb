// Collects the log records of a test: installs a logger that keeps every
// record for the life of the object, then takes it out again.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/src/logger.hpp"

namespace kvx::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every record so far as "LEVEL [target] message".
  std::vector<std::string> lines() const;
  // Whether some record is exactly this line.
  bool has(const std::string& line) const;
  // The records that came since the last call (or since the start).
  std::vector<std::string> new_lines();

 private:
  struct Shared {
    mutable std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Shared> shared_;
  size_t seen_ = 0;
};

}  // namespace kvx::testing
