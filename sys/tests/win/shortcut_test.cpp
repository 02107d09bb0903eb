// Shortcuts on Windows: the .lnk file is read back through the shell's own
// link object, as Explorer reads it.
#include "sys/src/shortcut.hpp"

#include <shobjidl.h>

#include <gtest/gtest.h>

#include "sys/src/win/com.hpp"
#include "sys/tests/win/command_line_split.hpp"
#include "testing/temp_dir.hpp"

namespace kvx::sys {
namespace {

namespace fs = std::filesystem;

// A field whose getter fails stays empty, and the index of -1 tells an icon that was never read
// from index 0.
struct ReadBack {
  std::wstring path, arguments, working_dir, description, icon;
  int icon_index = -1;
};

ReadBack read_link(const fs::path& link) {
  // Declared before the interface references, so it is destroyed after them: they must be released
  // while COM is still up on this thread.
  win::ComScope com;
  ReadBack out;
  win::ComRef<IShellLinkW> shell_link;
  EXPECT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IShellLinkW, shell_link.put_void()));
  win::ComRef<IPersistFile> file;
  // The same link object seen through its file interface: what Load reads here, the getters of
  // shell_link return below.
  EXPECT_HRESULT_SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, file.put_void()));
  EXPECT_HRESULT_SUCCEEDED(file->Load(link.wstring().c_str(), STGM_READ));
  // One buffer serves all getters, as INFOTIPSIZE is larger than MAX_PATH.
  std::wstring buf(INFOTIPSIZE, L'\0');
  // Copies up to the first NUL only, since the rest of the buffer may still hold an earlier,
  // longer text.
  auto text = [&] { return std::wstring(buf.c_str()); };
  // SLGP_RAWPATH gives the path as the link stores it, with any environment variables unexpanded.
  if (SUCCEEDED(shell_link->GetPath(buf.data(), MAX_PATH, nullptr, SLGP_RAWPATH)))
    out.path = text();
  if (SUCCEEDED(shell_link->GetArguments(buf.data(), INFOTIPSIZE))) out.arguments = text();
  if (SUCCEEDED(shell_link->GetWorkingDirectory(buf.data(), MAX_PATH))) out.working_dir = text();
  if (SUCCEEDED(shell_link->GetDescription(buf.data(), INFOTIPSIZE))) out.description = text();
  if (SUCCEEDED(shell_link->GetIconLocation(buf.data(), MAX_PATH, &out.icon_index)))
    out.icon = text();
  return out;
}

TEST(WindowsShortcuts, LinkStartsTheProgramWithEachArgumentWhole) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / fs::u8path("K\xc3\xbc Launcher");
  const fs::path program = folder / "kvx-launcher.exe";
  // The target only has to exist; nothing here starts it.
  testing::write_file(program, "MZ");
  Shortcut s;
  s.target = program;
  s.working_dir = folder;
  s.name = "KVX Launcher";
  s.comment = "Apps \xe2\x80\x93 installieren";
  // One argument for each quoting case: plain, with a blank, with quotes inside, and with a
  // backslash at the end, which could escape a closing quote.
  s.arguments = {"--tray", "two words", "say \"hi\"", "C:\\trailing\\"};
  // What only the Linux desktop reads changes nothing here.
  s.icon_location = "kvx-launcher";
  s.categories = {"System"};
  const fs::path link = dir.path() / fs::u8path("KVX Launcher \xc3\xa4.lnk");
  ASSERT_TRUE(write_shortcut(link, s));

  ReadBack back = read_link(link);
  EXPECT_EQ(back.path, program.wstring());
  EXPECT_EQ(
      win::split_command_line(L"x.exe " + back.arguments),
      (std::vector<std::string>{"x.exe", "--tray", "two words", "say \"hi\"", "C:\\trailing\\"}));
  EXPECT_EQ(back.working_dir, folder.wstring());
  EXPECT_EQ(back.description, win::wide(s.comment));
  EXPECT_EQ(back.icon, L"");  // a theme name is no file: the program's own icon

  // Written again, the file is replaced; a file as icon is taken.
  s.arguments = {};
  s.comment = s.name;  // repeats the name: left out
  s.icon_location = win::utf8(program.wstring());
  ASSERT_TRUE(write_shortcut(link, s));
  back = read_link(link);
  // Empty now, so nothing of the first link's arguments is carried over.
  EXPECT_EQ(back.arguments, L"");
  EXPECT_EQ(back.description, L"");
  EXPECT_EQ(back.icon, program.wstring());
  EXPECT_EQ(back.icon_index, 0);
}

TEST(WindowsShortcuts, FolderLinkOpensTheFolderAndAMissingPlaceIsTheSystemsError) {
  testing::TempDir dir;
  Shortcut s;
  s.target = dir.path();
  s.target_is_folder = true;
  s.name = "KVX Launcher";
  s.icon_location = "folder";
  ASSERT_TRUE(write_shortcut(dir / "Folder.lnk", s));
  EXPECT_EQ(read_link(dir / "Folder.lnk").path, dir.path().wstring());

  // The folder "missing" does not exist: the write fails with the system's error and, as checked
  // below, does not create it.
  auto failed = write_shortcut(dir / "missing" / "x.lnk", s);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("(os error"), std::string::npos)
      << failed.error().message();
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(WindowsShortcuts, ComOnTheCallingThreadIsLeftAsFound) {
  // A thread already in the multithreaded apartment stays there, and one
  // without COM has none afterwards.
  testing::TempDir dir;
  Shortcut s;
  s.target = dir.path();
  s.target_is_folder = true;
  // The test itself enters the multithreaded apartment, so write_shortcut meets a thread whose COM
  // is already set up in another mode than a single-threaded one.
  ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  ASSERT_TRUE(write_shortcut(dir / "a.lnk", s));
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  ASSERT_HRESULT_SUCCEEDED(CoGetApartmentType(&type, &qualifier));
  // One CoUninitialize too many inside write_shortcut would already have made the call above fail.
  EXPECT_EQ(type, APTTYPE_MTA);
  // Balances the test's own CoInitializeEx, so the second write starts on a thread without COM.
  CoUninitialize();
  ASSERT_TRUE(write_shortcut(dir / "b.lnk", s));
  // An initialization left open by write_shortcut would make this call succeed. So would another
  // thread of the process in the multithreaded apartment, as this one would then count as an
  // implicit member.
  EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);
}

}  // namespace
}  // namespace kvx::sys
