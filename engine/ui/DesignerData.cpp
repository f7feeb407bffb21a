/*
 * Builds the pane the author drags from: a tree of tables, columns and system fields above a list
 * of tools. Rows that can be dropped carry a hidden text written by dragText; GTK hands it over
 * during the drag, and readDrag turns it back into a Dragged. A field travels as its kind and
 * column name, a tool as its position in designerTools, whose entries pair the names in three
 * languages with a function making a default element.
 */
#include "engine/ui/DesignerData.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>

#include "engine/ui/DesignerCaptions.h"

namespace tulka::engine {

namespace {

// The view shows kCaption alone; kDrag stays hidden in the store. kColumns is the count the stores
// are created with, so it stays last, and a new column needs its type added in both
// gtk_tree_store_new calls.
enum Column { kCaption, kDrag, kColumns };

TemplateElement newText(int language) {
  TemplateText t;
  t.field = designerCaptions(language).newText;
  return t;
}

TemplateElement newTable(int language) {
  // A header row over a detail row: the author drops columns into it.
  TemplateTable t;
  TemplateRow header, detail;
  header.kind = kHeaderRow;
  detail.kind = kDetailRow;
  TemplateCell caption, field;
  caption.text = designerCaptions(language).tableColumn;
  caption.style = field.style = defaultCellStyle();
  caption.style.bold = true;
  // Equal widths keep the caption standing over its field. The cells are copied into their rows
  // below, so they must be complete by then.
  caption.width = field.width = 30;
  field.kind = kDetailField;
  header.cells.push_back(caption);
  detail.cells.push_back(field);
  t.rows = {header, detail};
  return t;
}

TemplateElement newField(int language) {
  TemplateText t = std::get<TemplateText>(newText(language));
  t.kind = kMasterField;
  // Drops the caption newText filled in: for a master field this member names the column, which
  // the author has yet to choose.
  t.field.clear();
  return t;
}

TemplateElement newShape(ShapeKind kind, double width, double height) {
  TemplateShape s;
  s.type = kind;
  s.width = width, s.height = height;
  return s;
}

TemplateElement newLine(int) { return newShape(ShapeKind::Line, 40, 0); }
TemplateElement newRectangle(int) { return newShape(ShapeKind::Rectangle, 40, 20); }

TemplateElement newPicture(int) {
  // Of a master field the author names; the file holds no picture of its own yet.
  TemplateShape s = std::get<TemplateShape>(newShape(ShapeKind::Picture, 30, 20));
  s.kind = kMasterField;
  return s;
}

TemplateElement newBarcode(int) {
  TemplateShape s = std::get<TemplateShape>(newShape(ShapeKind::Barcode, 40, 15));
  s.field = "123456";
  return s;
}

// Leaves the selection data unset when no row is selected or the row's drag text is empty, as it
// is for headings.
void setDragData(GtkWidget* view, GtkSelectionData* data) {
  GtkTreeModel* model = nullptr;
  GtkTreeIter it;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &model, &it)) return;
  gchar* text = nullptr;
  gtk_tree_model_get(model, &it, kDrag, &text, -1);
  if (text && *text)
    gtk_selection_data_set(data, gdk_atom_intern_static_string(kDragTarget), 8, reinterpret_cast<guchar*>(text),
                           static_cast<int>(strlen(text)));
  // gtk_tree_model_get returned a copy of the string, which is ours to free.
  g_free(text);
}

// A tree view whose rows with a drag text are dragged onto the canvas.
GtkWidget* dragSourceView(GtkTreeStore* store, const char* heading) {
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  // The view holds its own reference, so the store now lives as long as the view, and callers must
  // not release it again.
  g_object_unref(store);
  gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view), -1, heading, gtk_cell_renderer_text_new(), "text",
                                              kCaption, nullptr);
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>(kDragTarget), GTK_TARGET_SAME_APP, 0}};
  gtk_tree_view_enable_model_drag_source(GTK_TREE_VIEW(view), GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(view, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget* w, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
                     setDragData(w, data);
                   }),
                   nullptr);
  // Expands only the rows already there, so the store has to be filled before it is passed in.
  gtk_tree_view_expand_all(GTK_TREE_VIEW(view));
  return view;
}

GtkWidget* scrolled(GtkWidget* child) {
  GtkWidget* s = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(s), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(s), child);
  return s;
}

}  // namespace

// The names stand in language order 0, 1, 2. An entry's position is what a drag carries.
const std::vector<DesignerTool>& designerTools() {
  static const std::vector<DesignerTool> tools{
      {{"文本", "文字", "Text"}, newText},
      {{"数据字段", "資料欄位", "Data field"}, newField},
      {{"表格", "表格", "Table"}, newTable},
      {{"图片", "圖片", "Picture"}, newPicture},
      {{"直线", "直線", "Line"}, newLine},
      {{"矩形", "矩形", "Rectangle"}, newRectangle},
      {{"条码/二维码", "條碼/QR 碼", "Barcode/QR"}, newBarcode},
  };
  return tools;
}

// Three parts parted by tabs: tool 2 gives "tool\t2\t" with nothing after the last tab. The field
// comes last so that a column name may itself hold a tab.
std::string dragText(const Dragged& d) {
  return (d.tool ? "tool\t" : "field\t") + std::to_string(d.index) + "\t" + d.field;
}

// Only a true result makes out usable: a failed range check leaves it already overwritten.
bool readDrag(const std::string& text, Dragged& out) {
  // Without a first tab b is npos too, so one test covers both missing.
  const size_t a = text.find('\t'), b = a == std::string::npos ? a : text.find('\t', a + 1);
  if (b == std::string::npos) return false;
  const std::string what = text.substr(0, a);
  if (what != "tool" && what != "field") return false;
  out.tool = what == "tool";
  // atoi stops at the second tab, so the number needs no cutting out.
  out.index = std::atoi(text.c_str() + a + 1);
  out.field = text.substr(b + 1);
  if (out.tool) return out.index >= 0 && static_cast<size_t>(out.index) < designerTools().size();
  return out.index >= 0 && out.index <= kLastFieldKind;
}

GtkWidget* designerDataPane(const DesignData& data, int language) {
  const DesignerCaptions& c = designerCaptions(language);
  GtkTreeStore* store = gtk_tree_store_new(kColumns, G_TYPE_STRING, G_TYPE_STRING);
  auto add = [&](GtkTreeIter* parent, const std::string& caption, const std::string& drag) {
    GtkTreeIter it;
    gtk_tree_store_append(store, &it, parent);
    gtk_tree_store_set(store, &it, kCaption, caption.c_str(), kDrag, drag.c_str(), -1);
    return it;
  };
  // The master table first: its fields head a report.
  std::vector<const DesignData::Table*> tables;
  // Two passes keep the tables' given order within the masters and within the rest.
  for (const auto& t : data.tables)
    if (t.master) tables.push_back(&t);
  for (const auto& t : data.tables)
    if (!t.master) tables.push_back(&t);
  for (const DesignData::Table* t : tables) {
    GtkTreeIter table = add(nullptr, t->name, "");
    for (const DataColumn& col : t->columns) {
      const char* type = col.type == ColumnType::Binary ? c.binary : col.type == ColumnType::DateTime ? c.dateTime : c.text;
      // The type is for the reader only; the drag text takes the bare column name.
      add(&table, col.name + "  (" + type + ")",
          dragText({false, t->master ? kMasterField : kDetailField, col.name}));
    }
  }
  GtkTreeIter system = add(nullptr, c.system, "");
  for (int kind : {kPageNumber, kPageCount, kPageCaption, kPrintDate, kPrintDateTime, kReportName})
    add(&system, c.fieldKind(kind), dragText({false, kind, ""}));

  GtkTreeStore* tools = gtk_tree_store_new(kColumns, G_TYPE_STRING, G_TYPE_STRING);
  for (size_t i = 0; i < designerTools().size(); ++i) {
    GtkTreeIter it;
    gtk_tree_store_append(tools, &it, nullptr);
    // A language outside 0..2 falls back to the first name, as designerCaptions falls back to
    // Simplified Chinese.
    const char* name = designerTools()[i].names[static_cast<size_t>(language >= 0 && language <= 2 ? language : 0)];
    gtk_tree_store_set(tools, &it, kCaption, name, kDrag, dragText({true, static_cast<int>(i), ""}).c_str(), -1);
  }
  GtkWidget* pane = gtk_paned_new(GTK_ORIENTATION_VERTICAL);
  GtkWidget* dataView = dragSourceView(store, c.data);
  gtk_widget_set_name(dataView, "designer-data");
  GtkWidget* toolView = dragSourceView(tools, c.toolbox);
  gtk_widget_set_name(toolView, "designer-tools");
  // The data tree takes the extra height when the pane grows; neither half can be squeezed below
  // its minimum size.
  gtk_paned_pack1(GTK_PANED(pane), scrolled(dataView), TRUE, FALSE);
  gtk_paned_pack2(GTK_PANED(pane), scrolled(toolView), FALSE, FALSE);
  gtk_paned_set_position(GTK_PANED(pane), 380);
  return pane;
}

}  // namespace tulka::engine
