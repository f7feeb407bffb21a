// The drawn elements (line, rectangle, picture, barcode), the watermark, the
// label sheet and the roll paper in the template file.
#include <cmath>
#include <cstdio>

#include "engine/model/PictureInfo.h"
#include "engine/model/TemplateFile.h"

namespace tulka::engine {

// The names are the exact spellings the file uses; readShape compares against them and lists them
// in this order when it refuses another. Built on the first call and shared afterwards.
const std::vector<std::string>& barcodeSymbologies() {
  static const std::vector<std::string> names{"code128", "ean13", "ean8", "upca", "code39", "itf14",
                                              "qr",      "datamatrix", "pdf417"};
  return names;
}

namespace {

std::string mm(double v) {
  char buf[32];
  // %g drops trailing zeros and keeps six significant digits: 25.0 gives 25 and 12.5 gives 12.5.
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

// Returns an empty string when the labels fit or there are none, otherwise the message to show.
// Only the left and top margins count, since the grid starts there and may run up to the paper's
// far edges.
std::string labelGridFault(const Template& t) {
  const LabelSheet& l = t.labels;
  // No columns means the template has no label sheet.
  if (l.columns <= 0) return "";
  if (l.rows <= 0 || l.width <= 0 || l.height <= 0) return "标签要有行数、宽度和高度";
  // Landscape swaps the sides of the paper, while the label's own width and height stay as given.
  const double pw = t.landscape ? t.paperHeight : t.paperWidth, ph = t.landscape ? t.paperWidth : t.paperHeight;
  // One gap fewer than there are columns: a margin of 10 with 3 columns of 60 and gaps of 5 needs
  // 10 + 180 + 10 = 200.
  const double w = t.marginLeft + l.columns * l.width + (l.columns - 1) * l.gapX;
  const double h = t.marginTop + l.rows * l.height + (l.rows - 1) * l.gapY;
  // The small allowance keeps a grid that fills the paper exactly from being refused over rounding
  // in the sums.
  if (w <= pw + 1e-6 && h <= ph + 1e-6) return "";
  return "标签 " + std::to_string(l.columns) + " 列 × " + std::to_string(l.rows) + " 行（每张 " + mm(l.width) + " × " +
         mm(l.height) + " 毫米，间距 " + mm(l.gapX) + " × " + mm(l.gapY) + "，从页边 " + mm(t.marginLeft) + "、" +
         mm(t.marginTop) + " 起）需要 " + mm(w) + " × " + mm(h) + " 毫米，放不下 " + mm(pw) + " × " + mm(ph) +
         " 毫米的纸张";
}

namespace templatefile {

namespace {

// Must stay in the order of ShapeKind: shapeName indexes it by the enum's value and shapeKind
// turns an index back into one.
const char* const kShapeNames[] = {"line", "rectangle", "picture", "barcode"};

const char* shapeName(ShapeKind k) { return kShapeNames[static_cast<int>(k)]; }

// A fixed picture must be one: the author learns it where it stands, not
// from an empty box on paper.
void checkPicture(const JsonValue& v, const std::string& base64, const char* what) {
  PictureInfo info = inspectPicture(base64);
  // Reported at the value handed in, together with the reason the inspection gave.
  if (!info.ok) v.fail(std::string(what) + "不是图片（" + info.why + "）");
}

}  // namespace

// Gives no value for a type that is not a drawn element, which leaves the caller free to treat it
// as something else.
std::optional<ShapeKind> shapeKind(const std::string& type) {
  for (int i = 0; i < 4; ++i)
    if (type == kShapeNames[i]) return static_cast<ShapeKind>(i);
  return std::nullopt;
}

TemplateShape readShape(const JsonValue& v, ShapeKind kind) {
  TemplateShape s;
  s.type = kind;
  // Each type admits only its own members. The common reads further down can therefore ask for any
  // of them: where a member is not admitted it is absent and the fallback stands.
  switch (kind) {
    case ShapeKind::Line: onlyKnown(v, {"type", "x", "y", "width", "height", "band", "line"}); break;
    case ShapeKind::Rectangle: onlyKnown(v, {"type", "x", "y", "width", "height", "band", "line", "fill"}); break;
    case ShapeKind::Picture: onlyKnown(v, {"type", "x", "y", "width", "height", "band", "kind", "field", "data", "fit"}); break;
    case ShapeKind::Barcode:
      onlyKnown(v, {"type", "x", "y", "width", "height", "band", "kind", "field", "symbology", "showText", "color"});
      break;
  }
  s.x = number(v, "x", 0);
  s.y = number(v, "y", 0);
  // A line may run up or to the left; a box has a size.
  const double least = kind == ShapeKind::Line ? -1e9 : 0;
  s.width = number(v, "width", s.width, least);
  // A line without a height is level, whereas a box falls back to the default height.
  s.height = number(v, "height", kind == ShapeKind::Line ? 0 : s.height, least);
  s.band = readBand(v);
  readBorder(v, "line", s.line);  // as one side of a text's frame
  s.fill = color(v, "fill", -1);
  if (kind == ShapeKind::Picture) {
    const JsonValue* data = v.find("data");
    // The presence of data decides the fallback, so neither a picture with data nor one with just
    // a field has to state its kind.
    s.kind = code(v, "kind", data ? kFixedText : kMasterField, 0, 1);
    if (data) {
      // Looking up "kind" cannot come back empty here: with data the fallback is the fixed kind,
      // so a different one was read from the file.
      if (s.kind != kFixedText) v.find("kind")->fail("图片有“data”时“kind”应为 0");
      s.field = data->asText();
      checkPicture(*data, s.field, "图片的“data”");
    } else {
      s.field = text(v, "field");
      // Reached when the file says kind 0 outright but gives no data, leaving nothing to draw.
      if (s.kind == kFixedText) v.fail("图片缺少“data”（Base64）或主表字段（“kind”: 1, “field”）");
    }
    s.fit = code(v, "fit", 2, 0, 2);
  }
  if (kind == ShapeKind::Barcode) {
    s.kind = code(v, "kind", kFixedText, 0, kLastFieldKind);
    // These kinds lie within the range allowed above, so they have to be refused one by one.
    if (s.kind == kPageNumber || s.kind == kPageCount || s.kind == kPageCaption)
      v.find("kind")->fail("条码不能是页码（kind 3、4、5）");
    s.field = text(v, "field");
    if (const JsonValue* sym = v.find("symbology")) {
      s.symbology = sym->asText();
      bool known = false;
      std::string names;
      // One pass both looks for the name and gathers the list for the message.
      for (const std::string& n : barcodeSymbologies()) {
        known = known || n == s.symbology;
        names += (names.empty() ? "" : "、") + n;
      }
      if (!known) sym->fail("不认识的条码种类“" + s.symbology + "”（可用：" + names + "）");
    }
    s.showText = flag(v, "showText", true);
    s.color = color(v, "color", 0);
  }
  return s;
}

void writeShape(JsonWriter& w, const TemplateShape& s) {
  const TemplateShape d;
  w.beginObject().key("type").text(shapeName(s.type));
  // Written even when equal to the defaults. A line's missing height is read as 0 rather than as
  // the default height, so leaving it out could change the line.
  w.key("x").number(s.x).key("y").number(s.y).key("width").number(s.width).key("height").number(s.height);
  if (s.band != Band::Auto) w.key("band").text(bandName(s.band));
  if (s.type == ShapeKind::Line || s.type == ShapeKind::Rectangle) {
    writeBorder(w, "line", s.line, d.line);
    // A negative fill means none and is left out; the reader falls back to -1.
    if (s.type == ShapeKind::Rectangle && s.fill >= 0) w.key("fill").text(colorText(s.fill));
  }
  if (s.type == ShapeKind::Picture) {
    // For a fixed picture the field holds the Base64 text itself. The kind is not written because
    // the reader infers it from the data.
    if (s.kind == kFixedText) {
      w.key("data").text(s.field);
    } else {
      w.key("kind").number(s.kind).key("field").text(s.field);
    }
    if (s.fit != d.fit) w.key("fit").number(s.fit);
  }
  if (s.type == ShapeKind::Barcode) {
    w.key("symbology").text(s.symbology).key("kind").number(s.kind).key("field").text(s.field);
    if (!s.showText) w.key("showText").boolean(false);
    if (s.color != d.color) w.key("color").text(colorText(s.color));
  }
  w.endObject();
}

// Call this after the paper, orientation and margins have been read into t; the roll and label
// checks depend on them.
void readSheetMembers(const JsonValue& root, Template& t) {
  if (const JsonValue* wv = root.find("watermark")) {
    object(*wv);
    onlyKnown(*wv, {"text", "picture", "over", "font", "color", "angle", "opacity"});
    Watermark& m = t.watermark;
    m.text = text(*wv, "text");
    m.picture = text(*wv, "picture");
    // The two are equal when both are empty or both are given, and either case is refused.
    if (m.text.empty() == m.picture.empty()) wv->fail("水印应有“text”或“picture”，只能有其中一个");
    if (!m.picture.empty()) checkPicture(*wv->find("picture"), m.picture, "水印的“picture”");
    m.over = flag(*wv, "over", false);
    if (const JsonValue* f = wv->find("font")) {
      object(*f);
      onlyKnown(*f, {"name", "size", "bold"});
      // Asked for first so that a font without a name keeps the default one instead of an empty
      // name.
      if (f->find("name")) m.font = text(*f, "name");
      m.fontSize = number(*f, "size", m.fontSize, 1);
      // number() takes only a lower limit, so the upper one is checked afterwards, as it is for
      // the angle and the opacity.
      if (m.fontSize > 1000) f->find("size")->fail("“size”太大：水印的字号不能超过 1000 磅");
      m.bold = flag(*f, "bold", false);
    }
    m.color = color(*wv, "color", m.color);
    // A negative colour stands for none, which a text's fill may be but a watermark may not.
    if (m.color < 0) wv->find("color")->fail("水印要有颜色");
    m.angle = number(*wv, "angle", m.angle, -360);
    if (m.angle > 360) wv->find("angle")->fail("“angle”应在 -360 到 360 度之间");
    m.opacity = number(*wv, "opacity", m.opacity, 0);
    if (m.opacity > 1) wv->find("opacity")->fail("“opacity”应在 0 到 1 之间");
  }
  if (t.roll() && t.landscape) root.find("orientation")->fail("卷纸（纸高 0）不能横放");
  if (const JsonValue* lv = root.find("labels")) {
    object(*lv);
    onlyKnown(*lv, {"columns", "rows", "width", "height", "gapX", "gapY", "start"});
    LabelSheet& l = t.labels;
    l.columns = code(*lv, "columns", 1, 1, 100);
    l.rows = code(*lv, "rows", 1, 1, 100);
    if (!lv->find("width") || !lv->find("height")) lv->fail("标签要有“width”和“height”");
    l.width = number(*lv, "width", 0, 5);
    l.height = number(*lv, "height", 0, 5);
    l.gapX = number(*lv, "gapX", 0, 0);
    l.gapY = number(*lv, "gapY", 0, 0);
    // Read after columns and rows because they set its limit: 3 columns by 8 rows allow 1 to 24.
    l.start = code(*lv, "start", 1, 1, l.columns * l.rows);
    // Comes before the grid check, which would otherwise compare the labels with a paper height of
    // 0 and complain about the size.
    if (t.roll()) lv->fail("卷纸（纸高 0）上不能排标签");
    if (std::string fault = labelGridFault(t); !fault.empty()) lv->fail(fault);
  }
}

void writeSheetMembers(JsonWriter& w, const Template& t) {
  const Watermark& m = t.watermark;
  if (!m.text.empty() || !m.picture.empty()) {
    const Watermark d;
    w.key("watermark").beginObject();
    if (!m.text.empty()) w.key("text").text(m.text);
    if (!m.picture.empty()) w.key("picture").text(m.picture);
    if (m.over) w.key("over").boolean(true);
    // One difference writes both name and size, so the font object is complete apart from bold,
    // which is written only when set.
    if (m.font != d.font || m.fontSize != d.fontSize || m.bold != d.bold) {
      w.key("font").beginObject().key("name").text(m.font).key("size").number(m.fontSize);
      if (m.bold) w.key("bold").boolean(true);
      w.endObject();
    }
    if (m.color != d.color) w.key("color").text(colorText(m.color));
    if (m.angle != d.angle) w.key("angle").number(m.angle);
    if (m.opacity != d.opacity) w.key("opacity").number(m.opacity);
    w.endObject();
  }
  const LabelSheet& l = t.labels;
  // Once there are labels, every member is written, defaults included.
  if (l.columns > 0) {
    w.key("labels").beginObject().key("columns").number(l.columns).key("rows").number(l.rows);
    w.key("width").number(l.width).key("height").number(l.height);
    w.key("gapX").number(l.gapX).key("gapY").number(l.gapY).key("start").number(l.start);
    w.endObject();
  }
}

}  // namespace templatefile

}  // namespace tulka::engine
