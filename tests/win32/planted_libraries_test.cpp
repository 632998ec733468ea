// The four programs started from a folder where someone planted a DLL under
// the name of every library they load, as a Downloads folder may hold, with
// their current folder planted too, and Wine told to prefer such copies to
// its own as Windows would: a whole update with tavok-patcher.exe, one make
// with bdfdiff.exe, one apply with bdfpatch.exe and one publisher's update
// with bdfupdate.exe, and none of the planted DLLs runs.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "win32/small_update.h"
#include "win32/win32_support.h"
#include "words/player_lines.h"

namespace {

using namespace win32_testing;

// Every library that the programs load under Wine in the runs below (read
// from a WINEDEBUG=+loaddll run), but those in kBeforeAnyCode; and dwmapi,
// which themes loaded before the programs' start-up was what it is.
const std::vector<std::string> kPlanted = {
    "advapi32.dll", "combase.dll", "comctl32.dll", "dwmapi.dll",  "explorerframe.dll", "gdi32.dll",   "imm32.dll",
    "msimg32.dll",  "ole32.dll",   "rpcrt4.dll",   "sechost.dll", "shcore.dll",        "shell32.dll", "shlwapi.dll",
    "ucrtbase.dll", "user32.dll",  "uxtheme.dll",  "version.dll", "win32u.dll",        "zlib1.dll",
};
// What the system loads before a program's first instruction, whatever
// its folder holds, and Windows always from System32: the loader itself,
// kernel32 and the C runtime, which the programs import.
const std::set<std::string> kBeforeAnyCode = {"ntdll.dll", "kernel32.dll", "kernelbase.dll", "msvcrt.dll"};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string NamePart(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }

// The folder that GetSystemDirectoryW or GetWindowsDirectoryW names, with
// its delimiter.
std::string SystemFolder(UINT(WINAPI* folder_of)(LPWSTR, UINT)) {
  wchar_t folder[MAX_PATH];
  const UINT n = folder_of(folder, MAX_PATH);
  return Narrow(std::wstring(folder, n < MAX_PATH ? n : 0)) + "\\";
}

// A library in a running process.
struct Module {
  std::string name;  // lower case
  std::string path;
};

// The modules a process holds now.
std::vector<Module> ModulesOf(DWORD process) {
  std::vector<Module> modules;
  const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process));
  if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return modules;
  MODULEENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Module32FirstW(snapshot.get(), &entry); more; more = Module32NextW(snapshot.get(), &entry)) {
    modules.push_back({Lower(Narrow(entry.szModule)), Narrow(entry.szExePath)});
  }
  return modules;
}

std::string ClassOf(HWND window) {
  wchar_t name[64];
  const int n = GetClassNameW(window, name, 64);
  return Narrow(std::wstring(name, static_cast<std::size_t>(n > 0 ? n : 0)));
}

// A visible top-level window of class `class_name` that `process` made.
HWND WindowOf(DWORD process, const std::string& class_name) {
  struct Search {
    DWORD process;
    const std::string& class_name;
    HWND found;
  } search{process, class_name, nullptr};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s.process || !IsWindowVisible(window) || ClassOf(window) != s.class_name) return TRUE;
        s.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND Child(HWND parent, int index) {
  HWND child = GetWindow(parent, GW_CHILD);
  for (int i = 0; child != nullptr && i < index; ++i) child = GetWindow(child, GW_HWNDNEXT);
  return child;
}

// The log's lines, read from another process.
std::vector<std::string> Lines(HWND list) {
  std::vector<std::string> lines;
  const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    std::wstring text(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
    const auto n = SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    lines.push_back(Narrow(text));
  }
  return lines;
}

// Waits until `done` holds, however slowly the machine goes, or the process
// ends first; two minutes only when it never does.
template <class Condition>
bool WaitUntil(HANDLE process, Condition done) {
  for (int tries = 0; tries < 12000; ++tries) {
    if (done()) return true;
    if (WaitForSingleObject(process, 10) == WAIT_OBJECT_0) return done();
  }
  return false;
}

class ProgramsAmongPlantedLibraries : public SmallUpdateTest {
 public:
  void SetUp() override {
    // A program that a planted DLL breaks must end, not wait for an answer
    // to Wine's crash dialog. (The prefix is the tests' own.)
    HKEY debugger = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineDbg", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &debugger, nullptr),
              ERROR_SUCCESS);
    const DWORD no = 0;
    RegSetValueExW(debugger, L"ShowCrashDialog", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&no), sizeof no);
    RegCloseKey(debugger);
    ASSERT_FALSE(dir.path().empty());
    ASSERT_FALSE(current.path().empty());
    for (const TempFolder* folder : {&dir, &current}) {
      for (const std::string& name : kPlanted) {
        ASSERT_TRUE(
            CopyFileW(Widen(OwnFolder() + "tavok_planted_library.dll").c_str(), Widen(*folder / name).c_str(), FALSE));
      }
    }
  }

  void TearDown() override {
    for (const std::wstring& key : settings_) RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  }

  // A program of the build, copied beside the planted DLLs under a name of
  // this test's own, and Wine told to prefer a DLL it finds on the search
  // path to its own for every planted name in it, as Windows does. (Wine
  // takes that setting from its registry, per program name; a
  // WINEDLLOVERRIDES given to a process it starts is not read.)
  std::string Beside(const std::string& built) {
    const std::string name = "planted-" + NamePart(built);
    EXPECT_TRUE(CopyFileW(Widen(built).c_str(), Widen(dir / name).c_str(), FALSE));
    settings_.push_back(L"Software\\Wine\\AppDefaults\\" + Widen(name));
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (settings_.back() + L"\\DllOverrides").c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const std::string& planted : kPlanted) {
      const wchar_t order[] = L"native,builtin";
      RegSetValueExW(key, Widen(planted.substr(0, planted.find('.'))).c_str(), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(order), sizeof order);
    }
    RegCloseKey(key);
    return dir / name;
  }
  static std::string Program(const std::string& name) { return OwnFolder() + "..\\bin\\" + name; }

  // The planted DLLs that ran, by their marker.
  std::vector<std::string> Ran() const {
    std::vector<std::string> ran;
    for (const TempFolder* folder : {&dir, &current}) {
      for (const std::string& name : kPlanted) {
        if (Exists(*folder / (name + ".loaded"))) ran.push_back(*folder / name);
      }
    }
    return ran;
  }

  TempFolder current;  // the programs' current folder
  TempFolder game;
  TempFolder scratch;

 private:
  std::vector<std::wstring> settings_;  // Wine's, per program
};

// Without the programs' start-up, every planted DLL beside a program runs:
// the planting and Wine's preference work here.
TEST_F(ProgramsAmongPlantedLibraries, AProgramThatLoadsThemPlainlyRunsThem) {
  const std::string loader = Beside(OwnFolder() + "tavok_library_loader.exe");
  EXPECT_EQ(RunProgram(loader, kPlanted, scratch, current.FolderText()).exit_code, 0u);
  std::vector<std::string> want;
  for (const std::string& name : kPlanted) want.push_back(dir / name);
  EXPECT_EQ(Ran(), want);
}

TEST_F(ProgramsAmongPlantedLibraries, BdfdiffAndBdfpatchRunNoneOfThem) {
  const std::string bdfdiff = Beside(Program("bdfdiff.exe"));
  const std::string bdfpatch = Beside(Program("bdfpatch.exe"));
  WriteBytes(game / "old.scb", old_file);
  WriteBytes(game / "new.scb", new_file);
  const ProgramRun made =
      RunProgram(bdfdiff, {game / "old.scb", game / "new.scb", game / "new.bdf"}, scratch, current.FolderText());
  EXPECT_EQ(made.exit_code, 0u) << made.err;
  const ProgramRun applied = RunProgram(bdfpatch, {game / "new.bdf", game / "old.scb"}, scratch, current.FolderText());
  EXPECT_EQ(applied.exit_code, 0u) << applied.err;
  EXPECT_EQ(ReadBytes(game / "old.scb"), new_file);
  EXPECT_EQ(Ran(), std::vector<std::string>{});
}

// The publisher's whole update: three patches made and each proved by
// applying it to a copy, on the encoder's threads and the patcher's reader.
TEST_F(ProgramsAmongPlantedLibraries, BdfupdateRunsNoneOfThem) {
  const std::string bdfupdate = Beside(Program("bdfupdate.exe"));
  for (const char* version : {"released", "new"}) {
    ASSERT_TRUE(CreateDirectoryW(Widen(game / version).c_str(), nullptr));
    const Buffer& bytes = std::string(version) == "new" ? new_file : old_file;
    for (const char* name : {"tavok.vpk", "tavok.scb", "tavok.exe", "TavokDic.txt"}) {
      WriteBytes(game / (std::string(version) + "\\" + name), bytes);
    }
  }
  WriteBytes(game / "notes.txt", {'n', '\n'});
  const ProgramRun made = RunProgram(bdfupdate, {game / "released", game / "new", game / "notes.txt", game / "update"},
                                     scratch, current.FolderText());
  EXPECT_EQ(made.exit_code, 0u) << made.err;
  EXPECT_EQ(ReadBytes(game / "update\\tavokdic.new"), new_file);
  EXPECT_EQ(Ran(), std::vector<std::string>{});
}

// The install record names `game` for the patcher while the test runs.
class InstallRecord {
 public:
  explicit InstallRecord(const std::string& folder) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSection, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      return;
    }
    const std::wstring value = Widen(folder);
    written_ = RegSetValueExW(key, L"InstPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
  }
  ~InstallRecord() { RegDeleteTreeW(HKEY_CURRENT_USER, kSection); }
  InstallRecord(const InstallRecord&) = delete;
  InstallRecord& operator=(const InstallRecord&) = delete;

  bool written() const { return written_; }

 private:
  static constexpr wchar_t kSection[] = L"Software\\Brax\\Tavok8362";
  bool written_ = false;
};

// 修正開始, Yes, (OK when no program opens the release notes), 終了, as a
// player does; every game file gets its new version.
TEST_F(ProgramsAmongPlantedLibraries, AWholeUpdateRunsNoneOfThem) {
  const std::string patcher = Beside(Program("tavok-patcher.exe"));
  for (const char* name : {"vpk", "scb", "exe"}) {
    WriteUpdate(dir / (std::string("tavok_") + name + ".bdf"), game / (std::string("tavok.") + name));
  }
  WriteBytes(game / "TavokDic.txt", Pattern(300, 3));
  const Buffer glossary = Pattern(420, 4);
  WriteBytes(dir / "tavokdic.new", glossary);
  WriteBytes(dir / "update.txt", Buffer{'n', 'e', 'w'});
  const InstallRecord record(game.FolderText());
  ASSERT_TRUE(record.written());

  std::wstring command = L"\"" + Widen(patcher) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             Widen(current.FolderText()).c_str(), &startup, &info));
  const UniqueHandle process(info.hProcess);
  CloseHandle(info.hThread);
  // The patcher ends with the test, however that ends; a viewer of the
  // release notes that it opened ends with the wineserver.
  struct EndsWithTheTest {
    HANDLE process;
    ~EndsWithTheTest() {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, INFINITE);
    }
  } ends{process.get()};

  HWND form = nullptr;
  ASSERT_TRUE(WaitUntil(process.get(), [&] { return (form = WindowOf(info.dwProcessId, "TavokPatcherForm")); }));
  const HWND log = Child(form, 0), update = Child(form, 1), exit = Child(form, 2);
  ASSERT_TRUE(WaitUntil(process.get(), [&] { return IsWindowEnabled(update) != FALSE; }))
      << ::testing::PrintToString(Lines(log));
  PostMessageW(update, BM_CLICK, 0, 0);
  HWND box = nullptr;
  ASSERT_TRUE(WaitUntil(process.get(), [&] { return (box = WindowOf(info.dwProcessId, "#32770")); }));
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
  ASSERT_TRUE(WaitUntil(process.get(), [&] { return !IsWindow(box); }));
  // The run's last line, with 終了 enabled again; a box that says no
  // program opens the release notes comes before it is.
  const std::string last = words::UpdateFinishedLines().back();
  ASSERT_TRUE(WaitUntil(process.get(), [&] {
    if (const HWND ok = WindowOf(info.dwProcessId, "#32770")) {
      PostMessageW(ok, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }
    const std::vector<std::string> lines = Lines(log);
    return IsWindowEnabled(exit) && std::find(lines.begin(), lines.end(), last) != lines.end();
  })) << ::testing::PrintToString(Lines(log));

  // Everything it loaded comes from the system's folder, but the common
  // controls that its manifest asks for, from the side-by-side store; and
  // every name of them was planted.
  const std::string system_folder = Lower(SystemFolder(GetSystemDirectoryW));
  const std::string side_by_side = Lower(SystemFolder(GetWindowsDirectoryW)) + "winsxs\\";
  for (const Module& module : ModulesOf(info.dwProcessId)) {
    std::cout << "loaded: " << module.path << "\n";
    if (module.name == NamePart(patcher)) continue;
    const std::string path = Lower(module.path);
    if (module.name == "comctl32.dll" && path.rfind(side_by_side, 0) == 0) continue;
    EXPECT_EQ(path, system_folder + module.name);
    EXPECT_TRUE(kBeforeAnyCode.count(module.name) ||
                std::find(kPlanted.begin(), kPlanted.end(), module.name) != kPlanted.end())
        << module.name << " is loaded but not planted";
  }

  PostMessageW(exit, BM_CLICK, 0, 0);
  EXPECT_TRUE(WaitUntil(process.get(), [&] { return WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0; }));
  for (const char* name : {"tavok.vpk", "tavok.scb", "tavok.exe"}) EXPECT_EQ(ReadBytes(game / name), new_file) << name;
  EXPECT_EQ(ReadBytes(game / "TavokDic.txt"), glossary);
  EXPECT_EQ(Ran(), std::vector<std::string>{});
}

}  // namespace
