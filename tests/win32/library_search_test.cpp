// A program started from a folder where someone planted DLLs named like
// system libraries, as a Downloads folder may hold: with the patcher's
// restriction none of them is loaded; without it, all are (which shows that
// the planting works here). Which libraries the programs import is checked
// from outside by check_imports.sh; planted_libraries_test.cpp runs the
// programs themselves among planted DLLs.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "win32/win32_support.h"

namespace {

using namespace win32_testing;

// Libraries that windows, themes, the shell or COM load by name, none of
// them among the DLLs that Windows always takes from System32.
const std::vector<std::string> kPlanted = {"uxtheme.dll", "version.dll", "msimg32.dll"};
// A name of this test's own: Wine's per-program settings go by it.
constexpr wchar_t kLoader[] = L"tavok-planted-loader.exe";
const std::wstring kWineSettings = std::wstring(L"Software\\Wine\\AppDefaults\\") + kLoader;

class PlantedLibraries : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    const std::string built = OwnFolder();
    for (const std::string& name : kPlanted) {
      ASSERT_TRUE(CopyFileW(Widen(built + "tavok_planted_library.dll").c_str(), Widen(dir / name).c_str(), FALSE));
    }
    ASSERT_TRUE(CopyFileW(Widen(built + "tavok_library_loader.exe").c_str(),
                          (Widen(dir.FolderText()) + kLoader).c_str(), FALSE));
    // Wine takes its own copy of a system library unless told to prefer one
    // it finds, as Windows does; the setting is for this program only.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (kWineSettings + L"\\DllOverrides").c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const std::string& name : kPlanted) {
      const std::wstring module = Widen(name.substr(0, name.find('.')));
      const wchar_t order[] = L"native,builtin";
      RegSetValueExW(key, module.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(order), sizeof order);
    }
    RegCloseKey(key);
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kWineSettings.c_str()); }

  // Runs the loader from the planted folder, asking for every planted name.
  void Load(std::vector<std::string> options) {
    for (const std::string& name : kPlanted) options.push_back(name);
    EXPECT_EQ(RunProgram(dir.FolderText() + Narrow(kLoader), options, scratch).exit_code, 0u);
  }
  std::vector<std::string> Loaded() const {
    std::vector<std::string> loaded;
    for (const std::string& name : kPlanted) {
      if (Exists(dir / (name + ".loaded"))) loaded.push_back(name);
    }
    return loaded;
  }

  TempFolder dir;
  TempFolder scratch;
};

TEST_F(PlantedLibraries, AProgramWithoutTheRestrictionLoadsThem) {
  Load({});
  EXPECT_EQ(Loaded(), kPlanted);
}

TEST_F(PlantedLibraries, TheRestrictionKeepsThemOut) {
  Load({"--system-only"});
  EXPECT_EQ(Loaded(), std::vector<std::string>{});
}

}  // namespace
