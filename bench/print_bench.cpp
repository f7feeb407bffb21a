// The costs under a table report's cells: laying text out in a box (measure,
// then draw, as DrawText does), drawing the lines, decoding a logo.
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/print/PangoTextMetrics.h"
#include "platform/picture/Picture.h"
#include "platform/print/TextLayout.h"

using namespace tulka::print;

namespace {

// A cell of a 600 dpi table: 10.5 pt text, a box of 1.7 inches.
constexpr TextRect kCell{0, 0, 1000, 120};
constexpr unsigned kWrapped = DT_WORDBREAK | DT_EDITCONTROL;
const char* const kTexts[] = {"商品名称：不锈钢保温杯 500ml", "12,345.67", "2024-06-30", "华东区第三仓库 B-12 货架",
                              "合计金额（含税）", "Item 4711 – blue"};

// Advances of a fixed font: the layout engine's own cost.
class Fixed : public TextMetrics {
 public:
  int lineHeight() const override { return 60; }
  int ascent() const override { return 48; }
  std::vector<int> caretPositions(std::string_view utf8) const override {
    std::vector<int> out;
    int x = 0;
    for (unsigned char c : utf8) {
      if ((c & 0xC0) != 0x80) out.push_back(x += c < 0x80 ? 25 : 50);
    }
    return out;
  }
};

void BM_DrawTextLayout_FixedMetrics(benchmark::State& state) {
  const Fixed m;
  size_t i = 0;
  for (auto _ : state) {
    const char* text = kTexts[i++ % std::size(kTexts)];
    TextLayout measured = layOutText(text, kCell, kWrapped | DT_CALCRECT, m);
    TextLayout drawn = layOutText(text, kCell, kWrapped, m);
    benchmark::DoNotOptimize(measured.bounds);
    benchmark::DoNotOptimize(drawn.lines.data());
  }
}
BENCHMARK(BM_DrawTextLayout_FixedMetrics);

// A run of N characters without a break point, wrapped at the box as an edit
// control does: the cost grows with N, not with its square.
void BM_DrawTextLayout_LongRun(benchmark::State& state) {
  const Fixed m;
  const std::string run(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(layOutText(run, kCell, kWrapped | DT_CALCRECT, m).bounds);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DrawTextLayout_LongRun)->Arg(10000)->Arg(80000)->Arg(640000)->Complexity();

// One DrawText onto a PDF page: measure, lay out, draw the lines. Argument 0:
// every text new (a number appended); 1: the same few texts again and again.
void BM_DrawText_Pango(benchmark::State& state) {
  const PangoTextMetrics m({"WenQuanYi Zen Hei", 44});
  cairo_surface_t* pdf = cairo_pdf_surface_create("/dev/null", 4960, 7016);
  cairo_t* cr = cairo_create(pdf);
  size_t i = 0;
  for (auto _ : state) {
    std::string text = kTexts[i % std::size(kTexts)];
    if (state.range(0) == 0) text += std::to_string(i);
    ++i;
    TextLayout measured = layOutText(text, kCell, kWrapped | DT_CALCRECT, m);
    benchmark::DoNotOptimize(measured.bounds);
    for (const TextLine& line : layOutText(text, kCell, kWrapped, m).lines) m.drawLine(cr, line);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(pdf);
}
BENCHMARK(BM_DrawText_Pango)->Arg(0)->Arg(1);

void BM_PangoMetricsConstruction(benchmark::State& state) {
  for (auto _ : state) {
    PangoTextMetrics m({"WenQuanYi Zen Hei", 44});
    benchmark::DoNotOptimize(m.lineHeight());
  }
}
BENCHMARK(BM_PangoMetricsConstruction);

// A 300 × 100 logo with an alpha channel.
std::vector<uint8_t> logoPng() {
  std::vector<uint8_t> rgba(300 * 100 * 4);
  for (size_t p = 0; p < 300 * 100; ++p) {
    rgba[4 * p] = uint8_t(p), rgba[4 * p + 1] = uint8_t(p / 300), rgba[4 * p + 2] = 0x80, rgba[4 * p + 3] = 0xC0;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = 300;
  image.height = 100;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  std::vector<uint8_t> out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
  return out;
}

void BM_DecodeLogoPng(benchmark::State& state) {
  const std::vector<uint8_t> png = logoPng();
  for (auto _ : state) benchmark::DoNotOptimize(tulka::picture::decodePicture(png).ok());
}
BENCHMARK(BM_DecodeLogoPng);

}  // namespace
