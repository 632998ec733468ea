// tavok_library_loader [--system-only] NAME...: loads each library by name,
// as a program does; with --system-only after restricting the search as the
// patcher does first thing. Exit code 0 when all loaded.
//
// It imports kernel32 and the C runtime only, which Windows and Wine both
// take from the system folder, so any other library it holds it loaded by
// name here. (Wine's own user32 and comctl32 pull uxtheme, version and
// msimg32 in as they start, from the program's folder first; Windows keeps
// user32 among its known DLLs. So under Wine a program that imports them
// cannot show the difference; this one can.)
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/library_search.h"

namespace {

// The arguments after the program's name; names with spaces are not needed.
std::vector<std::wstring> Arguments() {
  std::vector<std::wstring> words;
  std::wstring word;
  bool quoted = false;
  for (const wchar_t* c = GetCommandLineW(); *c != L'\0'; ++c) {
    if (*c == L'"') {
      quoted = !quoted;
    } else if (*c == L' ' && !quoted) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += *c;
    }
  }
  if (!word.empty()) words.push_back(word);
  if (!words.empty()) words.erase(words.begin());
  return words;
}

}  // namespace

int main() {
  std::vector<std::wstring> names = Arguments();
  if (!names.empty() && names.front() == L"--system-only") {
    platform::win32::SearchSystemFolderOnly(platform::win32::ProgramKind::kWindow);
    names.erase(names.begin());
  }
  int status = 0;
  for (const std::wstring& name : names) {
    if (LoadLibraryW(name.c_str()) == nullptr) status = 1;
  }
  return status;
}
