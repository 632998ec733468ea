// The Win32 services: the install record in a private registry root, the
// program's own file and opening a document. (The running-game probe is in
// game_mutex_test.cpp.)
#include <gtest/gtest.h>

#include <string>

#include "platform/services.h"
#include "win32/win32_support.h"

namespace {

using namespace win32_testing;
using Kind = platform::InstallRecord::Kind;

// The characters of a literal, its explicit NULs included.
template <std::size_t N>
std::wstring Data(const wchar_t (&s)[N]) {
  return std::wstring(s, N - 1);
}

// HKEY_CURRENT_USER of this process redirected to a fresh key, so that the
// tests never touch the real install record.
class RegistryTest : public ::testing::Test {
 public:
  void SetUp() override {
    const std::wstring path = L"Software\\TavokTests\\" + std::to_wstring(GetCurrentProcessId());
    HKEY raw = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &raw, nullptr),
              ERROR_SUCCESS);
    root_.reset(raw);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, root_.get()), ERROR_SUCCESS);
  }
  void TearDown() override {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegDeleteTreeW(root_.get(), nullptr);
    root_.reset();
    RegDeleteKeyW(HKEY_CURRENT_USER, (L"Software\\TavokTests\\" + std::to_wstring(GetCurrentProcessId())).c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\TavokTests");
  }

  // Creates `path` below the private root.
  platform::win32::UniqueKey Key(const std::wstring& path) {
    HKEY raw = nullptr;
    RegCreateKeyExW(root_.get(), path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &raw, nullptr);
    return platform::win32::UniqueKey(raw);
  }
  bool KeyExists(const std::wstring& path) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(root_.get(), path.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS) return false;
    RegCloseKey(raw);
    return true;
  }
  static void SetValue(HKEY key, DWORD type, const void* data, DWORD size) {
    RegSetValueExW(key, L"InstPath", 0, type, static_cast<const BYTE*>(data), size);
  }

 private:
  platform::win32::UniqueKey root_;
};

TEST_F(RegistryTest, EachValueType) {
  struct Case {
    const char* what;
    DWORD type;
    std::wstring data;  // its bytes are the value's data
    Kind kind;
    std::string text;
  };
  const std::string error;  // an error holds no text, only its problem
  const Case cases[] = {
      {"string", REG_SZ, Data(L"C:\\Games\\タヴォク\0"), Kind::Value, "C:\\Games\\タヴォク"},
      {"string with delimiter", REG_SZ, Data(L"D:\\表\\\0"), Kind::Value, "D:\\表\\"},
      {"expandable string, not expanded", REG_EXPAND_SZ, Data(L"%ProgramFiles%\\Tavok\0"), Kind::Value,
       "%ProgramFiles%\\Tavok"},
      {"text ends at its first NUL", REG_SZ, Data(L"C:\\A\0C:\\B\0"), Kind::Value, "C:\\A"},
      {"string without terminator", REG_SZ, Data(L"C:\\Tavok"), Kind::Value, "C:\\Tavok"},
      {"empty string", REG_SZ, Data(L"\0"), Kind::NoValue, ""},
      {"string without data", REG_SZ, std::wstring(), Kind::NoValue, ""},
      {"number", REG_DWORD, Data(L"\x0001\x0000"), Kind::Error, error},
      {"bytes", REG_BINARY, Data(L"C:"), Kind::Error, error},
      {"string list", REG_MULTI_SZ, Data(L"C:\\A\0\0"), Kind::Error, error},
      {"bytes without data", REG_BINARY, std::wstring(), Kind::NoValue, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto section = Key(L"Software\\Brax\\Tavok8362");
    ASSERT_TRUE(section);
    SetValue(section.get(), c.type, c.data.data(), static_cast<DWORD>(c.data.size() * sizeof(wchar_t)));
    const platform::InstallRecord record = platform::SystemServices().ReadInstallRecord();
    EXPECT_EQ(record.kind, c.kind);
    EXPECT_EQ(record.text, c.text);
    EXPECT_EQ(record.problem, c.kind == Kind::Error ? platform::InstallRecord::Problem::WrongType
                                                    : platform::InstallRecord::Problem::None);
  }
}

TEST_F(RegistryTest, MissingPartsReadAsNotInstalled) {
  // No key at all: the key is made, empty, and nothing is read.
  EXPECT_EQ(platform::SystemServices().ReadInstallRecord().kind, Kind::NoValue);
  EXPECT_TRUE(KeyExists(L"Software\\Brax"));
  EXPECT_FALSE(KeyExists(L"Software\\Brax\\Tavok8362"));
  // The section without the value.
  const auto section = Key(L"Software\\Brax\\Tavok8362");
  EXPECT_EQ(platform::SystemServices().ReadInstallRecord().kind, Kind::NoValue);
  // The value in the wrong place (below the key, not its section).
  SetValue(Key(L"Software\\Brax").get(), REG_SZ, L"C:\\X", 8);
  EXPECT_EQ(platform::SystemServices().ReadInstallRecord().kind, Kind::NoValue);
}

// When "Software\Brax" can be neither opened nor created with full access,
// the section is looked for right below the user's root.
TEST_F(RegistryTest, SectionBelowTheRootWhenTheKeyIsOutOfReach) {
  const std::wstring root_value = L"C:\\Root";
  SetValue(Key(L"Tavok8362").get(), REG_SZ, root_value.c_str(), static_cast<DWORD>(root_value.size() * 2 + 2));
  SetValue(Key(L"Software\\Brax\\Tavok8362").get(), REG_SZ, L"C:\\Brax", 16);
  {
    // Read access only, for everyone.
    const auto brax = Key(L"Software\\Brax");
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    alignas(ACL) BYTE acl_buffer[256];
    auto* acl = reinterpret_cast<ACL*>(acl_buffer);
    InitializeAcl(acl, sizeof acl_buffer, ACL_REVISION);
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ, everyone);
    SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);
    RegSetKeySecurity(brax.get(), DACL_SECURITY_INFORMATION, &sd);
    FreeSid(everyone);
  }
  HKEY probe = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Brax", 0, KEY_ALL_ACCESS, &probe) == ERROR_SUCCESS) {
    RegCloseKey(probe);
    GTEST_SKIP() << "this system does not enforce the key's access list";
  }
  const platform::InstallRecord record = platform::SystemServices().ReadInstallRecord();
  EXPECT_EQ(record.kind, Kind::Value);
  EXPECT_EQ(record.text, "C:\\Root");
}

TEST(OwnProgramPath, IsThisProgram) {
  const std::string path = platform::SystemServices().OwnProgramPath();
  EXPECT_EQ(path, OwnFolder() + "win32_services_test.exe");
  EXPECT_TRUE(Exists(path));
}

TEST(OpenDocument, FailsWithoutAProgramForTheDocument) {
  TempFolder dir;
  WriteBytes(dir / "notes.tavok-no-program", {'x'});
  EXPECT_FALSE(platform::SystemServices().OpenDocument(dir / "notes.tavok-no-program"));
  EXPECT_FALSE(platform::SystemServices().OpenDocument(dir / "none.txt"));
  EXPECT_FALSE(platform::SystemServices().OpenDocument(""));
  // A program opens as itself: the helper without arguments ends at once.
  EXPECT_TRUE(platform::SystemServices().OpenDocument(OwnFolder() + "tavok_mutex_holder.exe"));
}

}  // namespace
