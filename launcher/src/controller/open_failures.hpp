// Links, folders and files that the desktop could not open. The handler is
// watched on a thread of its own, so its failure arrives after the click;
// it waits here until the next frame shows it as an Error toast.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "launcher/src/engine/programs.hpp"
#include "ui/src/pending.hpp"

namespace kvx {

class OpenFailures : public std::enable_shared_from_this<OpenFailures> {
 public:
  explicit OpenFailures(RepaintRequest repaint) : repaint_(std::move(repaint)) {}

  // The report for opening `item`: its failure is kept as the toast
  // "{} could not be opened" (titled in the language of the moment of the
  // call) with the reason as its text, and a frame is asked for.
  OpenFailed reporter(const std::string& item);

  // The failures since the last call, each as (title, text).
  std::vector<std::pair<std::string, std::string>> take();

 private:
  RepaintRequest repaint_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> failures_;
};

}  // namespace kvx
