// bdfdiff.exe and bdfpatch.exe as a user runs them on Windows: names in
// Japanese reach them whole, their lines come out as UTF-8 without "\r"
// (as characters on a console), and one file under two names is told apart
// from two files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/win32_support.h"
#include "words/player_lines.h"

namespace {

// What bdfpatch prints for an outcome: the patcher's lines, one a line.
std::string PrintedLines(apply::ApplyStatus status) {
  std::string text;
  for (const std::string& line : words::OutcomeLines({status})) text += line + "\n";
  return text;
}

using namespace win32_testing;

// The tools land in bin/, beside the tests/ folder of this program.
std::string Tool(const std::string& name) { return OwnFolder() + "..\\bin\\" + name + ".exe"; }

class ToolsTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(Exists(Tool("bdfdiff")));
    ASSERT_TRUE(Exists(Tool("bdfpatch")));
    // The new version keeps pieces of the old one, moved about, and adds some.
    new_file.assign(old_file.begin() + 40000, old_file.begin() + 90000);
    const Buffer extra = Pattern(7000, 77);
    new_file.insert(new_file.end(), extra.begin(), extra.end());
    new_file.insert(new_file.end(), old_file.begin(), old_file.begin() + 30000);
    WriteBytes(old_path, old_file);
    WriteBytes(new_path, new_file);
  }

  TempFolder dir;
  TempFolder scratch;
  const std::string old_path = dir / "タヴォク旧.scb";
  const std::string new_path = dir / "タヴォク新.scb";
  const std::string patch_path = dir / "表ソ.bdf";
  const Buffer old_file = Pattern(100000, 5);
  Buffer new_file;
};

TEST_F(ToolsTest, PatchMadeByBdfdiffRebuildsTheNewVersionThroughBdfpatch) {
  const ProgramRun made = RunProgram(Tool("bdfdiff"), {old_path, new_path, patch_path}, scratch);
  EXPECT_EQ(made.exit_code, 0u) << made.err;
  // What it made, its Japanese names as UTF-8 (the output is a file here).
  EXPECT_EQ(made.err.rfind("bdfdiff: made '" + patch_path + "' (", 0), 0u) << made.err;
  EXPECT_NE(made.err.find(" turning '" + old_path + "' (100000 bytes) into '" + new_path + "' (87000 bytes) in "),
            std::string::npos)
      << made.err;
  ASSERT_TRUE(Exists(patch_path));

  // The target named in another letter case is found as Windows finds it.
  const std::string target = dir / "タヴォク旧.SCB";
  const ProgramRun applied = RunProgram(Tool("bdfpatch"), {patch_path, target}, scratch);
  EXPECT_EQ(applied.exit_code, 0u) << applied.err;
  EXPECT_EQ(applied.out, PrintedLines(apply::ApplyStatus::Patched));
  EXPECT_EQ(ReadBytes(old_path), new_file);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"タヴォク旧.scb", "タヴォク新.scb", "表ソ.bdf"}));

  // Applied again, the patch's version record knows the new version.
  const ProgramRun again = RunProgram(Tool("bdfpatch"), {patch_path, old_path}, scratch);
  EXPECT_EQ(again.exit_code, 0u);
  EXPECT_EQ(again.out, PrintedLines(apply::ApplyStatus::AlreadyPatched));
  EXPECT_EQ(ReadBytes(old_path), new_file);
}

TEST_F(ToolsTest, OneFileUnderTwoNamesIsAUsageError) {
  ASSERT_TRUE(CreateHardLinkW(Widen(dir / "リンク.scb").c_str(), Widen(old_path).c_str(), nullptr));
  struct Case {
    const char* what;
    std::string tool;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"bdfpatch, same name", "bdfpatch", {old_path, old_path}},
      {"bdfpatch, hard link", "bdfpatch", {dir / "リンク.scb", old_path}},
      {"bdfdiff, patch is old", "bdfdiff", {old_path, new_path, dir / "リンク.scb"}},
      {"bdfdiff, patch is new in another case", "bdfdiff", {old_path, new_path, dir / "タヴォク新.SCB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = RunProgram(Tool(c.tool), c.args, scratch);
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(c.tool + ": ", 0), 0u) << run.err;
    EXPECT_EQ(ReadBytes(old_path), old_file);
    EXPECT_EQ(ReadBytes(new_path), new_file);
  }
}

}  // namespace

namespace {

// The text on a console screen buffer, row after row. A wide character may
// take two cells, and is then read back twice; it is kept once.
std::wstring ScreenText(HANDLE screen) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(screen, &info)) return {};
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwCursorPosition.Y + 1);
  std::wstring text(cells, L' ');
  DWORD read = 0;
  if (!ReadConsoleOutputCharacterW(screen, text.data(), cells, COORD{0, 0}, &read)) return {};
  text.resize(read);
  std::wstring once;
  for (wchar_t c : text) {
    if (c < 0x80 || once.empty() || once.back() != c) once.push_back(c);
  }
  return once;
}

// On a console the tools' messages are characters, whatever its code page:
// here one that has no Japanese at all, where UTF-8 bytes would show as
// other characters.
TEST_F(ToolsTest, MessagesReachAConsoleAsCharacters) {
  FreeConsole();
  if (!AllocConsole()) GTEST_SKIP() << "no console can be made here";
  struct ConsoleEnd {
    ~ConsoleEnd() { FreeConsole(); }
  } console_end;
  ASSERT_TRUE(SetConsoleOutputCP(437));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const UniqueHandle screen(platform::win32::FromCreateFile(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                                                        OPEN_EXISTING, 0, nullptr)));
  ASSERT_TRUE(screen);
  // Wide enough that the line is not wrapped (a wide character at a row's end
  // could leave a gap).
  SetConsoleScreenBufferSize(screen.get(), COORD{400, 50});

  std::wstring command = L"\"" + Widen(Tool("bdfdiff")) + L"\" \"" + Widen(old_path) + L"\" \"" + Widen(new_path) +
                         L"\" \"" + Widen(patch_path) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = screen.get();
  startup.hStdError = screen.get();
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process));
  const UniqueHandle process_handle(process.hProcess);
  const UniqueHandle thread_handle(process.hThread);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD exit_code = 1;
  GetExitCodeProcess(process.hProcess, &exit_code);
  EXPECT_EQ(exit_code, 0u);

  const std::wstring text = ScreenText(screen.get());
  EXPECT_NE(text.find(L"bdfdiff: made '" + Widen(patch_path) + L"'"), std::wstring::npos) << Narrow(text);
}

}  // namespace
