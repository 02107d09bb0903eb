// Which processes belong to a program's tree, by the parent ids the system
// keeps. Windows keeps the id of a parent that has ended, and hands ids out
// again (Wine after some hundred starts), so a parent id alone may name a
// process that only has the id now: a process counts as a member's child
// only when it was created while that member ran.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

namespace kvx::testing {

struct ProcessTimes {
  uint32_t pid = 0;
  uint32_t parent = 0;
  // The system's times (100 ns steps); `ended` is 0 while it runs.
  uint64_t created = 0;
  uint64_t ended = 0;
};

// The ids of `root` and of its descendants among `processes`, which holds
// root's own entry; none when it does not.
std::set<uint32_t> program_tree(uint32_t root, const std::vector<ProcessTimes>& processes);

}  // namespace kvx::testing
