#include "modules/common/Code128.h"

#include <algorithm>
#include <array>
#include <climits>

#include "modules/common/PosCommon.h"

namespace tulka::pos {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int Code128::modules() const {
  int symbols = 2;  // start and check
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) ++symbols;  // the change of code set
    symbols += static_cast<int>(runs[i].set == 'C' ? runs[i].text.size() / 2 : runs[i].text.size());
  }
  return symbols * 11 + 13;
}

Code128 planCode128(std::string_view data) {
  if (data.empty() || data.size() > 253) fail("条码内容长度%d不对：应为1到253个字符", int(data.size()));
  for (char c : data)
    if (c < 0x20 || c > 0x7E) fail("条码内容“%s”只能含ASCII字符", std::string(data));
  // Fewest symbols from position i on, being in code set B (0) or C (1);
  // a change of set costs one symbol, a digit pair in C one, any character in B one.
  const size_t n = data.size();
  std::vector<std::array<int, 2>> cost(n + 1, {0, 0});
  std::vector<std::array<bool, 2>> change(n + 1, {false, false});
  for (size_t i = n; i-- > 0;) {
    const int stayB = 1 + cost[i + 1][0];
    const int stayC = i + 1 < n && digit(data[i]) && digit(data[i + 1]) ? 1 + cost[i + 2][1] : INT_MAX / 2;
    cost[i][0] = std::min(stayB, 1 + stayC);
    change[i][0] = 1 + stayC < stayB;
    cost[i][1] = std::min(stayC, 1 + stayB);
    change[i][1] = 1 + stayB <= stayC;
  }
  Code128 plan;
  int set = cost[0][1] <= cost[0][0] ? 1 : 0;
  for (size_t i = 0; i < n;) {
    if (!plan.runs.empty() && change[i][set]) set = 1 - set;
    if (plan.runs.empty() || plan.runs.back().set != "BC"[set]) plan.runs.push_back({"BC"[set], {}});
    const size_t take = set == 1 ? 2 : 1;
    plan.runs.back().text.append(data.substr(i, take));
    i += take;
  }
  return plan;
}

int fitModuleWidth(int modules, int dots, std::string_view data, int widest) {
  for (int w = widest; w >= 1; --w)
    if (modules * w <= dots) return w;
  fail("条码“%s”太宽：最窄也要%d点，打印宽度只有%d点", std::string(data), modules, dots);
}

}  // namespace tulka::pos
