#include "launcher/src/deploy/python_apps.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/src/path_text.hpp"
#include "sys/src/process_list.hpp"
#include "testing/fake_tool.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using testing::call_log;
using testing::read_file;
using testing::TempDir;

// Whether a process still runs (one that ended and waits to be collected
// does not).
bool pid_runs(uint32_t pid) {
  const auto all = sys::list_processes();
  return std::any_of(all.begin(), all.end(),
                     [&](const sys::ProcessEntry& p) { return p.pid == pid; });
}

TEST(NormalizePythonName, SpellingsOfOneNameMeet) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"Foo_Bar", "foo-bar"},
      {"foo.bar", "foo-bar"},
      {"foo--bar", "foo-bar"},
      {" \tFOO-bar\u00a0\n", "foo-bar"},
      {"_foo_", "-foo-"},
      {"a-_.b", "a-b"},
      {"..", "-"},
      {"   ", ""},
      {"Foo Bar", "foo bar"},  // inner blanks are not separators
      // Full case mapping: İ becomes i with a combining dot, not a plain i.
      {"\u0130stanbul", "i\u0307stanbul"},
      {"STRA\u1e9eE", "stra\u00dfe"},
      // One character at a time: a final capital sigma is no word-final ς.
      {"\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c3"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_python_name(c.in), c.want) << c.in;
}

// Fake "py", "python" and "pipx" in a folder that is the whole PATH, so no
// real Python on this machine is ever found.
class PythonAppsTest : public ::testing::Test {
 protected:
  // A tool that logs its name and arguments and the folder it runs in,
  // prints `out`, writes a decoy "Version:" line to standard error and ends
  // with `code`.
  void tool(const std::string& name, const std::string& out, int code = 0) const {
    bin_.add(name, {.log = log_,
                    .log_style = testing::CallLog::NameAndWords,
                    .folder_log = tmp_ / "cwd",
                    .answers = {{.out = out, .err = "Version: 9.9.9\n[]\n", .code = code}}});
  }
  // A tool that prints "[]", then hangs with a child that holds its output
  // open; both process ids go to `pids`.
  void hanging_tool(const std::string& name, const fs::path& pids) const {
    bin_.add(name, {.answers = {{.out = "[]\n", .hang_pids = pids}}});
  }
  std::vector<std::string> runs() const { return call_log(log_); }

  TempDir tmp_;
  testing::ToolFolder bin_{tmp_ / "bin", testing::ToolFolder::OnPath::Only};
  fs::path log_ = tmp_ / "runs.log";
};

std::string venv(const std::string& package_version_json) {
  return R"({"metadata":{"main_package":{"package_version":)" + package_version_json + "}}}";
}

const std::string kShow = "-m pip show --disable-pip-version-check";
const std::string kList = "-m pip list --format=json --disable-pip-version-check --no-input";

TEST_F(PythonAppsTest, CheckReadsPipShowThroughPythonWhenPyIsMissing) {
  // CRLF lines and a byte that is no UTF-8 before the version line.
  tool("python", "Name: caf\xff\r\nSummary: x\r\nVersion:  2.1 \r\nLocation: /x\r\n");
  tool("pipx", R"({"venvs":{"some-pkg":)" + venv(R"("7.0.0")") + "}}");

  // The tools run in the current folder.
  const fs::path work = tmp_ / "work";
  fs::create_directories(work);
  const fs::path before = fs::current_path();
  fs::current_path(work);
  auto found = python_package_version("Some_Pkg");
  fs::current_path(before);

  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version.to_string(), "2.1.0");
  EXPECT_EQ((*found)->method, "pip");
  // pip found it, so pipx is not asked.
  EXPECT_EQ(runs(), std::vector<std::string>{"python " + kShow + " Some_Pkg"});
  EXPECT_EQ(read_file(tmp_ / "cwd"), path_to_utf8(fs::canonical(work)) + "\n");
}

TEST_F(PythonAppsTest, CheckMovesOnWhenTheFirstVersionLineDoesNotRead) {
  tool("py", "Version: unknown\nVersion: 3.0.0\n");
  tool("python", "Name: pkg\nVersion: v1.2\n");
  auto found = python_package_version("pkg");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version.to_string(), "1.2.0");
  EXPECT_EQ((*found)->method, "pip");
  EXPECT_EQ(runs(), (std::vector<std::string>{"py " + kShow + " pkg", "python " + kShow + " pkg"}));
}

TEST_F(PythonAppsTest, CheckFallsBackToPipxVenvsInKeyOrder) {
  tool("py", "Version: 1.0.0\n", 1);  // a failed run counts for nothing
  tool("python", "WARNING: Package(s) not found: My-Tool\n");
  // "My.Tool" comes first and matches but has no readable version; "my_tool"
  // decides; "other" is a different package.
  tool("pipx", R"({"venvs":{"other":)" + venv(R"("5.0")") + R"(,"my_tool":)" + venv(R"("0.9")") +
                   R"(,"My.Tool":)" + venv(R"("latest")") + "}}");
  auto found = python_package_version("My-Tool");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version.to_string(), "0.9.0");
  EXPECT_EQ((*found)->method, "pipx");
  EXPECT_EQ(runs().back(), "pipx list --json");
}

TEST_F(PythonAppsTest, CheckFindsNothingInUnusablePipxOutput) {
  auto nothing = python_package_version("tool");
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());

  struct Case {
    std::string out;
    int code;
    std::optional<std::string> want;
  };
  const std::string good = R"({"venvs":{"tool":)" + venv(R"("1.0")") + "}}";
  const std::vector<Case> cases = {
      {good, 0, "1.0.0"},
      {good, 3, std::nullopt},
      {good + " trailing", 0, std::nullopt},
      {"not json", 0, std::nullopt},
      {"[]", 0, std::nullopt},
      {R"({"venvs":[]})", 0, std::nullopt},
      {R"({"venvs":{"tool":"x"}})", 0, std::nullopt},
      {R"({"venvs":{"tool":{"metadata":[1]}}})", 0, std::nullopt},
      {R"({"venvs":{"tool":)" + venv("1") + "}}", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    tool("pipx", c.out, c.code);
    auto found = python_package_version("tool");
    ASSERT_TRUE(found.has_value()) << c.out;
    if (c.want) {
      ASSERT_TRUE(found->has_value()) << c.out;
      EXPECT_EQ((*found)->version.to_string(), *c.want) << c.out;
      EXPECT_EQ((*found)->method, "pipx");
    } else {
      EXPECT_FALSE(found->has_value()) << c.out;
    }
  }
}

TEST_F(PythonAppsTest, ScanFallsBackToPythonAndMergesPipx) {
  tool("py", R"([{"name":"wrong","version":"1.0.0"}])", 1);
  tool("python", R"([
    {"name":"Foo_Bar","version":"1.0"},
    {"name":"requests","version":"2.31.0"},
    {"name":"foo.bar","version":"1.5.0"},
    {"name":"nover"},
    {"name":"numver","version":3},
    {"name":"bad","version":"dev"},
    "text", 7, null,
    {"name":"Shared","version":"1.0.0"}
  ]
)");
  tool("pipx", R"({"venvs":{"shared":)" + venv(R"("2.0.0")") + R"(,"Pipx.Only":)" +
                   venv(R"("0.3")") + R"(,"broken":{}}})");

  const std::map<std::string, Version> want = {
      {"foo-bar", *parse_version("1.5.0")},
      {"requests", *parse_version("2.31.0")},
      {"shared", *parse_version("1.0.0")},  // pip wins over pipx
      {"pipx-only", *parse_version("0.3.0")},
  };
  EXPECT_EQ(detect_python_apps(), want);
  EXPECT_EQ(runs(),
            (std::vector<std::string>{"py " + kList, "python " + kList, "pipx list --json"}));
}

TEST_F(PythonAppsTest, ScanAsksPythonOnlyWhenPyGivesNoList) {
  tool("python", R"([{"name":"from-python","version":"1.0"}])");
  struct Case {
    std::string py_out;
    bool python_asked;
  };
  const std::vector<Case> cases = {
      {"[]", false},  // an empty list is an answer
      {"[]\n \n", false}, {"{}", true},
      {"[] extra", true}, {"Traceback (most recent call last):", true},
  };
  for (const Case& c : cases) {
    tool("py", c.py_out);
    EXPECT_EQ(detect_python_apps().count("from-python"), c.python_asked ? 1u : 0u) << c.py_out;
  }
}

TEST_F(PythonAppsTest, ScanStillReadsPipxWhenPipFails) {
  EXPECT_TRUE(detect_python_apps().empty());  // no tool at all

  tool("python", "[]", 2);
  tool("pipx", R"({"venvs":{"black":)" + venv(R"("24.1.0")") + "}}");
  const std::map<std::string, Version> want = {{"black", *parse_version("24.1.0")}};
  EXPECT_EQ(detect_python_apps(), want);
}

TEST_F(PythonAppsTest, AHangingToolIsStoppedAndFindsNothing) {
  // "py" and "pipx" hang, each with a child that holds their output open;
  // "python" answers. Each hanging run ends at the limit and counts for
  // nothing, and neither the tool nor its child is left running.
  const fs::path pids = tmp_ / "pids";
  hanging_tool("py", pids);
  hanging_tool("pipx", pids);
  tool("python", "Version: 1.4\n");

  // Well above a run that answers, which under Wine on a busy machine takes
  // up to about a second.
  const auto limit = std::chrono::milliseconds(2000);
  auto found = python_package_version("pkg", limit);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version.to_string(), "1.4.0");

  tool("python", R"([{"name":"pkg","version":"2.0"}])");
  const std::map<std::string, Version> want = {{"pkg", *parse_version("2.0.0")}};
  EXPECT_EQ(detect_python_apps(limit), want);

  // py ran twice, pipx once (the check found pip's answer first).
  std::vector<uint32_t> all;
  for (const std::string& line : call_log(pids)) {
    std::istringstream numbers(line);
    uint32_t tool_pid = 0, child_pid = 0;
    numbers >> tool_pid >> child_pid;
    all.push_back(tool_pid);
    all.push_back(child_pid);
  }
  ASSERT_EQ(all.size(), 6u);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = std::none_of(all.begin(), all.end(), [](uint32_t pid) { return pid_runs(pid); });
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "a stopped tool or its child still runs";
}

TEST_F(PythonAppsTest, NamesThatAreNoPackageNamesNeverReachTheTools) {
  tool("py", "Version: 1.0\n");
  tool("pipx", R"({"venvs":{"x":)" + venv(R"("1.0")") + "}}");
  for (const std::string& name : std::vector<std::string>{
           "", "-r/etc/passwd", "--index-url=http://127.0.0.1/x", "a b", "pkg;rm", "pkg\"", "_pkg",
           "pkg.", "caf\u00e9", std::string(101, 'a')}) {
    auto found = python_package_version(name);
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->has_value()) << name;
  }
  EXPECT_TRUE(runs().empty());
  // A valid name still reaches pip as one argument of its own.
  ASSERT_TRUE(python_package_version("My.Pkg-2_x").value());
  EXPECT_EQ(runs(), std::vector<std::string>{"py " + kShow + " My.Pkg-2_x"});
}

TEST(PythonPackageSpec, OnlyValidNamesBecomeCommands) {
  struct Case {
    std::string name;
    std::optional<std::string> version;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"pkg", std::nullopt, "pkg"},
      {"pkg", "1.4", "pkg==1.4.0"},
      {"Foo.Bar_baz-2", "v2.0.1", "Foo.Bar_baz-2==2.0.1"},
      {"a", std::nullopt, "a"},
      {"pkg\" && echo x \"", std::nullopt, std::nullopt},
      {"-e", std::nullopt, std::nullopt},
      {"$(id)", "1.0", std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"pkg-", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Version> version;
    if (c.version) version = parse_version_lenient(*c.version);
    EXPECT_EQ(python_package_spec(c.name, version), c.want) << c.name;
  }
}

}  // namespace
}  // namespace kvx
