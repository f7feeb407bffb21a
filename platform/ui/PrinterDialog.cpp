#include "PrinterDialog.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace tulka::ui {

int runPrinterDialog(GtkWindow* parent, PrinterSettings& settings) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(settings.printer.c_str(), parent, GTK_DIALOG_MODAL, "确定", IDOK,
                                                  "取消", IDCANCEL, nullptr);
  gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), IDOK);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
  auto list = [&](int row, const char* label, const std::vector<std::string>& items, int chosen) {
    gtk_grid_attach(GTK_GRID(grid), gtk_label_new(label), 0, row, 1, 1);
    GtkWidget* combo = gtk_combo_box_text_new();
    for (const std::string& item : items) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), item.c_str());
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), chosen);
    gtk_widget_set_sensitive(combo, !items.empty());
    gtk_grid_attach(GTK_GRID(grid), combo, 1, row, 1, 1);
    return combo;
  };
  GtkWidget* printers = settings.printers.empty() ? nullptr : list(0, "打印机", settings.printers, settings.printerIndex);
  GtkWidget* papers = list(1, "纸张", settings.papers, settings.paper);
  GtkWidget* sources = list(2, "纸张来源", settings.sources, settings.source);
  gtk_grid_attach(GTK_GRID(grid), gtk_label_new("方向"), 0, 3, 1, 1);
  GtkWidget* portrait = gtk_radio_button_new_with_label(nullptr, "纵向");
  GtkWidget* landscape = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(portrait), "横向");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(settings.landscape ? landscape : portrait), TRUE);
  GtkWidget* orientation = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_container_add(GTK_CONTAINER(orientation), portrait);
  gtk_container_add(GTK_CONTAINER(orientation), landscape);
  gtk_grid_attach(GTK_GRID(grid), orientation, 1, 3, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), gtk_label_new("份数"), 0, 4, 1, 1);
  GtkWidget* copies = gtk_spin_button_new_with_range(1, 9999, 1);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(copies), std::max(1, settings.copies));
  gtk_grid_attach(GTK_GRID(grid), copies, 1, 4, 1, 1);
  gtk_widget_show_all(grid);
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  if (response == IDOK) {
    if (printers) settings.printerIndex = gtk_combo_box_get_active(GTK_COMBO_BOX(printers));
    settings.paper = gtk_combo_box_get_active(GTK_COMBO_BOX(papers));
    settings.source = gtk_combo_box_get_active(GTK_COMBO_BOX(sources));
    settings.landscape = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(landscape));
    settings.copies = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(copies));
  }
  gtk_widget_destroy(dialog);
  return response == IDOK ? IDOK : IDCANCEL;
}

}  // namespace tulka::ui
