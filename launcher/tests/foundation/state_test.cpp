/*
 * Checks how the record of installed apps is read from and written to state.json, and how several
 * threads change and save one shared record. Every fixture test gets its own temporary folder, the
 * paths built on it and a captured log, so bytes on disk and log lines can both be compared.
 * Records built in code are matched against literal JSON to pin the writer's format, and
 * hand-written JSON then tries what the reader accepts or refuses. The last tests go through
 * SharedState: take the lock, change the record, then save the guard or write a snapshot.
 */
#include "launcher/src/foundation/state.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LogCapture;
using ::testing::StartsWith;
using testing::TempDir;

// Sets every optional field and both flags, with quotes, backslashes and non-ASCII letters, so
// that one app exercises the writer's escaping and the key that is left out when unset.
InstalledApp full_app() {
  InstalledApp a;
  a.id = "b-app";
  a.name = "B \"App\" – Büro";
  a.version = *parse_version("2.0.0-beta.3+build.7");
  a.channel = Channel::Beta;
  a.install_dir = "C:\\Users\\me\\AppData\\Local\\Programs\\B App";
  a.exe = "C:\\Users\\me\\AppData\\Local\\Programs\\B App\\b.exe";
  a.installed_at = DateTime::from_unix(1741356000, 0);
  // 123456000 nanoseconds must print as .123456, without the trailing zeros; the single nanosecond
  // in minimal_app needs all nine digits.
  a.updated_at = DateTime::from_unix(1741356000, 123456000);
  a.pinned = true;
  a.managed = true;
  a.reg_key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{B-APP}";
  return a;
}

// Leaves the channel, flags, paths and registry key at their defaults. The writer prints unset
// paths as null but leaves out reg_key altogether, which kGolden shows side by side with full_app.
InstalledApp minimal_app(std::string id) {
  InstalledApp a;
  a.id = std::move(id);
  a.name = "Minimal";
  a.version = *parse_version("1.0.0");
  a.installed_at = DateTime::from_unix(0, 1);
  a.updated_at = DateTime::from_unix(1741356000, 0);
  return a;
}

// The exact bytes a save must produce, with no newline at the end. Apps are ordered by the bytes
// of their keys, so "Zeta" comes before "a-app". The catalog revision is the largest 64-bit
// unsigned value, which a detour through a floating-point number would change.
constexpr std::string_view kGolden = R"({
  "catalog_revision": 18446744073709551615,
  "news_revision": 7,
  "apps": {
    "Zeta": {
      "id": "Zeta",
      "name": "Minimal",
      "version": "1.0.0",
      "channel": "stable",
      "install_dir": null,
      "exe": null,
      "installed_at": "1970-01-01T00:00:00.000000001Z",
      "updated_at": "2025-03-07T14:00:00Z",
      "pinned": false,
      "managed": false
    },
    "a-app": {
      "id": "not-the-key",
      "name": "Minimal",
      "version": "1.0.0",
      "channel": "stable",
      "install_dir": null,
      "exe": null,
      "installed_at": "1970-01-01T00:00:00.000000001Z",
      "updated_at": "2025-03-07T14:00:00Z",
      "pinned": false,
      "managed": false
    },
    "b-app": {
      "id": "b-app",
      "name": "B \"App\" – Büro",
      "version": "2.0.0-beta.3+build.7",
      "channel": "beta",
      "install_dir": "C:\\Users\\me\\AppData\\Local\\Programs\\B App",
      "exe": "C:\\Users\\me\\AppData\\Local\\Programs\\B App\\b.exe",
      "installed_at": "2025-03-07T14:00:00Z",
      "updated_at": "2025-03-07T14:00:00.123456Z",
      "pinned": true,
      "managed": true,
      "reg_key": "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{B-APP}"
    }
  }
})";

// The apps go in in the reverse of the order they are printed in, so a writer that kept insertion
// order would fail. The app under "a-app" carries another id on purpose: the key and the id are
// stored independently and neither corrects the other.
State golden_state() {
  State s;
  s.catalog_revision = 18446744073709551615u;
  s.news_revision = 7;
  s.apps["b-app"] = full_app();
  s.apps["a-app"] = minimal_app("not-the-key");
  s.apps["Zeta"] = minimal_app("Zeta");
  return s;
}

class StateTest : public ::testing::Test {
 protected:
  fs::path file() const { return state_path(paths); }
  fs::path copy() const { return invalid_state_copy_path(paths); }
  void write(std::string_view text) { testing::write_file(file(), std::string(text)); }
  std::string on_disk() const { return testing::read_file(file()); }

  TempDir tmp;
  // Built from tmp, so it has to stay declared after it.
  Paths paths{tmp / "KVX Launcher", tmp / "Launcher"};
  LogCapture log;
};

TEST_F(StateTest, NoFileOrAnEmptyObjectGiveAnEmptyRecord) {
  EXPECT_EQ(load_state(paths), State{});
  // Loading must not create the folder as a side effect.
  EXPECT_FALSE(fs::exists(paths.dir));
  write("{}");
  EXPECT_EQ(load_state(paths), State{});
  write(" \r\n\t{ \"apps\" : { } }\n");
  EXPECT_EQ(load_state(paths), State{});
  // A missing or empty record is a normal first start and logs nothing, unlike the zero-byte file
  // in the invalid cases below.
  EXPECT_THAT(log.lines(), IsEmpty());

  ASSERT_TRUE(save_state(State{}, paths));
  EXPECT_EQ(on_disk(), "{\n  \"catalog_revision\": 0,\n  \"news_revision\": 0,\n  \"apps\": {}\n}");
}

TEST_F(StateTest, WriterIsByteExactAndReadsBack) {
  ASSERT_TRUE(save_state(golden_state(), paths));
  EXPECT_EQ(on_disk(), kGolden);
  EXPECT_EQ(load_state(paths), golden_state());
  // The copy is made only for an invalid file, so a good load must not leave one.
  EXPECT_FALSE(fs::exists(copy()));
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(StateTest, OptionalKeysOffsetsAndUnknownKeys) {
  // Unknown keys are skipped at the top level and inside an app. The app key appears twice and the
  // later entry wins whole, while a repeated field inside a record is an error in the invalid
  // cases below. The lower-case z in the first entry must still parse, although that entry is then
  // replaced.
  write(R"({"catalog_revision": 12, "extra": [1, {"x": null}], "apps": {
    "a-app": {"id": "a-app", "name": "A", "version": "1.2.3", "channel": "stable",
              "installed_at": "2025-03-07T16:00:00+02:00", "updated_at": "2025-03-07T14:00:00z",
              "future": "kept out"},
    "a-app": {"id": "a-app", "name": "A2", "version": "1.2.4", "channel": "stable",
              "installed_at": "2025-03-07T16:00:00+02:00", "updated_at": "2025-03-07T14:00:00Z",
              "exe": null, "reg_key": null}}})");
  State s = load_state(paths);
  EXPECT_EQ(s.catalog_revision, 12u);
  EXPECT_EQ(s.news_revision, 0u);
  ASSERT_EQ(s.apps.size(), 1u);
  const InstalledApp& a = s.apps.at("a-app");
  EXPECT_EQ(a.name, "A2");
  // 16:00 at +02:00 is 14:00 UTC, the same instant as 1741356000; the save below writes it back in
  // UTC.
  EXPECT_EQ(a.installed_at, DateTime::from_unix(1741356000));
  EXPECT_FALSE(a.pinned);
  EXPECT_FALSE(a.managed);
  EXPECT_FALSE(a.install_dir || a.exe || a.reg_key);

  // Saving writes only the known fields, so "extra" and "future" are gone from the file
  // afterwards.
  ASSERT_TRUE(save_state(s, paths));
  EXPECT_EQ(on_disk(), R"({
  "catalog_revision": 12,
  "news_revision": 0,
  "apps": {
    "a-app": {
      "id": "a-app",
      "name": "A2",
      "version": "1.2.4",
      "channel": "stable",
      "install_dir": null,
      "exe": null,
      "installed_at": "2025-03-07T14:00:00Z",
      "updated_at": "2025-03-07T14:00:00Z",
      "pinned": false,
      "managed": false
    }
  }
})");
  EXPECT_THAT(log.lines(), IsEmpty());
}

// The fields of an app without braces and without updated_at, so each case can append the one
// field that makes it valid or breaks it.
constexpr std::string_view kApp =
    R"("id": "a-app", "name": "A", "version": "1.0.0", "channel": "stable", )"
    R"("installed_at": "2025-03-07T14:00:00Z")";

// The closing braces end the app, the apps object and the whole text, in that order.
std::string with_app(std::string_view fields) {
  return std::string(R"({"catalog_revision": 3, "apps": {"a-app": {)") + std::string(fields) +
         "}}}";
}

TEST_F(StateTest, InvalidFilesGiveAnEmptyRecordAnErrorAndAKeptCopy) {
  const std::string ok_app =
      with_app(std::string(kApp) + R"(, "updated_at": "2025-03-07T14:00:00Z")");
  ASSERT_EQ(load_state(paths).catalog_revision, 0u);
  write(ok_app);
  // Proves that the base text is valid, so each case derived from it fails only because of its own
  // change.
  ASSERT_EQ(load_state(paths).catalog_revision, 3u);

  // Each text breaks one rule: whole JSON with nothing after it, no byte order mark, valid UTF-8
  // even in keys, required fields present, no field twice, three-part versions, channel names in
  // exact case and full timestamps. Numbers must be unsigned integers that fit 64 bits: 5.0 and -1
  // fail, and so does 18446744073709551616, one more than the largest value. Cutting three
  // characters from ok_app removes all its closing braces.
  const std::string cases[] = {
      "",
      "{",
      ok_app.substr(0, ok_app.size() - 3),
      with_app(kApp),  // no updated_at
      with_app(std::string(kApp) + R"(, "updated_at": "2025-03-07")"),
      with_app(std::string(kApp) + R"(, "updated_at": "2025-03-07T14:00:00Z", "pinned": null)"),
      with_app(std::string(kApp) + R"(, "updated_at": "2025-03-07T14:00:00Z", "name": "B")"),
      R"({"apps": {"a-app": null}})",
      R"({"apps": {"a-app": "a"}})",
      R"({"apps": []})",
      R"({"catalog_revision": 5.0})",
      R"({"catalog_revision": -1})",
      R"({"news_revision": 18446744073709551616})",
      R"({"news_revision": null})",
      R"({"news_revision": 1, "news_revision": 2})",
      R"({"apps": {"a-app": {"id": "a-app", "name": "A", "version": "1.0", "channel": "stable",
          "installed_at": "2025-03-07T14:00:00Z", "updated_at": "2025-03-07T14:00:00Z"}}})",
      R"({"apps": {"a-app": {"id": "a-app", "name": "A", "version": "1.0.0", "channel": "Beta",
          "installed_at": "2025-03-07T14:00:00Z", "updated_at": "2025-03-07T14:00:00Z"}}})",
      "\xEF\xBB\xBF{}",
      "{\"apps\": {\"\xE2\x82\": {}}}",
      "{} x",
      "null",
  };
  for (const std::string& text : cases) {
    // Drops the lines of the previous case, so that the two counted below belong to this text.
    log.new_lines();
    write(text);
    EXPECT_EQ(load_state(paths), State{}) << text;
    auto lines = log.new_lines();
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_THAT(lines[0], StartsWith("ERROR [kvx_launcher::state] state.json is invalid: "))
        << text;
    EXPECT_EQ(lines[1],
              "WARN [kvx_launcher::state] the invalid state.json was copied to " + copy().string());
    EXPECT_EQ(on_disk(), text) << "load leaves the file as it is";
    EXPECT_EQ(testing::read_file(copy()), text) << "the newest invalid file replaces the copy";
  }

  // The reader names the first missing required key.
  log.new_lines();
  // The version and both times are missing here too, yet only id is named.
  write(with_app(R"("name": "A", "channel": "stable")"));
  load_state(paths);
  EXPECT_THAT(log.new_lines().at(0), HasSubstr("state.json is invalid: missing field `id`"));
  log.new_lines();
  write(with_app(kApp));
  load_state(paths);
  EXPECT_THAT(log.new_lines().at(0),
              HasSubstr("state.json is invalid: missing field `updated_at`"));

  // The next save replaces the file; the copy keeps the lost apps.
  const std::string lost = with_app(std::string(kApp) + R"(, "updated_at": 5)");
  write(lost);
  State fresh = load_state(paths);
  fresh.news_revision = 9;
  ASSERT_TRUE(save_state(fresh, paths));
  EXPECT_EQ(load_state(paths).news_revision, 9u);
  EXPECT_EQ(testing::read_file(copy()), lost);
}

TEST_F(StateTest, CopyThatCannotBeKeptIsLogged) {
  write("{oops");
  // A folder with something in it stands at the copy's path, so the copy cannot be put there. The
  // load still returns an empty record and logs a second error instead of the usual warning.
  fs::create_directories(copy() / "in-the-way");
  EXPECT_EQ(load_state(paths), State{});
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], StartsWith("ERROR [kvx_launcher::state] cannot keep a copy of the invalid "
                                   "state.json: cannot replace "));
}

TEST_F(StateTest, SaveErrors) {
  ASSERT_TRUE(save_state(golden_state(), paths));
  // Runs the same check for both optional path fields through pointers to members.
  for (auto bad : {&InstalledApp::install_dir, &InstalledApp::exe}) {
    State s = golden_state();
    s.apps["b-app"].*bad = "C:\\Apps\\\xed\xa0\x80";  // a lone surrogate
    auto st = save_state(s, paths);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "path contains invalid UTF-8 characters");
    // A save that fails on its content must leave the previous file untouched, byte for byte.
    EXPECT_EQ(on_disk(), kGolden);
  }
  State s = golden_state();
  // An overlong encoding of a slash, which is not valid UTF-8 either.
  s.apps["b-app"].name = "\xc0\xaf";
  EXPECT_FALSE(save_state(s, paths));
  EXPECT_EQ(on_disk(), kGolden);

  // A plain file where a parent folder is needed makes the save fail in the file system rather
  // than on the content.
  testing::write_file(tmp / "blocker", "");
  auto st = save_state(State{}, Paths{tmp / "blocker" / "KVX Launcher", tmp / "Launcher"});
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), HasSubstr("os error"));
}

TEST_F(StateTest, SharedRecordIsChangedUnderItsLock) {
  ASSERT_TRUE(save_state(golden_state(), paths));
  std::shared_ptr<SharedState> shared = load_shared_state(paths);
  // The guard is a temporary and is released at the end of this statement, before the threads
  // start.
  EXPECT_EQ(*shared->lock(), golden_state());

  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([shared] {
      for (int i = 0; i < kRounds; ++i) {
        // The guard lives until the end of the round, so reading and adding happen under one lock.
        // Without it, increments would be lost and the total would fall short of 7 + 8000 = 8007.
        auto state = shared->lock();
        state->news_revision += 1;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared->lock()->news_revision, 7u + 4 * kRounds);
}

// An older copy that reaches the disk after a newer one must not replace it:
// the file would lose changes that the record in memory still holds.
TEST_F(StateTest, OlderCopyNeverReplacesANewerOneOnDisk) {
  SharedState shared{State{}};
  StateSnapshot older;
  {
    auto guard = shared.lock();
    guard->news_revision = 1;
    // Taken while the guard is held, so it fixes revision 1 before the next line changes it to 2.
    older = guard.snapshot();
    guard->news_revision = 2;
  }
  StateSnapshot newer = shared.snapshot();
  ASSERT_GT(newer.sequence, older.sequence);
  ASSERT_TRUE(shared.write(newer, paths));
  // Skipping an outdated copy counts as success: the disk already holds something newer, so the
  // caller has nothing to repair.
  ASSERT_TRUE(shared.write(older, paths));
  EXPECT_EQ(load_state(paths).news_revision, 2u);

  // A newer copy after that is written as usual.
  auto guard = shared.lock();
  guard->news_revision = 3;
  ASSERT_TRUE(shared.save(std::move(guard), paths));
  EXPECT_EQ(load_state(paths).news_revision, 3u);
}

TEST_F(StateTest, ConcurrentSaversEndWithTheNewestRecordOnDisk) {
  auto shared = std::make_shared<SharedState>(State{});
  constexpr int kThreads = 6, kRounds = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // The change and the handover of the guard to save form one step, so no other thread can
        // change the record between them. Saves may still reach the disk in another order than the
        // changes were made.
        auto guard = shared->lock();
        guard->catalog_revision += 1;
        guard->apps["app-" + std::to_string(t)] = minimal_app("app-" + std::to_string(t));
        if (!shared->save(std::move(guard), paths)) failures.fetch_add(1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  State on_file = load_state(paths);
  // 6 threads with 10 rounds each give 60; a smaller number would mean that an older copy was
  // written last.
  EXPECT_EQ(on_file.catalog_revision, uint64_t{kThreads * kRounds});
  EXPECT_EQ(on_file, shared->snapshot().state);
}

// Callers that drop a failed save still leave a trace: the save logs its
// failure with the whole chain as well as giving it back.
TEST_F(StateTest, FailedSaveIsLoggedWithItsChainAndGivenBack) {
  testing::write_file(tmp / "blocker", "");
  const Paths blocked{tmp / "blocker" / "KVX Launcher", tmp / "Launcher"};
  SharedState shared{golden_state()};
  auto guard = shared.lock();
  guard->news_revision = 8;
  auto saved = shared.save(std::move(guard), blocked);
  ASSERT_FALSE(saved);
  // The change stays in memory although the save failed, and taking the lock again shows that save
  // has released it.
  EXPECT_EQ(shared.lock()->news_revision, 8u);
  EXPECT_THAT(log.new_lines(), ElementsAre("WARN [kvx_launcher::state] cannot save state.json: " +
                                           saved.error().chain_text()));

  // An unchanged copy is saved again once the disk takes it.
  ASSERT_TRUE(shared.write(shared.snapshot(), paths));
  // Had the failed save been counted as written, this write would have been skipped as outdated
  // and the file would not hold revision 8.
  EXPECT_EQ(load_state(paths).news_revision, 8u);
  EXPECT_THAT(log.new_lines(), IsEmpty());
}

}  // namespace
}  // namespace kvx
