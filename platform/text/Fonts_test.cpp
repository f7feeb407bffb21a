#include "platform/text/Fonts.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

namespace tulka::text {
namespace {

TEST(Fonts, ChineseFaceNamesResolveToInstalledFonts) {
  ASSERT_TRUE(useShippedFontAliases()) << shippedFontConfigFile();
  struct Case {
    const char* asked;
    const char* family;
  } cases[] = {
      {"宋体", "AR PL UMing CN"},  {"SimSun", "AR PL UMing CN"},   {"新宋体", "AR PL UMing CN"},
      {"NSimSun", "AR PL UMing CN"}, {"仿宋", "AR PL UMing CN"},   {"FangSong", "AR PL UMing CN"},
      {"楷体", "AR PL UKai CN"},     {"KaiTi", "AR PL UKai CN"},    {"黑体", "WenQuanYi Zen Hei"},
      {"SimHei", "WenQuanYi Zen Hei"}, {"微软雅黑", "WenQuanYi Micro Hei"}, {"Microsoft YaHei", "WenQuanYi Micro Hei"},
  };
  for (const auto& c : cases) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(c.asked));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* family = nullptr;
    ASSERT_TRUE(match && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch) << c.asked;
    EXPECT_STREQ(reinterpret_cast<const char*>(family), c.family) << c.asked;
    FcPatternDestroy(match);
    FcPatternDestroy(pattern);
  }
}

}  // namespace
}  // namespace tulka::text
