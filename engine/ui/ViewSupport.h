// What the engine's own windows share: their captions and messages in the
// languages SetLanguageKind chooses (0 Simplified Chinese, 1 Traditional
// Chinese, 2 English; any other kind shows Simplified Chinese), and taking
// over the report window's area.
#pragma once

#include <gtk/gtk.h>

namespace tulka::engine {

// Removes whatever the area showed.
inline void emptyArea(GtkWidget* area) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* l = children; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(children);
}

struct ViewCaptions {
  const char *first, *previous, *next, *last, *print, *exportData, *close;
  const char *wholePage, *pageWidth;
  const char* pageOf;       // printf: page, pages
  const char* lineColumn;   // printf: line, column
  const char* structure;    // the designer's left pane
  const char* loaded;       // printf: file, time
  const char* failed;       // printf: file
};

inline const ViewCaptions& viewCaptions(int languageKind) {
  static const ViewCaptions simplified{"首页", "上一页", "下一页", "末页", "打印", "导出", "关闭", "整页", "页宽",
                                       "第 %zu 页 / 共 %zu 页", "第 %d 行第 %d 列：", "模板结构",
                                       "模板文件“%s”已于 %s 载入", "模板文件“%s”无法载入"};
  static const ViewCaptions traditional{"首頁", "上一頁", "下一頁", "末頁", "列印", "匯出", "關閉", "整頁", "頁寬",
                                        "第 %zu 頁 / 共 %zu 頁", "第 %d 行第 %d 列：", "範本結構",
                                        "範本檔案「%s」已於 %s 載入", "範本檔案「%s」無法載入"};
  static const ViewCaptions english{"First", "Previous", "Next", "Last", "Print", "Export", "Close", "Whole page",
                                    "Page width", "Page %zu of %zu", "Line %d, column %d: ", "Template structure",
                                    "Template file \"%s\" loaded at %s", "Template file \"%s\" cannot be loaded"};
  return languageKind == 1 ? traditional : languageKind == 2 ? english : simplified;
}

}  // namespace tulka::engine
