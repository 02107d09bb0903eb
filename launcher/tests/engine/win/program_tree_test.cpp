// The walk by which the tests end a program with what it started: parent ids
// that the system kept for a process whose id another has now.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/win/program_tree.hpp"

namespace kvx {
namespace {

using testing::ProcessTimes;

TEST(ProgramTree, OnlyProcessesCreatedWhileTheirParentRanBelongToIt) {
  // The root (id 10) runs from 100; it started 11, which started 12 and
  // ended at 300.
  const ProcessTimes root{.pid = 10, .parent = 1, .created = 100};
  const ProcessTimes child{.pid = 11, .parent = 10, .created = 150, .ended = 300};
  const ProcessTimes grandchild{.pid = 12, .parent = 11, .created = 200};
  const struct {
    const char* what;
    std::vector<ProcessTimes> processes;
    std::vector<uint32_t> tree;
  } cases[] = {
      {"a child and the child of one that has ended", {root, child, grandchild}, {10, 11, 12}},
      {"a stranger that names the root's id, kept from a parent that had it before",
       {root, ProcessTimes{.pid = 20, .parent = 10, .created = 50},
        ProcessTimes{.pid = 21, .parent = 20, .created = 120}},
       {10}},
      {"a stranger created after the ended child, by a program that has the child's id now",
       {root, child, ProcessTimes{.pid = 30, .parent = 11, .created = 400}},
       {10, 11}},
      {"a process whose parent id is its own", {root, ProcessTimes{.pid = 40, .parent = 40}}, {10}},
      {"no entry of the root", {child, grandchild}, {}},
  };
  for (const auto& c : cases) {
    const std::set<uint32_t> tree = testing::program_tree(10, c.processes);
    EXPECT_EQ(std::vector<uint32_t>(tree.begin(), tree.end()), c.tree) << c.what;
  }
}

}  // namespace
}  // namespace kvx
