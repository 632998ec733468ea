// The download's fonts, loaded from a folder beside the program before the
// window is built: the Japanese font it carries becomes a family the window
// can name, and a folder or file that is not there or not a font changes
// nothing.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QString>

#include <filesystem>
#include <string>

#include "patcher/program/bundled_fonts.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;
using testing_support::WriteBytes;

// The font that scripts/package.sh puts in the download, found at configure
// time on this machine (fonts-ipafont-gothic).
const std::string kJapaneseFont = TAVOK_JAPANESE_FONT;

TEST(BundledFonts, TheJapaneseFontBecomesAFamilyOfTheApplication) {
  if (!fs::is_regular_file(kJapaneseFont)) GTEST_SKIP() << "no ipagp.ttf on this machine";
  TempFolder folder;
  fs::copy_file(kJapaneseFont, folder.path() / "ipagp.ttf");
  WriteBytes(folder / "IPA_Font_License.txt", {'l', 'i', 'c'});  // beside the font, not a font
  EXPECT_EQ(patcher::LoadBundledFonts(QString::fromStdString(folder.path().string())), QStringList{"IPAPGothic"});
  EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("IPAPGothic")));
}

TEST(BundledFonts, NoFolderOrABrokenFileLoadsNothing) {
  TempFolder folder;
  EXPECT_TRUE(patcher::LoadBundledFonts(QString::fromStdString(folder / "fonts")).isEmpty());
  WriteBytes(folder / "broken.ttf", {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'});
  EXPECT_TRUE(patcher::LoadBundledFonts(QString::fromStdString(folder.path().string())).isEmpty());
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
