/*
 * Feeds whole user.reg texts to ReadRegistryValue and compares the kind of answer, and then its
 * text or problem, with a table. UserReg sets a section among foreign keys, OurKey writes the
 * heading of the key asked for, and Check makes the comparisons for one row. The tables go from
 * well-formed values through escapes and absent data to foreign types and damaged lines. All the
 * input is built in memory, so the cases share no state and need no order.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/wine/wine_registry.h"

namespace {

using platform::wine::ReadRegistryValue;
using Kind = platform::InstallRecord::Kind;

// Single backslashes here, while the file text doubles them: a section name has to be unescaped
// before it can match this key.
constexpr const char* kKey = "Software\\Brax\\Tavok8362";
constexpr const char* kValue = "InstPath";

// A user.reg as Wine 8 writes it, with `section` (our key's lines, or
// anything else) between keys of other programs.
std::string UserReg(const std::string& section) {
  // A raw string, so backslashes reach the text as typed: two in the file stand for one in a name.
  // The parent key just before the inserted section has an InstPath of its own, so a reader that
  // matches loosely or misses a heading answers "C:\wrong key\". The newline that opens the
  // closing part ends the last line of any section given without one.
  return R"(WINE REGISTRY Version 2
;; All keys relative to \\User\\S-1-5-21-1104374837-3398484153-1936425716-1000

#arch=win64

[Control Panel\\Desktop] 1712345678
#time=1da8c3e0b5a2f10
"DragFullWindows"="0"
"Pattern"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,\
  74,00,25,00,00,00
"UserPreferencemask"=hex:10,00,02,80

[Environment] 1712345678
#time=1da8c3e0b5a2f10
"TEMP"=str(2):"%USERPROFILE%\\AppData\\Local\\Temp"

[Software\\Brax] 1712345700
#time=1da8c3e0b5a3000
"InstPath"="C:\\wrong key\\"

)" + section +
         R"(

[Software\\Wine\\Drivers] 1712345678
#time=1da8c3e0b5a2f10
"Graphics"="x11"
)";
}

// Four backslashes in this ordinary literal give the file's two. Nothing is added after the lines,
// so a case can end in the middle of one, and two calls joined together make a key that appears in
// two sections.
std::string OurKey(const std::string& lines) {
  return "[Software\\\\Brax\\\\Tavok8362] 1712345800\n#time=1da8c3e0b5a4000\n" + lines;
}

// For Kind::NoValue the last field is not compared, so those rows leave it empty.
struct Case {
  const char* what;
  std::string text;  // the whole file
  Kind kind;
  std::string value;  // the value, or for an error what is wrong (ProblemName)
};

// The problems by name, so that a table says which one a case must give.
std::string ProblemName(platform::InstallRecord::Problem problem) {
  using Problem = platform::InstallRecord::Problem;
  switch (problem) {
    case Problem::WrongType: return "wrong type";
    case Problem::Malformed: return "malformed";
    case Problem::NotRegistryFile: return "no registry file";
    // No row expects this name, so a problem outside the three above fails the comparison with
    // readable text.
    default: return "other";
  }
}

// The expected kind picks the second comparison. The checks are EXPECT, so one failed row does not
// keep the rest of the table from running.
void Check(const Case& c) {
  const platform::InstallRecord answer = ReadRegistryValue(c.text, kKey, kValue);
  EXPECT_EQ(answer.kind, c.kind) << c.what << ": " << answer.text;
  if (c.kind == Kind::Value) {
    EXPECT_EQ(answer.text, c.value) << c.what;
  } else if (c.kind == Kind::Error) {
    EXPECT_EQ(ProblemName(answer.problem), c.value) << c.what;
  }
}

TEST(WineRegistry, StringValuesAsWineWritesThem) {
  // The answer is UTF-8, whichever way the file spells it: the escape \x30bf and the little-endian
  // byte pair bf,30 both have to come out as タ.
  const std::string japanese_path = "C:\\Games\\タヴォク\\";
  // Hex data is read as two-byte units. 44,00,3a,00,5c,00,00,00,41,00,42 gives D, : and \, then
  // stops at the zero unit; 41,00,42,00,43 gives AB, and the single 43 left over is dropped. A
  // repeated value name counts as the same one in any case, so the later line wins.
  const Case cases[] = {
      {"REG_SZ with \\x escapes", UserReg(OurKey(R"("InstPath"="C:\\Games\\\x30bf\x30f4\x30a9\x30af\\")")), Kind::Value,
       japanese_path},
      {"REG_EXPAND_SZ is taken unchanged", UserReg(OurKey(R"("InstPath"=str(2):"%ProgramFiles%\\Tavok")")), Kind::Value,
       "%ProgramFiles%\\Tavok"},
      {"str: is REG_SZ", UserReg(OurKey(R"("InstPath"=str:"D:\\Tavok")")), Kind::Value, "D:\\Tavok"},
      {"hex(2) over continuation lines",
       UserReg(OurKey("\"InstPath\"=hex(2):43,00,3a,00,5c,00,47,00,61,00,6d,00,65,00,73,00,5c,00,bf,30,f4,\\\n"
                      "  30,a9,30,af,30,5c,00,00,00\n")),
       Kind::Value, japanese_path},
      {"hex(1) up to its first NUL, odd last byte dropped",
       UserReg(OurKey("\"InstPath\"=hex(1):44,00,3a,00,5c,00,\\\n  00,00,41,00,42\n")), Kind::Value, "D:\\"},
      {"hex(2) without a NUL, odd byte dropped", UserReg(OurKey("\"InstPath\"=hex(2):41,00,42,00,43\n")), Kind::Value,
       "AB"},
      {"raw UTF-8 in the file", UserReg(OurKey(R"("InstPath"="C:\\ゲーム\\タヴォク")")), Kind::Value,
       "C:\\ゲーム\\タヴォク"},
      {"names in any case", UserReg(R"([software\\BRAX\\tavok8362] 1712345800
"INSTPATH"="E:\\Tavok")"),
       Kind::Value, "E:\\Tavok"},
      {"blanks around =", UserReg(OurKey("\t\"InstPath\" =  \"F:\\\\T\"\r\n")), Kind::Value, "F:\\T"},
      {"the last of two values counts", UserReg(OurKey("\"InstPath\"=\"C:\\\\One\"\n\"instpath\"=\"C:\\\\Two\"\n")),
       Kind::Value, "C:\\Two"},
      {"a second section of the key", UserReg(OurKey("\"Other\"=\"1\"\n") + "\n" + OurKey("\"InstPath\"=\"G:\\\\\"\n")),
       Kind::Value, "G:\\"},
  };
  for (const auto& c : cases) Check(c);
}

TEST(WineRegistry, Escapes) {
  // Spelled in hex because \e is no standard C++ escape, though the registry text uses it.
  const std::string e = "\x1b";
  // "a\x03" and "4" are joined at run time because C++ would read \x034 as one escape. The
  // registry's own limit is four hex digits: \x30bf0 is タ and then 0. In the last row \x32 is 2
  // and \x0050 is P; the leading zeros use up the four digits, so the a of "ath" stays text.
  const Case cases[] = {
      {"octal takes at most three digits", UserReg(OurKey(R"("InstPath"="a\0034")")), Kind::Value,
       std::string("a\x03") + "4"},
      {"one and two octal digits", UserReg(OurKey(R"("InstPath"="\1\12x")")), Kind::Value, "\x01\nx"},
      {"named control characters", UserReg(OurKey(R"("InstPath"="\a\b\e\f\n\r\t\v")")), Kind::Value,
       "\a\b" + e + "\f\n\r\t\v"},
      {"quote, backslash and any other character", UserReg(OurKey(R"("InstPath"="\"\\\[\]\q\タ")")), Kind::Value,
       "\"\\[]qタ"},
      {"\\x with one to four digits, a fifth is text", UserReg(OurKey(R"("InstPath"="\x41\x3042\x30bf0\x7eg")")),
       Kind::Value, "Aあタ0~g"},
      {"\\x without a digit is the letter x", UserReg(OurKey(R"("InstPath"="\xyz")")), Kind::Value, "xyz"},
      {"surrogate pair from two units", UserReg(OurKey(R"("InstPath"="\xd83d\xde00!")")), Kind::Value, "😀!"},
      {"lone surrogates become U+FFFD", UserReg(OurKey(R"("InstPath"="\xd83d-\xde00\xdc00\xd800")")), Kind::Value,
       "\uFFFD-\uFFFD\uFFFD\uFFFD"},
      {"hex(2) lone surrogate", UserReg(OurKey("\"InstPath\"=hex(2):3d,d8,41,00,00,00\n")), Kind::Value, "\uFFFDA"},
      {"the text ends at its first NUL", UserReg(OurKey(R"("InstPath"="C:\\a\0b")")), Kind::Value, "C:\\a"},
      {"invalid UTF-8 in the file", UserReg(OurKey("\"InstPath\"=\"C:\\\\\xff\xc3(\"")), Kind::Value,
       "C:\\\uFFFD\uFFFD("},
      {"escaped names", UserReg("[Software\\\\Brax\\\\Tavok836\\x32]\n\"Inst\\x0050ath\"=\"ok\""), Kind::Value, "ok"},
  };
  for (const auto& c : cases) Check(c);
}

TEST(WineRegistry, EmptyAndMissing) {
  // An empty string is a found value, not a missing one. Hex data without bytes passes as empty
  // even for a numeric type. In the row with the bracket, \] is an escaped character of the name,
  // so that key is Tavok8362] and not ours.
  const Case cases[] = {
      {"empty REG_SZ", UserReg(OurKey(R"("InstPath"="")")), Kind::Value, ""},
      {"empty hex value of any type", UserReg(OurKey("\"InstPath\"=hex(4):\n")), Kind::Value, ""},
      {"empty REG_BINARY", UserReg(OurKey("\"InstPath\"=hex:\n")), Kind::Value, ""},
      {"key missing", UserReg(""), Kind::NoValue, ""},
      {"value missing", UserReg(OurKey("\"Version\"=\"1.0\"\n@=\"C:\\\\Default\"\n")), Kind::NoValue, ""},
      {"only a subkey has the value", UserReg("[Software\\\\Brax\\\\Tavok8362\\\\Sub] 1\n\"InstPath\"=\"C:\\\\Sub\""),
       Kind::NoValue, ""},
      {"a key whose name only starts like ours",
       UserReg("[Software\\\\Brax\\\\Tavok8362\\]] 1\n\"InstPath\"=\"C:\\\\X\""), Kind::NoValue, ""},
      {"a value only starting like ours", UserReg(OurKey(R"("InstPathX"="C:\\X")")), Kind::NoValue, ""},
      {"empty file", "", Kind::NoValue, ""},
  };
  for (const auto& c : cases) Check(c);
}

TEST(WineRegistry, OtherTypesHoldingDataAreErrors) {
  const Case cases[] = {
      {"REG_DWORD", UserReg(OurKey("\"InstPath\"=dword:00000001\n")), Kind::Error, "wrong type"},
      {"REG_BINARY", UserReg(OurKey("\"InstPath\"=hex:43,3a,5c,00\n")), Kind::Error, "wrong type"},
      {"REG_MULTI_SZ as str(7)", UserReg(OurKey(R"("InstPath"=str(7):"C:\\Games\0")")), Kind::Error, "wrong type"},
      {"REG_MULTI_SZ as str(7), even empty", UserReg(OurKey(R"("InstPath"=str(7):"")")), Kind::Error, "wrong type"},
      {"REG_QWORD", UserReg(OurKey("\"InstPath\"=hex(b):01,00,00,00,00,00,00,00\n")), Kind::Error, "wrong type"},
      {"REG_NONE holding bytes", UserReg(OurKey("\"InstPath\"=hex(0):00\n")), Kind::Error, "wrong type"},
  };
  for (const auto& c : cases) Check(c);
}

// A damaged line of the asked value tells the player something is wrong
// rather than that the game is missing; damage elsewhere does not matter.
TEST(WineRegistry, DamagedText) {
  // 4 << 20 is 4,194,304 characters, used once in a foreign key and once as the asked value
  // without its closing quote.
  const std::string huge(4 << 20, 'A');
  // The two cut hex lists are built without UserReg, as nothing may follow the cut. After 41,00, a
  // dangling backslash is malformed, but a lone 4 still gives A, since it cannot fill a two-byte
  // unit. In the skipped name \" is an escaped quote, so the name has no end. Value A ends in a
  // lone backslash that must not swallow the lines below it.
  const Case cases[] = {
      {"not a registry file", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Brax\\Tavok8362]\n\"InstPath\"=\"C:\\\\\"\n",
       Kind::Error, "no registry file"},
      {"header cut short", "WINE REG", Kind::Error, "no registry file"},
      {"unterminated string", UserReg(OurKey(R"("InstPath"="C:\\Games)")), Kind::Error, "malformed"},
      {"string ending in a lone backslash", UserReg(OurKey(R"("InstPath"="C:\)")), Kind::Error, "malformed"},
      {"no =", UserReg(OurKey(R"("InstPath" "C:\\")")), Kind::Error, "malformed"},
      {"unknown type", UserReg(OurKey(R"("InstPath"=str(4):"1")")), Kind::Error, "malformed"},
      {"bad hex byte", UserReg(OurKey("\"InstPath\"=hex(2):41,0g,00\n")), Kind::Error, "malformed"},
      {"hex type without digits", UserReg(OurKey("\"InstPath\"=hex():41,00\n")), Kind::Error, "malformed"},
      {"bad dword", UserReg(OurKey("\"InstPath\"=dword:1234567890\n")), Kind::Error, "malformed"},
      {"hex list cut after a continuation", "WINE REGISTRY Version 2\n" + OurKey("\"InstPath\"=hex(2):41,00,\\"),
       Kind::Error, "malformed"},
      {"hex list cut mid-line", "WINE REGISTRY Version 2\n" + OurKey("\"InstPath\"=hex(2):41,00,4"), Kind::Value, "A"},
      {"unterminated value name is skipped", UserReg(OurKey(R"("InstPath\"=C:\\)")), Kind::NoValue, ""},
      {"unterminated section hides its values", UserReg("[Software\\\\Brax\\\\Tavok8362\n\"InstPath\"=\"C:\\\\\""),
       Kind::NoValue, ""},
      {"damaged lines of other values", UserReg(OurKey("\"A\"=\"\\\n\"B\"=hex:zz\n\"InstPath\"=\"C:\\\\\"\n")),
       Kind::Value, "C:\\"},
      {"enormous line elsewhere", UserReg("[Big] 1\n\"Blob\"=\"" + huge + "\"\n" + OurKey("\"InstPath\"=\"H:\\\\\"")),
       Kind::Value, "H:\\"},
      {"enormous unterminated value", UserReg(OurKey("\"InstPath\"=\"" + huge)), Kind::Error, "malformed"},
  };
  for (const auto& c : cases) Check(c);
}

}  // namespace
