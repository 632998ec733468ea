#include "main/prefix_lines.h"

namespace {

constexpr char kChooseOne[] = "ゲームのある Wine プレフィックスは --prefix か $WINEPREFIX で指定できます。";

std::string Places(const std::vector<std::string>& places) {
  std::string line = "探した場所: ";
  for (std::size_t i = 0; i < places.size(); ++i) line += (i ? "、" : "") + places[i];
  return line;
}

}  // namespace

std::vector<std::string> PrefixLines(const platform::PrefixReport& report) {
  using How = platform::PrefixReport::How;
  switch (report.how) {
    case How::None:
      return {};
    case How::Named:
    case How::Environment: {
      const std::string by = report.how == How::Named ? "--prefix" : "$WINEPREFIX";
      if (report.holds_game) return {"Wine プレフィックス: " + report.prefix + "（" + by + " で指定）"};
      return {by + " で指定された " + report.prefix + " にゲームは見つかりません。", kChooseOne};
    }
    case How::Searched:
      if (report.holds_game) return {"Wine プレフィックス: " + report.prefix};
      return {"Wine プレフィックス: " + report.prefix + "（記録からゲームが見つかりません）", Places(report.places),
              kChooseOne};
    case How::NotFound:
      break;
  }
  return {"ゲームのある Wine プレフィックスは見つかりませんでした。", Places(report.places), kChooseOne};
}
