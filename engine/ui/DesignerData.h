// The designer's left side: the data (every table of the data set with its
// columns and types, the master table's fields first, then the system
// fields) in a tree, and the toolbox. Rows of both are dragged onto the
// canvas; what is dragged travels as a text (`dragText`), which the canvas
// reads back with `readDrag`.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/model/DataSet.h"
#include "engine/model/Template.h"

typedef struct _GtkWidget GtkWidget;

namespace tulka::engine {

// The data the designer offers: tables (the master table marked) and their columns.
struct DesignData {
  struct Table {
    std::string name;
    bool master = false;
    std::vector<DataColumn> columns;
  };
  std::vector<Table> tables;
};

// A kind of element the toolbox makes, new at the place it is dropped.
struct DesignerTool {
  std::array<const char*, 3> names;  // in the three languages
  TemplateElement (*make)(int languageKind);
};
const std::vector<DesignerTool>& designerTools();

// What a drag carries: a field of a kind, or a tool of the toolbox.
struct Dragged {
  bool tool = false;
  int index = 0;  // the tool, or the field kind
  std::string field;
};
std::string dragText(const Dragged& d);
bool readDrag(const std::string& text, Dragged& out);

// The drag target both sides agree on.
inline constexpr const char* kDragTarget = "application/x-tulka-design-item";

// The tree and the toolbox, in a vertical pane.
GtkWidget* designerDataPane(const DesignData& data, int languageKind);

}  // namespace tulka::engine
