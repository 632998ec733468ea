// tavok-patcher.exe as Windows reads it before running it: the manifest
// (execution level, visual styles, DPI awareness, long paths, supported
// systems) and the version record that Explorer and the elevation prompt
// show.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "win32/win32_support.h"

namespace {

using namespace win32_testing;

std::string Patcher() { return OwnFolder() + "..\\bin\\tavok-patcher.exe"; }

// Lets a unique_ptr own an HMODULE, so each early return in Manifest unloads the module too.
struct ModuleFreer {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};

// The manifest's text, or nothing when there is no manifest resource.
std::string Manifest() {
  // Mapped as data, the program is only read: none of its code runs and its imports are not
  // loaded.
  const std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFreer> exe(
      LoadLibraryExW(Widen(Patcher()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!exe) return {};
  const HRSRC found = FindResourceW(exe.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  if (found == nullptr) return {};
  const HGLOBAL loaded = LoadResource(exe.get(), found);
  // The pointer leads into the mapped module and is valid only while `exe` holds it, so the text
  // is copied out before the return. The length comes from SizeofResource because resource data
  // need not end in a NUL.
  const auto* bytes = static_cast<const char*>(LockResource(loaded));
  return bytes ? std::string(bytes, SizeofResource(exe.get(), found)) : std::string();
}

TEST(Resources, ManifestAsksForWhatTheWindowNeeds) {
  const std::string manifest = Manifest();
  ASSERT_FALSE(manifest.empty()) << "no manifest in " << Patcher();
  // Each part is sought as plain text, so a manifest that says the same with other spacing, quotes
  // or attribute order fails here.
  for (const char* part : {
           R"(level="asInvoker")", R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")", "PerMonitorV2",
           ">true/pm<",
           R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)",
           "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
       }) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
}

TEST(Resources, VersionRecordNamesTheProgram) {
  const std::wstring path = Widen(Patcher());
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
  // Looks up one string of the record; a missing one reads as empty and so fails its comparison.
  // VerQueryValueW points `text` into `info`, which must outlive the call.
  auto value = [&](const wchar_t* name) {
    wchar_t* text = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\041104B0\\") + name;
    if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &length) || text == nullptr) {
      return std::string();
    }
    // The length counts the closing NUL: "Brax" is reported as 5 and 4 characters are kept. The
    // check for 0 keeps the unsigned subtraction from wrapping.
    return Narrow(std::wstring(text, length > 0 ? length - 1 : 0));
  };
  EXPECT_EQ(value(L"ProductName"), "『タヴォク』修正プログラム");
  EXPECT_EQ(value(L"FileDescription"), "『タヴォク』修正プログラム");
  EXPECT_EQ(value(L"OriginalFilename"), "tavok-patcher.exe");
  EXPECT_EQ(value(L"CompanyName"), "Brax");
  EXPECT_EQ(value(L"ProductVersion"), "1.0.0.0");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The high word is the major number and the low word the minor, so 0x00010000 is 1.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

}  // namespace
