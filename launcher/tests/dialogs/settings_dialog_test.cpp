// The settings dialog's decisions (the form it opens with, when it is valid,
// what Save writes, the connection test) and its frames: what it shows and
// what its buttons push.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/src/files.hpp"
#include "core/src/crypto.hpp"
#include "launcher/src/dialogs/settings_dialog.hpp"
#include "launcher/tests/controller/dialog_test_support.hpp"
#include "testing/http_server.hpp"
#include "testing/imgui_harness.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

using namespace dialog_testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Every test gets a TestApp of its own, since GoogleTest builds a new fixture object for each
// test.
class SettingsDialogTest : public ::testing::Test {
 protected:
  TestApp app;
};

// Opening the form must be lossless: what cannot be shown or used still stays in form.settings as
// it was stored.
TEST_F(SettingsDialogTest, TheFormOpensFromTheStoredSettings) {
  // A value made by protect_secret itself, so the second case shows that the form can read back
  // what a save stores.
  const std::string token = protect_secret("tok-123").value();
  struct Case {
    // The stored time; nullopt means none is stored, and the field then offers 03:00 with daily
    // off.
    std::optional<std::string> time;
    std::string api_key;
    std::string time_text;
    bool daily;
    std::string token_text;
  } cases[] = {
      {std::nullopt, "", "03:00", false, ""},
      {"25:00", token, "25:00", false, "tok-123"},  // stored but not a daily time
      {"7:05", "plain:dG9r", "7:05", true, "tok"},
      {"07:30", "dpapi:AAAA", "07:30", true, ""},  // cannot be read: empty field
  };
  // The time text appears as stored, without padding: "7:05" stays "7:05" and still counts as
  // daily. "25:00" is shown too but leaves daily off.
  for (const auto& c : cases) {
    Settings s;
    s.auto_update_time = c.time;
    s.portainer.api_key = c.api_key;
    const SettingsForm form = new_settings_form(s);
    EXPECT_EQ(form.time_text, c.time_text);
    EXPECT_EQ(form.daily, c.daily) << form.time_text;
    EXPECT_EQ(form.token_text, c.token_text);
    // The unusable time "25:00" and the unreadable token are still in the form's settings, so
    // merely opening the dialog loses nothing.
    EXPECT_EQ(form.settings, s);
    EXPECT_FALSE(form.test_result);
    EXPECT_FALSE(form.test_job);
  }
}

// Each case edits a fresh form, asks whether it is valid and, if so, checks the result of
// settings_to_save.
TEST_F(SettingsDialogTest, SaveWritesTheEditedKeysInTheirStoredForm) {
  const std::string stored_token = protect_secret("old-token").value();
  struct Case {
    const char* what;
    std::function<void(SettingsForm&)> edit;
    bool valid;
    // Null in the case that cannot be saved. The loop leaves that case before the call, as calling
    // an empty std::function throws.
    std::function<void(const Settings&)> check;
  } cases[] = {
      {"no daily time: none stored", [](SettingsForm&) {}, true,
       [](const Settings& s) { EXPECT_FALSE(s.auto_update_time); }},
      {"daily 7:05 is written with two digits",
       [](SettingsForm& f) {
         f.settings.auto_update = true;
         f.daily = true;
         f.time_text = "7:05";
       },
       true, [](const Settings& s) { EXPECT_EQ(s.auto_update_time, "07:05"); }},
      {"right away drops a stored time",
       [](SettingsForm& f) {
         // The time stands both in the settings and in the text field, yet daily = false decides
         // and nothing is stored.
         f.settings.auto_update = true;
         f.settings.auto_update_time = "04:00";
         f.time_text = "04:00";
         f.daily = false;
       },
       true, [](const Settings& s) { EXPECT_FALSE(s.auto_update_time); }},
      {"a bad daily time with updates on cannot be saved",
       [](SettingsForm& f) {
         // A bad time blocks saving only when automatic updates and the daily choice are both on;
         // the next case leaves updates alone and is valid with the text "x".
         f.settings.auto_update = true;
         f.daily = true;
         f.time_text = "25:00";
       },
       false, nullptr},
      {"a bad daily time with updates off saves no time",
       [](SettingsForm& f) {
         f.daily = true;
         f.time_text = "x";
       },
       true, [](const Settings& s) { EXPECT_FALSE(s.auto_update_time); }},
      {"the address loses blanks and trailing slashes",
       [](SettingsForm& f) { f.settings.portainer.url = "  https://p.example:9443//  "; }, true,
       [](const Settings& s) { EXPECT_EQ(s.portainer.url, "https://p.example:9443"); }},
      {"a size of 2.0 is stored as 1.6", [](SettingsForm& f) { f.settings.ui_scale = 2.0f; }, true,
       [](const Settings& s) { EXPECT_FLOAT_EQ(s.ui_scale, 1.6f); }},
      {"an emptied token stores no token", [](SettingsForm& f) { f.token_text = "  "; }, true,
       [](const Settings& s) { EXPECT_EQ(s.portainer.api_key, ""); }},
      {"a new token is stored protected", [](SettingsForm& f) { f.token_text = " new-token "; },
       true,
       [](const Settings& s) {
         // The stored text is checked by its prefix and by reading it back, which also shows that
         // the blanks around " new-token " are gone.
         EXPECT_THAT(s.portainer.api_key, ::testing::StartsWith("dpapi:"));
         EXPECT_EQ(unprotect_secret(s.portainer.api_key), "new-token");
       }},
      {"an unreadable stored token is kept when the field stays empty",
       [](SettingsForm& f) {
         // This replaces the key in the form's copy, while the stored settings still hold the
         // readable old token. Getting "dpapi:AAAA" back shows that the form's key is the one
         // kept. An empty field deletes a token only if that token could be read, as in the
         // "emptied token" case.
         f.settings.portainer.api_key = "dpapi:AAAA";
         f.token_text = "";
       },
       true, [](const Settings& s) { EXPECT_EQ(s.portainer.api_key, "dpapi:AAAA"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Settings stored;
    // Every case starts with a readable token, so an edit that leaves the token field alone has
    // something to lose.
    stored.portainer.api_key = stored_token;
    stored.settings_version = 7;  // written by a newer version: passes through
    SettingsForm form = new_settings_form(stored);
    c.edit(form);
    EXPECT_EQ(settings_form_valid(form), c.valid);
    if (!c.valid) continue;
    auto saved = settings_to_save(form, stored);
    ASSERT_TRUE(saved) << saved.error().chain_text();
    EXPECT_EQ(saved->settings_version, 7u);
    c.check(*saved);
  }
}

// Three states meet here: the settings at opening, the form's edit and the settings at the time of
// saving. The theme comes from the form, while packages and news_seen come from the current
// settings; writing the form's whole copy back would undo the scan.
TEST_F(SettingsDialogTest, SaveKeepsWhatTheWindowChangedMeanwhile) {
  Settings at_open;
  SettingsForm form = new_settings_form(at_open);
  form.settings.theme = Theme::Light;
  Settings now = at_open;
  now.packages["py"].version = "2.0";  // a Python scan while the dialog was open
  now.news_seen = DateTime::from_unix(1000);
  auto saved = settings_to_save(form, now);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->theme, Theme::Light);
  EXPECT_EQ(saved->packages.at("py").version, "2.0");
  EXPECT_EQ(saved->news_seen, now.news_seen);
}

TEST_F(SettingsDialogTest, ATokenThatCannotBeProtectedIsNeverSaved) {
  Settings stored;
  // Has to run before XDG_CONFIG_HOME is changed below, because after that no secret can be
  // protected.
  stored.portainer.api_key = protect_secret("old-token").value();
  SettingsForm form = new_settings_form(stored);
  form.token_text = "new-token";
  // The user's key cannot be made: its folder lies below a file.
  testing::TempDir blocked;
  ASSERT_TRUE(write_file_atomic(blocked / "file", "x"));
  // Stays in force until the test ends, so the direct save, the Save button and the connection
  // test all meet the same failure.
  testing::ScopedEnv config("XDG_CONFIG_HOME", (blocked / "file").string());
  auto saved = settings_to_save(form, stored);
  ASSERT_FALSE(saved);

  // In the dialog: Save pushes nothing, the dialog stays and says why.
  testing::ImGuiHarness ui;
  std::vector<UiAction> actions;
  bool open = true;
  // settings_dialog returns whether the dialog stays open, so open holds the answer of the latest
  // frame.
  auto body = [&] { open = settings_dialog(*app, form, actions); };
  ui.frame_in_window(body);
  auto save = ui.find_text("SAVE");
  ASSERT_TRUE(save) << ui.all_text();
  ui.click(ImVec2(save->min.x + 4, save->min.y + 4), body);
  EXPECT_TRUE(open);
  EXPECT_THAT(actions, IsEmpty());
  ASSERT_TRUE(form.save_error);
  EXPECT_THAT(*form.save_error, HasSubstr("The settings were not saved: "));
  ui.frame_in_window(body);
  EXPECT_THAT(ui.all_text(), HasSubstr("The settings were not saved"));

  // A connection test with that token does not start either.
  start_connection_test(form, {});
  // The failure is reported at once: no job is started and test_result already holds the error.
  EXPECT_FALSE(form.test_job);
  ASSERT_TRUE(form.test_result);
  EXPECT_FALSE(*form.test_result);
}

// Uses a real HTTP server on this machine, so the address, the token header and the answer pass
// through the same code as in the dialog.
TEST_F(SettingsDialogTest, ConnectionTestAgainstALocalPortainer) {
  testing::HttpServer server;
  server.get("/api/endpoints", [](const httplib::Request& req, httplib::Response& res) {
    // Only the exact token "tok" is accepted, so the first run also proves that the blanks in "
    // tok " are not sent.
    if (req.get_header_value("X-API-Key") != "tok")
      res.status = 401;
    else
      res.set_content(R"([{"Id":1,"Name":"local"},{"Id":2,"Name":"edge"}])", "application/json");
  });
  Settings stored;
  SettingsForm form = new_settings_form(stored);
  // The test needs both an address and a token; the steps below add them one at a time.
  EXPECT_FALSE(connection_test_enabled(form));
  form.settings.portainer.url = " " + server.base_url() + "/ ";
  EXPECT_FALSE(connection_test_enabled(form)) << "no token";
  form.token_text = " tok ";
  EXPECT_TRUE(connection_test_enabled(form));
  auto test_settings = connection_test_settings(form);
  ASSERT_TRUE(test_settings);
  EXPECT_EQ(test_settings->url, server.base_url() + "/");  // only the blanks go
  // The token is trimmed and then protected again, so the settings for the test carry it in the
  // same form as stored settings.
  EXPECT_EQ(unprotect_secret(test_settings->api_key), "tok");

  // Starts a test and polls it: collect_connection_test takes over the result and clears test_job
  // once the job is done. The deadline of 20 seconds turns a hanging job into a failed check.
  auto run = [&] {
    start_connection_test(form, {});
    EXPECT_FALSE(connection_test_enabled(form)) << "while it runs";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (form.test_job && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      collect_connection_test(form);
    }
    ASSERT_TRUE(form.test_result);
  };
  run();
  EXPECT_EQ(*form.test_result, "Connected – environments: local, edge");
  // Only the token changes, so the server answers 401 and the result turns from a text into an
  // error.
  form.token_text = "wrong";
  run();
  ASSERT_FALSE(*form.test_result);
  EXPECT_THAT(form.test_result->error(), HasSubstr("Portainer"));
}

// scale_label shows the number it is given, 2.0 as "200 %", although saving limits the size to
// 1.6.
TEST_F(SettingsDialogTest, LabelsAndHintsInBothLanguages) {
  EXPECT_EQ(scale_label(1.25f), "125 %");
  EXPECT_EQ(scale_label(2.0f), "200 %");
  EXPECT_EQ(scale_label(0.9f), "90 %");
  const struct {
    bool german;
    bool installed;
    const char* autostart;
    const char* off_hint;
  } cases[] = {
      {false, true, "Keeps running in the notification area", "Otherwise you decide when"},
      {false, false, "Only available for the installed launcher.", "Otherwise you decide"},
      {true, false, "installierten Launcher", "Sonst entscheidest du"},
  };
  for (const auto& c : cases) {
    German german(c.german);
    EXPECT_THAT(std::string(autostart_hint(c.installed)), HasSubstr(c.autostart));
    // The German and English texts are compared in part only, so the rest of a hint can be
    // reworded.
    EXPECT_THAT(std::string(*updates_hint(false, false)), HasSubstr(c.off_hint));
    EXPECT_FALSE(updates_hint(true, false));
    EXPECT_TRUE(updates_hint(true, true));
  }
  // The check ignores leading blanks and the case of the scheme. An empty address gives no
  // warning.
  EXPECT_TRUE(portainer_address_unencrypted(" http://10.0.0.2:9000"));
  EXPECT_TRUE(portainer_address_unencrypted("HTTP://host"));
  EXPECT_FALSE(portainer_address_unencrypted("https://host:9443"));
  EXPECT_FALSE(portainer_address_unencrypted(""));
}

TEST_F(SettingsDialogTest, FramesShowTheFormAndPushTheirActions) {
  testing::ImGuiHarness ui(ImVec2(1180, 900));
  Settings stored;
  stored.hidden_apps = {"a", "b"};
  // "tool" is in the catalog below and is shown by its name; "gone" is not and appears as its id.
  stored.beta_apps = {"tool", "gone"};
  stored.portainer.url = "http://10.0.0.2:9000";
  AppEntry tool;
  tool.id = "tool";
  tool.name = "KVX Tool";
  app->catalog = Catalog{};
  app->catalog->apps.push_back(tool);
  SettingsForm form = new_settings_form(stored);
  std::vector<UiAction> actions;
  bool open = true;
  auto body = [&] { open = settings_dialog(*app, form, actions); };
  // Clears the actions first, so each check sees only what this click pushed, and draws a frame
  // before the search, so the label's position is up to date after scrolling or an edit.
  auto click = [&](const char* label) {
    actions.clear();
    ui.frame_in_window(body);
    auto at = ui.find_text(label);
    ASSERT_TRUE(at) << label << ": " << ui.all_text();
    ui.click(ImVec2(at->min.x + 2, at->min.y + 2), body);
  };
  ui.frame_in_window(body);
  ui.frame_in_window(body);
  EXPECT_THAT(ui.all_text(), HasSubstr("Betas of single apps: KVX Tool, gone"));
  EXPECT_THAT(ui.all_text(), HasSubstr("Only available for the installed launcher."));
  // RESET, like SHOW ALL further down, changes only the form; the stored settings change when
  // ApplySettings is carried out.
  click("RESET");
  EXPECT_THAT(form.settings.beta_apps, IsEmpty());

  // The body is taller than its scroll area: scroll to its end.
  ui.move_mouse(ImVec2(300, 300));
  for (int i = 0; i < 10; ++i) {
    // Dear ImGui clears the wheel value at the end of a frame, so it has to be set again for each
    // one.
    ui.io().MouseWheel = -10;
    ui.frame_in_window(body);
  }
  // Scrolling takes effect in the frame after the wheel input, so one more is drawn before the
  // text is read.
  ui.frame_in_window(body);
  const std::string text = ui.all_text();
  EXPECT_THAT(text, HasSubstr("2 hidden"));
  EXPECT_THAT(text, HasSubstr("the access token would travel unencrypted"));
  EXPECT_THAT(text, HasSubstr("INSTALL LAUNCHER"));  // a portable copy
  EXPECT_THAT(text, HasSubstr("KVX Launcher 1.7.0"));
  click("COPY DIAGNOSTICS");
  EXPECT_THAT(describe(actions), ElementsAre("CopyDiagnostics"));
  click("OPEN LOG FOLDER");
  EXPECT_THAT(describe(actions), ElementsAre("OpenLogFolder"));
  EXPECT_TRUE(open);
  click("SHOW ALL");
  EXPECT_THAT(form.settings.hidden_apps, IsEmpty());
  // Lies within the allowed sizes, so it must arrive in the action unchanged.
  form.settings.ui_scale = 1.1f;
  click("SAVE");
  EXPECT_FALSE(open);
  ASSERT_THAT(describe(actions), ElementsAre("ApplySettings"));
  // Refers to settings held by the action, so it must be read before the next click clears the
  // list.
  const Settings& applied = *std::get<UiAction::ApplySettings>(actions[0].value).settings;
  EXPECT_THAT(applied.hidden_apps, IsEmpty());
  EXPECT_FLOAT_EQ(applied.ui_scale, 1.1f);
  EXPECT_EQ(applied.portainer.url, "http://10.0.0.2:9000");

  // Save has set this to false; the same form is then drawn again to show that CANCEL closes the
  // dialog without pushing anything.
  open = true;
  click("CANCEL");
  EXPECT_FALSE(open);
  EXPECT_THAT(actions, IsEmpty());
}

}  // namespace
}  // namespace kvx
