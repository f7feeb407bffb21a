#include "platform/print/PangoTextMetrics.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>

using namespace tulka::print;

namespace {

using Font = PangoTextMetrics::Font;

// fonts-wqy-zenhei comes with tools/setup; without it these tests are meaningless.
const char* kCjkFace = "WenQuanYi Zen Hei";

TEST(PangoTextMetrics, MeasuresARealCjkFontPlausibly) {
  PangoTextMetrics m(Font{kCjkFace, 41});
  ASSERT_EQ(m.resolvedFace(), kCjkFace) << "fonts-wqy-zenhei must be installed";

  // An ideograph is about one em wide; a Latin letter about half that.
  const int han = m.textWidth("中");
  EXPECT_GE(han, 38);
  EXPECT_LE(han, 44);
  const int latin = m.textWidth("a");
  EXPECT_GT(latin, 10);
  EXPECT_LT(latin, 30);
  EXPECT_EQ(m.textWidth(""), 0);

  // A line holds the em and some leading, and the baseline lies inside it.
  EXPECT_GE(m.lineHeight(), 41);
  EXPECT_LE(m.lineHeight(), 66);
  EXPECT_GT(m.ascent(), 41 / 2);
  EXPECT_LT(m.ascent(), m.lineHeight());

  // One caret a code point, rising, and additive along a line.
  std::vector<int> carets = m.caretPositions("合计a中");
  ASSERT_EQ(carets.size(), 4u);
  EXPECT_LT(carets[0], carets[1]);
  EXPECT_LT(carets[1], carets[2]);
  EXPECT_LT(carets[2], carets[3]);
  EXPECT_NEAR(carets[3], m.textWidth("合计") + m.textWidth("a中"), 1);
  EXPECT_NEAR(m.textWidth("中文字符"), 4 * han, 2);

  // Shaped texts are kept: measured again, after enough other texts to renew
  // what is kept, a text measures the same, and a shorter one is not taken for it.
  for (int i = 0; i < 600; ++i) m.caretPositions("第" + std::to_string(i) + "行");
  EXPECT_EQ(m.caretPositions("合计a中"), carets);
  EXPECT_EQ(m.caretPositions("合计a"), std::vector<int>(carets.begin(), carets.end() - 1));
}

TEST(PangoTextMetrics, RunsMeasureWhatALayoutMeasures) {
  // Texts are shaped run by run; a Pango layout of the same text on one line
  // is the reference, for scripts and fallback fonts of every kind.
  const PangoTextMetrics m(Font{kCjkFace, 45});
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_context_set_language(context, pango_language_from_string("zh-cn"));
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, kCjkFace);
  pango_font_description_set_absolute_size(d, 45.0 * PANGO_SCALE);
  for (const char* text : {"合计金额", "Total 12,345.67", "商品00007 蓝色", "a  b", "Ω≈ç√∫ é", "עברית", "العربية 12",
                           "混合 English 和 数字 2024", "😀 ok", "ｆｕｌｌ　ｗｉｄｔｈ"}) {
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, d);
    pango_layout_set_text(layout, text, -1);
    int width = 0;
    pango_layout_get_size(layout, &width, nullptr);
    g_object_unref(layout);
    EXPECT_NEAR(m.textWidth(text), double(width) / PANGO_SCALE, 1.0) << text;
    // Drawn, it inks its own cell.
    TextLayout laid = layOutText(text, {0, 0, 2000, 100}, DT_SINGLELINE, m);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 2000, 100);
    cairo_t* cr = cairo_create(s);
    m.drawLine(cr, laid.lines[0]);
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS) << text;
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }
  pango_font_description_free(d);
  g_object_unref(context);
}

TEST(PangoTextMetrics, ScalesWithThePixelHeightAndStyles) {
  PangoTextMetrics small(Font{kCjkFace, 13});
  PangoTextMetrics big(Font{kCjkFace, 130});
  // Unhinted: ten times the height is ten times the advance, within rounding.
  EXPECT_NEAR(big.textWidth("打印机ABC"), 10 * small.textWidth("打印机ABC"), 10);
  EXPECT_NEAR(big.lineHeight(), 10 * small.lineHeight(), 10);

  // Tabs and other control characters are one space wide, never a tab stop.
  EXPECT_EQ(small.textWidth("a\tb"), small.textWidth("a b"));
  EXPECT_EQ(small.caretPositions("a\r\nb").size(), 4u);

  // Heights outside any font's range are held at its ends.
  EXPECT_EQ(PangoTextMetrics(Font{kCjkFace, 0}).font().pixelHeight, 1);
  EXPECT_EQ(PangoTextMetrics(Font{kCjkFace, -50}).font().pixelHeight, 1);
  EXPECT_EQ(PangoTextMetrics(Font{kCjkFace, 2000000000}).font().pixelHeight, PangoTextMetrics::kMaxPixelHeight);

  // A face fontconfig does not know falls back to the Chinese default.
  PangoTextMetrics unknown(Font{"No Such Face 3f9a", 13});
  EXPECT_FALSE(unknown.resolvedFace().empty());
  EXPECT_GT(unknown.textWidth("中"), 8);

  // Bold is wider in a face with a bold cut (DejaVu Sans, which GTK brings).
  Font plain{"DejaVu Sans", 40};
  Font bold = plain;
  bold.bold = true;
  EXPECT_GT(PangoTextMetrics(bold).textWidth("Report"), PangoTextMetrics(plain).textWidth("Report"));
}

struct Surface {
  cairo_surface_t* s;
  cairo_t* cr;
  explicit Surface(int w, int h) : s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr(cairo_create(s)) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
  }
  ~Surface() {
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }
  // Whether any pixel in the rows [y0, y1) and columns [x0, x1) is dark.
  bool inked(int x0, int y0, int x1, int y1) {
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const auto px = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
        if ((px & 0xFF) < 128) return true;
      }
    }
    return false;
  }
};

TEST(PangoTextMetrics, DrawsLaidOutLinesWhereTheyWereMeasured) {
  PangoTextMetrics m(Font{kCjkFace, 30});
  TextLayout layout = layOutText("x&xx中", {10, 10, 300, 200}, DT_CENTER, m);
  ASSERT_EQ(layout.lines.size(), 1u);
  const TextLine& line = layout.lines[0];
  ASSERT_EQ(line.underlines.size(), 1u);

  Surface img(320, 120);
  m.drawLine(img.cr, line);
  // Ink inside the line's cell, none left or right of it.
  EXPECT_TRUE(img.inked(line.x, line.y, line.x + line.width, line.y + line.height));
  EXPECT_FALSE(img.inked(0, 0, line.x - 1, 120));
  EXPECT_FALSE(img.inked(line.x + line.width + 1, 0, 320, 120));
  EXPECT_FALSE(img.inked(0, 0, 320, line.y - 1));
  EXPECT_FALSE(img.inked(0, line.y + line.height + 1, 320, 120));
  // The "&" underlines only the second x: below the baseline there is ink
  // under it and none under its neighbours.
  const PrefixUnderline& u = line.underlines[0];
  const int below = line.baseline + 2, bottom = line.y + line.height;
  EXPECT_TRUE(img.inked(u.x + 2, below, u.x + u.width - 2, bottom));
  EXPECT_FALSE(img.inked(line.x, below, u.x - 2, bottom));
  EXPECT_FALSE(img.inked(u.x + u.width + 2, below, u.x + 2 * u.width - 2, bottom));

  // The font's own underline runs under the whole line.
  Font underlined{kCjkFace, 30};
  underlined.underline = true;
  PangoTextMetrics mu(underlined);
  TextLayout ul = layOutText("xxxx", {10, 10, 300, 200}, 0, mu);
  Surface img2(320, 120);
  mu.drawLine(img2.cr, ul.lines[0]);
  const TextLine& l2 = ul.lines[0];
  for (int x = l2.x + 1; x < l2.x + l2.width - 1; x += 4) {
    EXPECT_TRUE(img2.inked(x, l2.baseline + 2, x + 1, l2.y + l2.height)) << x;
  }
}

}  // namespace
