// The designer on a real X server (Xvfb), driven with xdotool's mouse and
// keys as an author drives it, checked by the template file it saves.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/ViewTestSupport.h"
#include "engine/layout/Layout.h"
#include "engine/model/JsonText.h"
#include "engine/model/TemplateStore.h"
#include "engine/render/ServiceBridge.h"
#include "engine/ui/DesignerData.h"
#include "engine/ui/DesignerSheet.h"
#include "engine/ui/ReportView.h"
#include "platform/text/Fonts.h"
#include "tests/XvfbFixture.h"

namespace tulka::engine {
namespace {

using test::writeFile;
using tulka::test::ReadFile;
using tulka::ui::test::pumpUntil;
using tulka::ui::test::xvfbDesktop;

GtkWidget* named(GtkWidget* top, const std::string& name) {
  for (GtkWidget* w : test::widgetsUnder(top))
    if (name == gtk_widget_get_name(w)) return w;
  return nullptr;
}

// A widget's point on the screen.
void onScreen(GtkWidget* w, int x, int y, int& sx, int& sy) {
  GtkWidget* top = gtk_widget_get_toplevel(w);
  int tx = 0, ty = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(w, top, x, y, &tx, &ty);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  sx = ox + tx, sy = oy + ty;
}

// Where a row of a tree view (a path such as "0:1") is on the screen.
void treeRow(GtkWidget* tree, const char* path, int& sx, int& sy) {
  GtkTreePath* p = gtk_tree_path_new_from_string(path);
  GdkRectangle r;
  gtk_tree_view_get_cell_area(GTK_TREE_VIEW(tree), p, gtk_tree_view_get_column(GTK_TREE_VIEW(tree), 0), &r);
  gtk_tree_path_free(p);
  int wx = 0, wy = 0;
  gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(tree), r.x + 30, r.y + r.height / 2, &wx, &wy);
  onScreen(tree, wx, wy, sx, sy);
}

// The property panel's field of that caption.
GtkWidget* property(GtkWidget* window, const std::string& caption) {
  for (int i = 0;; ++i) {
    GtkWidget* w = named(window, "property-" + std::to_string(i));
    if (!w) return nullptr;
    GtkWidget* label = gtk_grid_get_child_at(GTK_GRID(gtk_widget_get_parent(w)), 0, i);
    if (caption == gtk_label_get_text(GTK_LABEL(label))) return w;
  }
}

// Where a point of the page (millimetres inside the margins) is on the screen.
void onCanvas(const DesignView& view, GtkWidget* canvas, double xMm, double yMm, int& sx, int& sy) {
  int cx = 0, cy = 0;
  view.canvasPoint(xMm, yMm, cx, cy);
  onScreen(canvas, cx, cy, sx, sy);
}

// Runs xdotool with `args` while the main loop goes on (a drag needs the
// window to answer while the pointer moves).
void xdotool(tulka::ui::Desktop& desktop, const std::string& args) {
  const std::string program = tulka::ui::test::findProgram("xdotool");
  ASSERT_FALSE(program.empty()) << "xdotool is not installed: tools/setup installs the Debian package xdotool";
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv((program + " " + args).c_str(), nullptr, &argv, nullptr));
  GPid pid;
  bool done = false;
  ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr));
  g_strfreev(argv);
  g_child_watch_add(pid, [](GPid p, gint, gpointer d) {
    *static_cast<bool*>(d) = true;
    g_spawn_close_pid(p);
  }, &done);
  ASSERT_TRUE(pumpUntil(desktop, [&] { return done; }, 20000)) << "xdotool " << args;
  pumpUntil(desktop, [] { return false; }, 150);  // what it sent is handled
}

std::string drag(int x1, int y1, int x2, int y2) {
  auto at = [](int x, int y) { return "mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.15 "; };
  return at(x1, y1) + "mousedown 1 sleep 0.15 " + at(x1 + 6, y1 + 2) + at(x1 + 20, y1 + 5) + at((x1 + x2) / 2, (y1 + y2) / 2) +
         at(x2 - 1, y2) + at(x2, y2) + "sleep 0.2 mouseup 1";
}

// A delivery note: a report header with the customer, a table of goods.
constexpr const char* kTemplate = R"({
  "format": "tulka-report-template",
  "version": 1,
  "name": "发货单",
  "pages": [
    {
      "reportHeader": {"visible": true, "height": 20},
      "reportFooter": {"visible": true, "height": 10},
      "elements": [
        {"type": "text", "band": "header", "x": 0, "y": 0, "width": 80, "height": 10, "field": "发货单"},
        {"type": "table", "rows": [
          {"kind": 2, "cells": [{"text": "品名", "width": 60}, {"text": "数量", "width": 30}]},
          {"kind": 3, "cells": [{"text": "品名", "kind": 2, "width": 60}, {"text": "数量", "kind": 2, "width": 30}]}
        ]}
      ]
    }
  ]
})";

struct Fixture {
  tulka::test::TempFolder dir{"designer"};
  std::string file = dir.path() + "/发货单.json";
  DataSet data;

  Fixture() {
    DataTable& master = data.tables.emplace_back();
    master.name = "主表";
    master.columns = {{"客户"}, {"日期", ColumnType::DateTime}};
    master.addRow({"甲公司", "2024-03-05"});
    DataTable& detail = data.tables.emplace_back();
    detail.name = "明细";
    detail.columns = {{"品名"}, {"数量"}, {"单价"}};
    detail.addRow({"螺丝", "3", "1.5"});
    detail.addRow({"螺母", "4", "0.5"});
    // The file as the engine writes it: what undo must give back byte for byte.
    writeFileAtomically(file, writeTemplate(readTemplate(kTemplate)));
  }

  DesignResult layOut(const Template& t) {
    DesignResult r;
    EstimateMeasurer measure;
    r.content = t;
    r.document = layoutReport(t, data, measure, LayoutOptions{});
    r.ok = true;
    return r;
  }

  DesignActions actions() {
    // As the engine reads the file: a fault with its line and column.
    auto load = [this] {
      try {
        return layOut(readTemplate(ReadFile(file)));
      } catch (const JsonError& e) {
        DesignResult r;
        r.error = e.what();
        r.line = e.line(), r.column = e.column();
        return r;
      }
    };
    return {load, [this](const Template& t) { return layOut(t); },
            [this](const Template& t) { writeFileAtomically(file, writeTemplate(t)); }, {}};
  }

  DesignData designData() const {
    DesignData d;
    for (const DataTable& t : data.tables) d.tables.push_back({t.name, t.name == "主表", t.columns});
    return d;
  }
};

// A screen-sized window at the top left corner holding an area for the designer.
struct Window {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* area = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  Window() {
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 740);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_widget_show_all(window);
  }
  ~Window() { gtk_widget_destroy(window); }
};

const TemplateText* textOf(const Template& t, const std::string& field) {
  for (const TemplateElement& e : t.pages[0].elements)
    if (const auto* text = std::get_if<TemplateText>(&e); text && text->field == field) return text;
  return nullptr;
}

const TemplateTable& tableOf(const Template& t) {
  for (const TemplateElement& e : t.pages[0].elements)
    if (const auto* table = std::get_if<TemplateTable>(&e)) return *table;
  throw std::runtime_error("no table");
}

void shoot(GtkWidget* window, const std::string& name) {
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
  tulka::ui::test::grabScreen({x, y, gtk_widget_get_allocated_width(window), gtk_widget_get_allocated_height(window)})
      .save(::testing::TempDir() + "designer-" + name + ".png");
}

TEST(Designer, AnAuthorDragsFieldsWidensAColumnSetsAPropertyAndUndoes) {
  auto* desktop = xvfbDesktop();
  ASSERT_TRUE(desktop);
  tulka::text::useShippedFontAliases();
  Fixture f;
  const std::string original = ReadFile(f.file);
  Window shown;
  GtkWidget* window = shown.window;
  {
    DesignView view(shown.area, f.file, f.actions(), f.designData());
    GtkWidget* canvas = named(window, "designer-canvas");
    GtkWidget* tree = named(window, "designer-data");
    ASSERT_TRUE(canvas && tree);
    ASSERT_TRUE(pumpUntil(*desktop, [&] { return gtk_widget_get_mapped(canvas) && gtk_widget_get_mapped(tree); }));
    pumpUntil(*desktop, [] { return false; }, 300);
    shoot(window, "opened");

    auto canvasAt = [&](double xMm, double yMm, int& sx, int& sy) { onCanvas(view, canvas, xMm, yMm, sx, sy); };

    // The master field 客户 onto the report header band, 100 mm across and 12 mm down.
    int fx, fy, tx, ty;
    treeRow(tree, "0:0", fx, fy);  // the master table's first column
    canvasAt(100.2, 12.3, tx, ty);
    xdotool(*desktop, drag(fx, fy, tx, ty));
    ASSERT_TRUE(pumpUntil(*desktop, [&] { return textOf(view.editor().content(), "客户"); })) << "no field was dropped";
    // The detail column 单价 onto the table's detail row, right of 数量.
    treeRow(tree, "1:2", fx, fy);
    canvasAt(85, 20 + 7, tx, ty);
    xdotool(*desktop, drag(fx, fy, tx, ty));
    ASSERT_TRUE(pumpUntil(*desktop, [&] { return tableOf(view.editor().content()).rows[1].cells.size() == 3; }))
        << "no column was added";
    // The first column's right border dragged 12 mm to the right.
    canvasAt(60, 22, fx, fy);
    canvasAt(72, 22, tx, ty);
    xdotool(*desktop, drag(fx, fy, tx, ty));
    shoot(window, "edited");
    xdotool(*desktop, "key ctrl+s");
    const std::string afterDrops = ReadFile(f.file);
    {
      const Template saved = readTemplate(afterDrops);
      const TemplateText* customer = textOf(saved, "客户");
      ASSERT_TRUE(customer);
      EXPECT_EQ(customer->kind, kMasterField);
      EXPECT_EQ(customer->band, Band::Header);
      // The grid snaps to whole millimetres: within half of one of the drop.
      EXPECT_NEAR(customer->x, 100.2, 0.5);
      EXPECT_NEAR(customer->y, 12.3, 0.5);
      const TemplateTable& table = tableOf(saved);
      ASSERT_EQ(table.rows[0].cells.size(), 3u);
      EXPECT_EQ(table.rows[0].cells[2].text, "单价") << "the caption in the header row";
      EXPECT_EQ(table.rows[1].cells[2].text, "单价");
      EXPECT_EQ(table.rows[1].cells[2].kind, kDetailField);
      EXPECT_EQ(table.rows[0].cells[0].width, 72);
      EXPECT_EQ(table.rows[1].cells[0].width, 72);
    }

    // A property typed into the panel: the dropped field's font size.
    canvasAt(105, 14, tx, ty);
    xdotool(*desktop, "mousemove " + std::to_string(tx) + " " + std::to_string(ty) + " click 1");
    ASSERT_EQ(view.editor().selection().size(), 1u);
    GtkWidget* size = property(window, "字号 (磅)");
    ASSERT_TRUE(size && gtk_widget_get_mapped(size));
    onScreen(size, 10, gtk_widget_get_allocated_height(size) / 2, tx, ty);
    xdotool(*desktop, "mousemove " + std::to_string(tx) + " " + std::to_string(ty) +
                          " click --repeat 3 1 sleep 0.1 type 14");
    xdotool(*desktop, "key Return");
    // And moved by the arrow keys on the canvas: 5 mm right with Shift.
    canvasAt(105, 14, tx, ty);
    xdotool(*desktop, "mousemove " + std::to_string(tx) + " " + std::to_string(ty) +
                          " click 1 key shift+Right");
    xdotool(*desktop, "key ctrl+s");
    {
      const Template saved = readTemplate(ReadFile(f.file));
      const TemplateText* customer = textOf(saved, "客户");
      ASSERT_TRUE(customer);
      EXPECT_EQ(customer->style.fontSize, 14);
      EXPECT_NEAR(customer->x, std::round(100.2) + 5, 1e-9);
      EXPECT_NEAR(customer->y, std::round(12.3), 1e-9);
    }
    shoot(window, "styled");
    // Two steps back (the move, the font size) give back the saved file
    // exactly; three more (the border, the column, the field) the original.
    xdotool(*desktop, "key ctrl+z key ctrl+z key ctrl+s");
    EXPECT_EQ(ReadFile(f.file), afterDrops);
    xdotool(*desktop, "key ctrl+z key ctrl+z key ctrl+z key ctrl+s");
    EXPECT_EQ(ReadFile(f.file), original);
    xdotool(*desktop, "key ctrl+y");
    EXPECT_TRUE(view.editor().dirty());
  }
}

GtkWidget* buttonLabelled(GtkWidget* top, const std::string& label) {
  for (GtkWidget* w : test::widgetsUnder(top))
    if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) && label == gtk_button_get_label(GTK_BUTTON(w)))
      return w;
  return nullptr;
}

std::string clickAt(int x, int y, const char* modifier = nullptr) {
  const std::string at = "mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.1 ";
  return modifier ? at + "keydown " + modifier + " click 1 keyup " + modifier : at + "click 1";
}

TEST(Designer, SelectsShowsSharedPropertiesAlignsCopiesResizesMergesAndGrowsABand) {
  auto* desktop = xvfbDesktop();
  ASSERT_TRUE(desktop);
  Fixture f;
  Template t = readTemplate(kTemplate);
  TemplateText second = std::get<TemplateText>(t.pages[0].elements[0]);
  second.x = 50, second.y = 11, second.field = "第二";
  t.pages[0].elements.push_back(second);
  writeFileAtomically(f.file, writeTemplate(t));
  Window shown;
  GtkWidget* window = shown.window;
  {
    DesignView view(shown.area, f.file, f.actions(), f.designData());
    GtkWidget* canvas = named(window, "designer-canvas");
    ASSERT_TRUE(pumpUntil(*desktop, [&] { return gtk_widget_get_mapped(canvas); }));
    pumpUntil(*desktop, [] { return false; }, 300);
    auto canvasAt = [&](double xMm, double yMm, int& sx, int& sy) { onCanvas(view, canvas, xMm, yMm, sx, sy); };
    auto press = [&](const char* label) {
      GtkWidget* b = buttonLabelled(window, label);
      ASSERT_TRUE(b) << label;
      int x, y;
      onScreen(b, gtk_widget_get_allocated_width(b) / 2, gtk_widget_get_allocated_height(b) / 2, x, y);
      xdotool(*desktop, clickAt(x, y));
    };
    int x1, y1, x2, y2;
    // A rubber band over the report header takes both texts.
    canvasAt(120, 1, x1, y1);
    canvasAt(1, 19, x2, y2);
    xdotool(*desktop, drag(x1, y1, x2, y2));
    EXPECT_EQ(view.editor().selection().size(), 2u);
    // The panel shows what both share, and leaves empty what differs.
    auto value = [&](const char* caption) -> std::string {
      GtkWidget* entry = property(window, caption);
      return entry ? gtk_entry_get_text(GTK_ENTRY(entry)) : "?";
    };
    EXPECT_EQ(value("左 (mm)"), "");
    EXPECT_EQ(value("宽 (mm)"), "80");
    EXPECT_EQ(value("字体"), "宋体");
    // A click takes one, Shift+click adds the other; both align to the first one's left edge.
    canvasAt(20, 5, x1, y1);
    xdotool(*desktop, clickAt(x1, y1));
    EXPECT_EQ(view.editor().selection().size(), 1u);
    canvasAt(60, 14, x1, y1);
    xdotool(*desktop, clickAt(x1, y1, "shift"));
    EXPECT_EQ(view.editor().selection().size(), 2u);
    press("左对齐");
    ASSERT_TRUE(textOf(view.editor().content(), "第二"));
    EXPECT_EQ(textOf(view.editor().content(), "第二")->x, 0);
    // Copied and pasted by keys, the copy selected; Delete takes it away again.
    auto texts = [&] {
      size_t n = 0;
      for (const TemplateElement& e : view.editor().content().pages[0].elements) n += std::holds_alternative<TemplateText>(e);
      return n;
    };
    canvasAt(60, 14, x1, y1);
    xdotool(*desktop, clickAt(x1, y1) + " key ctrl+c key ctrl+v");
    EXPECT_EQ(texts(), 3u);
    xdotool(*desktop, "key Delete");
    EXPECT_EQ(texts(), 2u);
    // The first text's lower right handle dragged 10 mm right and 4 mm down.
    canvasAt(20, 5, x1, y1);
    xdotool(*desktop, clickAt(x1, y1));
    canvasAt(80, 10, x1, y1);
    canvasAt(90, 14, x2, y2);
    xdotool(*desktop, drag(x1, y1, x2, y2));
    // The header row's two cells merged.
    canvasAt(30, 23, x1, y1);
    xdotool(*desktop, clickAt(x1, y1));
    canvasAt(75, 23, x1, y1);
    xdotool(*desktop, clickAt(x1, y1, "shift"));
    press("合并单元格");
    // The merged box's right border is its last column's: dragged 10 mm, that column widens.
    canvasAt(90, 23, x1, y1);
    canvasAt(100, 23, x2, y2);
    xdotool(*desktop, drag(x1, y1, x2, y2));
    // The report header's lower edge dragged 5 mm down, right of the table and the texts.
    canvasAt(150, 20, x1, y1);
    canvasAt(150, 25, x2, y2);
    xdotool(*desktop, drag(x1, y1, x2, y2));
    shoot(window, "arranged");
    xdotool(*desktop, "key ctrl+s");
    const Template saved = readTemplate(ReadFile(f.file));
    const TemplateText* title = textOf(saved, "发货单");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->width, 90);
    EXPECT_EQ(title->height, 14);
    EXPECT_EQ(textOf(saved, "第二")->x, 0);
    EXPECT_EQ(saved.pages[0].headerHeight, 25);
    for (const TemplateRow& row : tableOf(saved).rows) {
      EXPECT_EQ(row.cells[0].width, 60);
      EXPECT_EQ(row.cells[1].width, 40);
    }
    const auto& merges = tableOf(saved).merges;
    ASSERT_EQ(merges.size(), 1u);
    EXPECT_EQ((std::vector<int>{merges[0].top, merges[0].left, merges[0].bottom, merges[0].right}),
              (std::vector<int>{0, 0, 0, 1}));
  }
}

const TemplateShape* shapeOf(const Template& t, ShapeKind kind) {
  for (const TemplateElement& e : t.pages[0].elements)
    if (const auto* s = std::get_if<TemplateShape>(&e); s && s->type == kind) return s;
  return nullptr;
}

TEST(Designer, ABarcodeFromTheToolboxBecomesAQrCodeAndThePageFooterGrows) {
  auto* desktop = xvfbDesktop();
  ASSERT_TRUE(desktop);
  tulka::text::useShippedFontAliases();
  Fixture f;
  Template t = readTemplate(kTemplate);
  t.pages[0].pageFooterHeight = 10;
  writeFileAtomically(f.file, writeTemplate(t));
  Window shown;
  GtkWidget* window = shown.window;
  {
    DesignView view(shown.area, f.file, f.actions(), f.designData());
    GtkWidget* canvas = named(window, "designer-canvas");
    GtkWidget* tools = named(window, "designer-tools");
    ASSERT_TRUE(canvas && tools);
    ASSERT_TRUE(pumpUntil(*desktop, [&] { return gtk_widget_get_mapped(canvas) && gtk_widget_get_mapped(tools); }));
    pumpUntil(*desktop, [] { return false; }, 300);
    auto canvasAt = [&](double xMm, double yMm, int& sx, int& sy) { onCanvas(view, canvas, xMm, yMm, sx, sy); };
    // Where the toolbox's tool of that caption is on the screen.
    auto tool = [&](const std::string& caption, int& sx, int& sy) {
      const auto& all = designerTools();
      for (size_t i = 0; i < all.size(); ++i)
        if (caption == all[i].names[0]) return treeRow(tools, std::to_string(i).c_str(), sx, sy), true;
      return false;
    };
    int fx, fy, tx, ty;
    // A barcode onto the report header, 120 mm across and 4 mm down.
    ASSERT_TRUE(tool("条码/二维码", fx, fy));
    canvasAt(120.2, 4.3, tx, ty);
    xdotool(*desktop, drag(fx, fy, tx, ty));
    ASSERT_TRUE(pumpUntil(*desktop, [&] { return shapeOf(view.editor().content(), ShapeKind::Barcode); }))
        << "no barcode was dropped";
    // Its symbology chosen in the panel: the list opened, qr picked by the keys.
    GtkWidget* symbology = property(window, "条码种类");
    ASSERT_TRUE(symbology && gtk_widget_get_mapped(symbology));
    onScreen(symbology, 20, gtk_widget_get_allocated_height(symbology) / 2, tx, ty);
    int qr = 0;
    while (barcodeSymbologies()[static_cast<size_t>(qr)] != "qr") ++qr;
    std::string keys = "mousemove " + std::to_string(tx) + " " + std::to_string(ty) + " click 1 sleep 0.4";
    for (int i = 0; i < qr; ++i) keys += " key Down";
    xdotool(*desktop, keys + " key Return");
    // A rectangle into the page footer band, drawn below the report footer.
    const Sheet sheet = sheetOf(view.editor().content(), 0);
    ASSERT_EQ(sheet.bands.back().kind, SheetBandKind::PageFooter);
    const double footerTop = sheet.bands.back().top, footerBottom = sheet.bands.back().bottom();
    ASSERT_TRUE(tool("矩形", fx, fy));
    canvasAt(10, footerTop + 2, tx, ty);
    xdotool(*desktop, drag(fx, fy, tx, ty));
    ASSERT_TRUE(pumpUntil(*desktop, [&] { return shapeOf(view.editor().content(), ShapeKind::Rectangle); }))
        << "no rectangle was dropped";
    // The page footer's lower edge dragged 6 mm down.
    int x1, y1, x2, y2;
    canvasAt(150, footerBottom, x1, y1);
    canvasAt(150, footerBottom + 6, x2, y2);
    xdotool(*desktop, drag(x1, y1, x2, y2) + " key Escape");  // nothing selected: the page's bands in the panel
    EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(property(window, "页脚高 (mm)"))), std::string("16"));
    shoot(window, "drawn");
    xdotool(*desktop, "key ctrl+s");
    const Template saved = readTemplate(ReadFile(f.file));
    const TemplateShape* barcode = shapeOf(saved, ShapeKind::Barcode);
    ASSERT_TRUE(barcode);
    EXPECT_EQ(barcode->symbology, "qr");
    EXPECT_EQ(barcode->band, Band::Header);
    EXPECT_NEAR(barcode->x, 120.2, 0.5);
    EXPECT_NEAR(barcode->y, 4.3, 0.5);
    const TemplateShape* rectangle = shapeOf(saved, ShapeKind::Rectangle);
    ASSERT_TRUE(rectangle);
    EXPECT_EQ(rectangle->band, Band::PageFooter);
    EXPECT_NEAR(rectangle->y, 2, 0.5);
    EXPECT_NEAR(saved.pages[0].pageFooterHeight, 16, 0.5);
  }
}

// The text of the first label under `top` that begins with `prefix`.
std::string labelStarting(GtkWidget* top, const std::string& prefix) {
  for (GtkWidget* w : test::widgetsUnder(top))
    if (GTK_IS_LABEL(w) && std::string(gtk_label_get_text(GTK_LABEL(w))).rfind(prefix, 0) == 0)
      return gtk_label_get_text(GTK_LABEL(w));
  return {};
}

TEST(Designer, AFileThatDoesNotLoadShowsWhereIsNeverSavedOverAndOpensOnceFixed) {
  auto* desktop = xvfbDesktop();
  ASSERT_TRUE(desktop);
  Fixture f;
  const std::string broken = "{\n  \"format\": \"tulka-report-template\",\n  \"version\": 1,\n  \"pages\": [1,]\n}\n";
  writeFile(f.file, broken);
  Window shown;
  GtkWidget* window = shown.window;
  {
    DesignView view(shown.area, f.file, f.actions(), f.designData());
    GtkWidget* canvas = named(window, "designer-canvas");
    ASSERT_TRUE(pumpUntil(*desktop, [&] { return gtk_widget_get_mapped(canvas); }));
    const std::string fault = labelStarting(window, "模板文件");
    EXPECT_NE(fault.find("无法载入\n第 4 行第 15 列：应为 JSON 值"), std::string::npos) << "[" << fault << "]";
    EXPECT_TRUE(named(window, "designer-data")) << "the data is there to design with";
    EXPECT_FALSE(gtk_widget_get_sensitive(buttonLabelled(window, "保存")));
    int x, y;
    onScreen(canvas, 200, 200, x, y);
    xdotool(*desktop, clickAt(x, y) + " key ctrl+s");
    EXPECT_EQ(ReadFile(f.file), broken);
    EXPECT_EQ(labelStarting(window, "模板文件"), "模板文件没有载入，不能保存");
    // Fixed on disk, it loads; a second page is chosen from the page list.
    Template fixed = readTemplate(kTemplate);
    fixed.pages.push_back(fixed.pages[0]);
    fixed.pages[1].headerHeight = 33;
    writeFileAtomically(f.file, writeTemplate(fixed));
    ASSERT_TRUE(pumpUntil(*desktop, [&] { return view.editor().content().pages.size() == 2; }, 5000));
    EXPECT_TRUE(gtk_widget_get_sensitive(buttonLabelled(window, "保存")));
    GtkWidget* pages = nullptr;
    for (GtkWidget* w : test::widgetsUnder(window))
      if (GTK_IS_COMBO_BOX_TEXT(w) && gtk_widget_get_visible(w) &&
          gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(w)), nullptr) == 2)
        pages = w;
    ASSERT_TRUE(pages) << "no page list";
    EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(property(window, "报表头高 (mm)"))), std::string("20"));
    gtk_combo_box_set_active(GTK_COMBO_BOX(pages), 1);
    EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(property(window, "报表头高 (mm)"))), std::string("33"));
  }
}

}  // namespace
}  // namespace tulka::engine
