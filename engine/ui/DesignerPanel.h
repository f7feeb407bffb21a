// The designer's right side: the properties of the selection (the page's
// when nothing is selected). Several selected show what they share; a value
// typed or chosen goes to the command model for all of them.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "engine/model/TemplateEditor.h"

namespace tulka::engine {

class DesignerPanel {
 public:
  DesignerPanel(TemplateEditor& editor, int languageKind);
  ~DesignerPanel();
  DesignerPanel(const DesignerPanel&) = delete;
  DesignerPanel& operator=(const DesignerPanel&) = delete;

  GtkWidget* widget() const;
  void setPage(size_t page);  // whose properties show when nothing is selected
  void refresh();
  std::function<void(const std::string&)> onRefused;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace tulka::engine
