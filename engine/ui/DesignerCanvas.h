// The designer's centre: one page of the template on its paper, with the
// margins, rulers in millimetres, a snapping grid, the zoom, every band drawn
// and named, the elements drawn as they print, and the selection. The
// author's gestures become the command model's commands; the canvas keeps
// only what a gesture in progress needs.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "engine/model/TemplateEditor.h"

namespace tulka::engine {

class DesignerCanvas {
 public:
  DesignerCanvas(TemplateEditor& editor, int languageKind);
  ~DesignerCanvas();
  DesignerCanvas(const DesignerCanvas&) = delete;
  DesignerCanvas& operator=(const DesignerCanvas&) = delete;

  GtkWidget* widget() const;        // the scrolled canvas
  GtkWidget* drawingArea() const;
  void setZoom(double factor);      // 0: the page's width fits
  void setGrid(bool on);
  void setPage(size_t page);
  size_t page() const;
  void refresh();                   // the template or the selection changed
  // A command the editor refused (a value out of range): the reason.
  std::function<void(const std::string&)> onRefused;

  // Canvas pixels of a point given in millimetres inside the margins, and back.
  void toPixels(double xMm, double yMm, double& x, double& y) const;
  void toMillimetres(double x, double y, double& xMm, double& yMm) const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace tulka::engine
