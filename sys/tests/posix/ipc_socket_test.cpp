// The message windows' sockets on Linux: their folder, sockets left over,
// and messages of other users.
#include "sys/src/ipc.hpp"

#include <chrono>
#include <csignal>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

class MessageWindowSockets : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedEnv root_{"KVX_PLATFORM_ROOT", (dir_ / "platform").string()};

  MessageWindow open(const std::string& cls, const std::string& title) {
    auto w = MessageWindow::create(cls, title);
    if (!w) throw std::runtime_error(w.error().chain_text());
    return std::move(*w);
  }
};

TEST_F(MessageWindowSockets, TheSocketIsInThePrivateFolderAndGoesWithTheWindow) {
  fs::path socket;
  {
    MessageWindow w = open("KVXLauncherTray", "A");
    socket = w.ref().socket;
    auto folder = message_window_folder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(fs::status(*folder).permissions(), fs::perms::owner_all);
    EXPECT_EQ(socket.parent_path(), *folder);
    MessageWindow moved = std::move(w);
    EXPECT_TRUE(fs::exists(socket));
  }
  EXPECT_FALSE(fs::exists(socket));
}

TEST_F(MessageWindowSockets, AMessageMeantForAnotherTitleIsDropped) {
  MessageWindow tray = open("KVXLauncherTray", "A");
  // The right socket, but addressed to another data folder's helper.
  WindowRef wrong{"KVXLauncherTray", "B", static_cast<uint32_t>(getpid()), tray.ref().socket};
  ASSERT_TRUE(post_message(wrong, {kWmClose, 0, 0}).has_value());
  WindowRef wrong_class{"KVXLauncherWindow", "A", wrong.pid, tray.ref().socket};
  ASSERT_TRUE(post_message(wrong_class, {kWmClose, 0, 0}).has_value());
  EXPECT_EQ(*tray.receive(100ms), std::nullopt);
}

TEST_F(MessageWindowSockets, SocketsOfEndedProcessesAreRemoved) {
  // A process that ends without closing its window leaves its socket.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto w = MessageWindow::create("KVXLauncherTray", "A");
    _exit(w ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto folder = message_window_folder();
  ASSERT_TRUE(folder.has_value());
  ASSERT_FALSE(fs::is_empty(*folder));
  EXPECT_TRUE(find_windows("A").empty());
  EXPECT_TRUE(fs::is_empty(*folder));

  // A socket of a live process that nobody listens on is left over too.
  MessageWindow w = open("KVXLauncherTray", "A");
  const fs::path path = w.ref().socket;
  fs::rename(path, dir_ / "aside");
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto found = find_window("KVXLauncherTray", "A");
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(post_message(*found, {kWmClose, 0, 0}).has_value());
  EXPECT_FALSE(fs::exists(path));
  ::close(fd);
}

TEST_F(MessageWindowSockets, AFolderOthersCanEnterIsRefused) {
  auto folder = message_window_folder();
  ASSERT_TRUE(folder.has_value());
  fs::permissions(*folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  auto w = MessageWindow::create("KVXLauncherTray", "A");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().chain_text(),
            "the message folder '" + folder->string() + "' is not a private folder of this user");
  EXPECT_TRUE(find_windows("A").empty());
}

// A window run by another user: only that user's own messages reach it. The
// message folder stops others first; this checks the peer check behind it,
// with a sender that can pass the folder (the super user).
TEST_F(MessageWindowSockets, AMessageFromAnotherUserIsIgnored) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to run as root to act as two users";
  constexpr uid_t kOther = 65534;
  fs::path root = dir_ / "platform";
  fs::create_directories(root / "windows");
  ASSERT_EQ(::chown(root.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chown((root / "windows").c_str(), kOther, kOther), 0);
  fs::permissions(root / "windows", fs::perms::owner_all);
  ::chmod(dir_.path().c_str(), 0755);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t receiver = fork();
  ASSERT_GE(receiver, 0);
  if (receiver == 0) {
    if (setgid(kOther) != 0 || setuid(kOther) != 0) _exit(100);
    auto w = MessageWindow::create("KVXLauncherTray", "A");
    if (!w) _exit(101);
    (void)!write(ready[1], "x", 1);
    int received = 0;
    uint64_t from = 0;
    for (int i = 0; i < 2; ++i) {
      auto m = w->receive(1500ms);
      if (!m) _exit(102);
      if (*m) {
        ++received;
        from = (*m)->wparam;
      }
    }
    // The exit code tells which senders got through: 1 = only the other
    // user's own sender.
    _exit(received == 1 && from == 2 ? 1 : 10 + received);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);

  fs::path socket;
  for (const auto& e : fs::directory_iterator(root / "windows")) socket = e.path();
  std::string from_root = detail::encode_window_message("KVXLauncherTray", "A", {kWmClose, 1, 0});
  std::string from_other = detail::encode_window_message("KVXLauncherTray", "A", {kWmClose, 2, 0});
  auto send_raw = [&](const std::string& packet) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(packet.size());
    ::close(fd);
    return ok;
  };
  // The window may hang up on this sender before the packet is out.
  send_raw(from_root);
  pid_t sender = fork();
  ASSERT_GE(sender, 0);
  if (sender == 0) {
    if (setgid(kOther) != 0 || setuid(kOther) != 0) _exit(100);
    _exit(send_raw(from_other) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(sender, &status, 0), sender);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(waitpid(receiver, &status, 0), receiver);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);

  // And this user never writes to the other user's window.
  EXPECT_TRUE(find_windows("A").empty()) << "the folder is not this user's";
}

}  // namespace
}  // namespace kvx::sys
