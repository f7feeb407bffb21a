// The designer's captions in the languages SetLanguageKind chooses (0
// Simplified Chinese, 1 Traditional Chinese, 2 English).
#pragma once

#include <array>

namespace tulka::engine {

struct DesignerCaptions {
  const char *designTab, *previewTab;  // with their access keys
  const char *save, *undo, *redo, *grid, *copy, *cut, *paste, *remove;
  const char *alignLeft, *alignCentre, *alignRight, *alignTop, *alignMiddle, *alignBottom, *spreadAcross, *spreadDown;
  const char *merge, *split;
  const char *fit;
  const char *data, *system, *toolbox, *properties;
  const char *text, *binary, *dateTime;  // column types
  // Bands: report header, report footer, then table rows by row kind 0..7
  // (group headers and footers followed by their level from 1), the page bands.
  const char *reportHeader, *reportFooter;
  std::array<const char*, 8> rowKinds;
  const char *pageHeader, *pageFooter;
  // Field kinds 0..14, as shown in the kind list and on the canvas.
  std::array<const char*, 15> fieldKinds;
  const char *newText, *tableColumn;
  // The property panel.
  const char *band, *x, *y, *width, *height, *content, *kind, *format, *font, *fontSize, *bold, *italic,
      *underline, *color, *backColor, *hAlign, *vAlign, *lines, *lineKind, *wrap, *rowHeight;
  const char *headerVisible, *headerHeight, *footerVisible, *footerHeight, *paperWidth, *paperHeight, *landscape;
  const char *pageHeaderVisible, *pageHeaderHeight, *pageFooterVisible, *pageFooterHeight;
  // Drawn elements: a line's or frame's pen, a rectangle's fill, a picture's fit, a barcode's kind.
  const char *pen, *penWidth, *penColor, *fill, *pictureFit, *symbology, *showText, *level;
  std::array<const char*, 3> fits;     // stretched, own size centred, fitted
  std::array<const char*, 6> bands;    // auto, header, footer, page, page header, page footer
  std::array<const char*, 3> hAligns;  // left, centre, right
  std::array<const char*, 3> vAligns;
  std::array<const char*, 7> lineKinds;
  std::array<const char*, 4> sides;    // left, top, right, bottom
  // Closing with unsaved changes.
  const char *unsaved, *saveChoice, *discard, *cancel;  // the choices with their access keys
  const char *saved;        // printf: file, time
  const char *changedOnDisk;  // the file changed while edits were unsaved
  const char *notLoaded;    // saving refused: the file has not loaded
  const char *leaveOut;     // saving a file that opened in part

  // A kind's caption; kinds added after these lists show their first entry's
  // (a table row, a text) rather than running off the list.
  const char* rowKind(int code) const {
    return rowKinds[code >= 0 && code < static_cast<int>(rowKinds.size()) ? code : 0];
  }
  const char* fieldKind(int code) const {
    return fieldKinds[code >= 0 && code < static_cast<int>(fieldKinds.size()) ? code : 0];
  }
};

inline const DesignerCaptions& designerCaptions(int languageKind) {
  static const DesignerCaptions simplified{
      "设计(_D)", "预览(_P)", "保存", "撤销", "重做", "网格", "复制", "剪切", "粘贴", "删除",
      "左对齐", "水平居中", "右对齐", "顶端对齐", "垂直居中", "底端对齐", "横向等距", "纵向等距", "合并单元格", "拆分单元格", "适合",
      "数据", "系统字段", "工具箱", "属性", "文本", "图片", "日期时间",
      "报表头", "报表尾",
      {"表格行", "标题", "列头", "明细", "分组尾", "合计", "页脚行", "分组头"},
      "页眉", "页脚",
      {"文本", "主表字段", "明细字段", "页码", "总页数", "页码说明", "打印日期", "打印日期时间", "合计", "行数",
       "行号", "平均", "最大", "最小", "报表名称"},
      "文本", "表格",
      "所在区", "左 (mm)", "上 (mm)", "宽 (mm)", "高 (mm)", "内容", "种类", "格式", "字体", "字号 (磅)", "粗体",
      "斜体", "下划线", "颜色", "背景色", "水平对齐", "垂直对齐", "边框", "线型", "换行", "行高 (mm)",
      "显示报表头", "报表头高 (mm)", "显示报表尾", "报表尾高 (mm)", "纸宽 (mm)", "纸高 (mm)", "横向",
      "显示页眉", "页眉高 (mm)", "显示页脚", "页脚高 (mm)",
      "线条", "线宽 (像素)", "线条颜色", "填充色", "图片缩放", "条码种类", "显示文字", "分组级别",
      {"拉伸", "原大居中", "适合"},
      {"自动", "报表头", "报表尾", "每页", "页眉", "页脚"},
      {"左", "中", "右"},
      {"上", "中", "下"},
      {"实线", "虚线", "点线", "点划线", "双点划线", "无", "框内实线"},
      {"左", "上", "右", "下"},
      "模板有未保存的修改。关闭前保存吗？", "保存(_S)", "不保存(_N)", "取消(_C)",
      "模板文件“%s”已于 %s 保存",
      "模板文件在磁盘上被修改了；未保存的修改仍在设计器中",
      "模板文件没有载入，不能保存",
      "模板文件中有读不了的部分（见上），保存后这些部分就没有了。仍然保存吗？"};
  static const DesignerCaptions traditional{
      "設計(_D)", "預覽(_P)", "儲存", "復原", "重做", "格線", "複製", "剪下", "貼上", "刪除",
      "靠左對齊", "水平置中", "靠右對齊", "頂端對齊", "垂直置中", "底端對齊", "橫向等距", "縱向等距", "合併儲存格", "分割儲存格", "適合",
      "資料", "系統欄位", "工具箱", "屬性", "文字", "圖片", "日期時間",
      "報表頭", "報表尾",
      {"表格列", "標題", "欄頭", "明細", "分組尾", "合計", "頁尾列", "分組頭"},
      "頁首", "頁尾",
      {"文字", "主表欄位", "明細欄位", "頁碼", "總頁數", "頁碼說明", "列印日期", "列印日期時間", "合計", "列數",
       "列號", "平均", "最大", "最小", "報表名稱"},
      "文字", "表格",
      "所在區", "左 (mm)", "上 (mm)", "寬 (mm)", "高 (mm)", "內容", "種類", "格式", "字型", "字級 (點)", "粗體",
      "斜體", "底線", "顏色", "背景色", "水平對齊", "垂直對齊", "框線", "線型", "換行", "列高 (mm)",
      "顯示報表頭", "報表頭高 (mm)", "顯示報表尾", "報表尾高 (mm)", "紙寬 (mm)", "紙高 (mm)", "橫向",
      "顯示頁首", "頁首高 (mm)", "顯示頁尾", "頁尾高 (mm)",
      "線條", "線寬 (像素)", "線條顏色", "填滿色", "圖片縮放", "條碼種類", "顯示文字", "分組層級",
      {"拉伸", "原大置中", "適合"},
      {"自動", "報表頭", "報表尾", "每頁", "頁首", "頁尾"},
      {"左", "中", "右"},
      {"上", "中", "下"},
      {"實線", "虛線", "點線", "點劃線", "雙點劃線", "無", "框內實線"},
      {"左", "上", "右", "下"},
      "範本有未儲存的修改。關閉前儲存嗎？", "儲存(_S)", "不儲存(_N)", "取消(_C)",
      "範本檔案「%s」已於 %s 儲存",
      "範本檔案在磁碟上被修改了；未儲存的修改仍在設計器中",
      "範本檔案沒有載入，不能儲存",
      "範本檔案中有讀不了的部分（見上），儲存後這些部分就沒有了。仍然儲存嗎？"};
  static const DesignerCaptions english{
      "_Design", "_Preview", "Save", "Undo", "Redo", "Grid", "Copy", "Cut", "Paste", "Delete",
      "Align left", "Centre", "Align right", "Align top", "Middle", "Align bottom", "Spread across", "Spread down",
      "Merge cells", "Split cells", "Fit", "Data", "System fields", "Toolbox", "Properties", "text", "picture", "date and time",
      "Report header", "Report footer",
      {"Table row", "Title", "Column header", "Detail", "Group footer", "Totals", "Page footer row", "Group header"},
      "Page header", "Page footer",
      {"Text", "Master field", "Detail field", "Page number", "Page count", "Page caption", "Print date",
       "Print date and time", "Sum", "Count", "Row number", "Average", "Maximum", "Minimum", "Report name"},
      "Text", "Table",
      "Band", "Left (mm)", "Top (mm)", "Width (mm)", "Height (mm)", "Content", "Kind", "Format", "Font",
      "Size (pt)", "Bold", "Italic", "Underline", "Colour", "Background", "Horizontal", "Vertical", "Lines",
      "Line kind", "Wrap", "Row height (mm)",
      "Report header shown", "Header height (mm)", "Report footer shown", "Footer height (mm)",
      "Paper width (mm)", "Paper height (mm)", "Landscape",
      "Page header shown", "Page header height (mm)", "Page footer shown", "Page footer height (mm)",
      "Line", "Line width (px)", "Line colour", "Fill", "Picture fit", "Symbology", "Show text", "Group level",
      {"Stretched", "Own size, centred", "Fitted"},
      {"Automatic", "Report header", "Report footer", "Every page", "Page header", "Page footer"},
      {"Left", "Centre", "Right"},
      {"Top", "Middle", "Bottom"},
      {"Solid", "Dashed", "Dotted", "Dash-dot", "Dash-dot-dot", "None", "Solid inside"},
      {"Left", "Top", "Right", "Bottom"},
      "The template has unsaved changes. Save them before closing?", "_Save", "Do_n't save", "_Cancel",
      "Template file \"%s\" saved at %s",
      "The template file changed on disk; the unsaved changes stay in the designer",
      "The template file has not loaded: it cannot be saved",
      "Parts of the template file cannot be read (see above); saving leaves them out. Save anyway?"};
  return languageKind == 1 ? traditional : languageKind == 2 ? english : simplified;
}

}  // namespace tulka::engine
