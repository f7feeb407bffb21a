/*
 * Holds the engine's messages in simplified Chinese, traditional Chinese and English, and hands
 * out one by message and language. The table has no keys: a message is found by its position
 * alone, so the Msg enumeration and the rows must change together. The results are printf formats
 * or plain texts, and the caller fills them in.
 */
#include "engine/model/Texts.h"

namespace tulka::engine {

namespace {

// One message in its three languages, indexed by the number of the Language value. The three texts
// share one argument list, so each must take the same types in the same order. Where English needs
// another order it numbers its arguments: "%1$s: element %3$d of page %2$d" still receives the
// name, the page and the element, as the Chinese does. Numbered and plain arguments must not be
// mixed within one text.
struct Entry {
  // Some texts are lists that code takes apart, so a translation must keep their separators and
  // order: the file filter pairs names and patterns with "|", and the four style names are split
  // by ";". Texts that end in a colon are meant to have a reason appended.
  const char* text[3];
};

// In the order of Msg.
const Entry kTexts[] = {
    {{"%s：表索引 %d 超出范围", "%s：表索引 %d 超出範圍", "%s: table index %d out of range"}},
    {{"%s：列索引 %d 超出范围", "%s：列索引 %d 超出範圍", "%s: column index %d out of range"}},
    {{"%s：行索引 %d 超出范围", "%s：行索引 %d 超出範圍", "%s: row index %d out of range"}},
    {{"%s：页索引 %d 超出范围", "%s：頁索引 %d 超出範圍", "%s: page index %d out of range"}},
    {{"%s：第 %d 页没有序号为 %d 的元素", "%s：第 %d 頁沒有序號為 %d 的元素", "%s: page %d has no element %d"}},
    {{"%s：第 %d 页序号为 %d 的元素不是表格", "%s：第 %d 頁序號為 %d 的元素不是表格",
      "%1$s: element %3$d of page %2$d is not a table"}},
    {{"%s：第 %d 页序号为 %d 的元素不是文本", "%s：第 %d 頁序號為 %d 的元素不是文字",
      "%1$s: element %3$d of page %2$d is not a text"}},
    {{"%s：单元格索引 %d 超出范围", "%s：儲存格索引 %d 超出範圍", "%s: cell index %d out of range"}},
    {{"%s：单元格文本有 %d 字节，超过 1 MB，不能接收", "%s：儲存格文字有 %d 位元組，超過 1 MB，不能接收",
      "%s: the cell text has %d bytes, more than 1 MB; refused"}},
    {{"报表超过 %d 页，不能打印", "報表超過 %d 頁，不能列印", "The report has more than %d pages; refused"}},
    {{"没有打印服务，无法打印", "沒有列印服務，無法列印", "There is no printing service; cannot print"}},
    {{"已打印 %d 次，达到打印次数上限 %d 次，不能再打印", "已列印 %d 次，達到列印次數上限 %d 次，不能再列印",
      "Printed %d times, the limit of %d prints; refused"}},
    {{"模板名称“%s”不合法：只能是模板文件夹中的文件", "範本名稱「%s」不合法：只能是範本資料夾中的檔案",
      "Template name \"%s\" is not allowed: only files of the templates folder"}},
    {{"模板文件“%s”第 %d 行第 %d 列：%s", "範本檔「%s」第 %d 行第 %d 列：%s",
      "Template file \"%s\", line %d, column %d: %s"}},
    {{"第 %d 行“%s”列的内容不是图片，打印为空框", "第 %d 行「%s」欄的內容不是圖片，列印為空框",
      "Row %d, column \"%s\" holds no picture; printed as an empty box"}},
    {{"第 %d 页 / 共 %d 页", "第 %d 頁 / 共 %d 頁", "Page %d of %d"}},
    {{"合计", "合計", "Total"}},
    {{"导出数据", "匯出資料", "Export data"}},
    {{"PDF 文件|*.pdf|Excel 报表（版式同打印）|*.report.xlsx|Excel 数据|*.xlsx|CSV 数据|*.csv",
      "PDF 檔案|*.pdf|Excel 報表（版式同列印）|*.report.xlsx|Excel 資料|*.xlsx|CSV 資料|*.csv",
      "PDF files|*.pdf|Excel report (as printed)|*.report.xlsx|Excel data|*.xlsx|CSV data|*.csv"}},
    {{"不能导出为“%s”：请选择 .pdf、.xlsx 或 .csv 文件", "不能匯出為「%s」：請選擇 .pdf、.xlsx 或 .csv 檔案",
      "Cannot export to \"%s\": choose a .pdf, .xlsx or .csv file"}},
    {{"还没有模板：请先调用 CreateTemplate 或设置 TemplateName", "還沒有範本：請先呼叫 CreateTemplate 或設定 TemplateName",
      "There is no template yet: call CreateTemplate or set TemplateName first"}},
    {{"模板有未保存的修改，关闭前保存吗？", "範本有未儲存的修改，關閉前儲存嗎？",
      "The template has unsaved changes. Save them before closing?"}},
    {{"系统提示", "系統提示", "Tulka"}},
    {{"标准;简洁;网格;紧凑", "標準;簡潔;網格;緊湊", "Standard;Plain;Grid;Compact"}},
    {{"小票打印失败：%s", "小票列印失敗：%s", "Receipt printing failed: %s"}},
    {{"%s：合并区域跨越了不同种类的行", "%s：合併區域跨越了不同種類的行", "%s: the merged area spans rows of different kinds"}},
    {{"ExpandTemplateTableRow：模板中没有文本为“%s”的单元格", "ExpandTemplateTableRow：範本中沒有文字為「%s」的儲存格",
      "ExpandTemplateTableRow: no cell of the template has the text \"%s\""}},
    {{"主表没有字段“%s”", "主表沒有欄位「%s」", "The master table has no field \"%s\""}},
    {{"明细表没有字段“%s”", "明細表沒有欄位「%s」", "The detail table has no field \"%s\""}},
    {{"数据集是空的：没有可打印的表", "資料集是空的：沒有可列印的表", "The data set is empty: nothing to print"}},
    {{"模板文件“%s”：%s", "範本檔「%s」：%s", "Template file \"%s\": %s"}},
    {{"自定义页放不下表格的全部行，其余的行没有打印", "自訂頁放不下表格的全部行，其餘的行沒有列印",
      "The custom page cannot hold all rows of its table; the rest were not printed"}},
    {{"：", "：", ": "}},
    {{"%s：%s 的值 %d 不在 %d 到 %d 之间", "%s：%s 的值 %d 不在 %d 到 %d 之間", "%s: %s %d is not between %d and %d"}},
    {{"页边距太大：纸上没有可打印的地方", "頁邊距太大：紙上沒有可列印的地方", "The margins leave no room on the paper"}},
    {{"模板有未保存的修改，设计前先保存到模板文件吗？", "範本有未儲存的修改，設計前先儲存到範本檔嗎？",
      "The template has unsaved changes. Save them to the template file before designing?"}},
    {{"表格的表头和页脚行占满了一页：放不下明细行", "表格的表頭和頁尾列佔滿了一頁：放不下明細列",
      "The table's header and page footer rows fill a whole page: no detail row fits"}},
    {{"没有明细表“%s”", "沒有明細表「%s」", "There is no detail table \"%s\""}},
    {{"第 %d 行“%s”列的图片无法打印，打印为空框：", "第 %d 行「%s」欄的圖片無法列印，列印為空框：",
      "Row %d, column \"%s\": the picture cannot be printed; printed as an empty box: "}},
    {{"文本“%s”放不下它的框（%g × %g 毫米），打印时被截去", "文字「%s」放不下它的框（%g × %g 公釐），列印時被截去",
      "The text \"%s\" does not fit its box (%g × %g mm) and is cut off in print"}},
    {{"第 %d 页第 %d 个元素（表格）按“%s”分组，明细表“%s”没有这个字段：这一层不分组",
      "第 %d 頁第 %d 個元素（表格）按「%s」分組，明細表「%s」沒有這個欄位：這一層不分組",
      "The table (element %2$d of page %1$d) groups by \"%3$s\", which the detail table \"%4$s\" does not have; that level is not grouped"}},
    {{"条码“%s”（%s）没有打印：值“%s”不能编码（%s）", "條碼「%s」（%s）沒有列印：值「%s」不能編碼（%s）",
      "The barcode \"%s\" (%s) is not printed: the value \"%s\" cannot be encoded (%s)"}},
    {{"位于 (%g, %g) 毫米的图片无法打印，打印为空框：", "位於 (%g, %g) 公釐的圖片無法列印，列印為空框：",
      "The picture at (%g, %g) mm cannot be printed; printed as an empty box: "}},
    {{"%s：单元格数据在一个单元格中间结束", "%s：儲存格資料在一個儲存格中間結束", "%s: the cells end inside a cell"}},
    {{"%s：%s 的值 %g 不是有限的数", "%s：%s 的值 %g 不是有限的數", "%s: %s %g is not a finite number"}},
    {{"计算字段“%s”", "計算欄位「%s」", "Calculated field \"%s\""}},
    {{"第 %d 页第 %d 个元素第 %d 行第 %d 格的表达式", "第 %d 頁第 %d 個元素第 %d 行第 %d 格的運算式",
      "The expression of page %d, element %d, row %d, cell %d"}},
    {{"第 %d 页第 %d 个元素的表达式", "第 %d 頁第 %d 個元素的運算式", "The expression of page %d, element %d"}},
    {{"%s：没有报表宿主，无法计算表达式", "%s：沒有報表宿主，無法計算運算式",
      "%s: there is no report host to evaluate expressions"}},
    {{"%s在“%s”表第 %d 行：%s", "%s在「%s」表第 %d 行：%s", "%s, table \"%s\", row %d: %s"}},
};

// Stops the build when a message is added to Msg without a row here, or a row without a message.
// It relies on ExpressionRow being the last value, so a message added after it must take its place
// in this line. Two rows in the wrong order have the right count and pass, and would show the
// wrong text or read arguments of the wrong type.
static_assert(sizeof kTexts / sizeof kTexts[0] == static_cast<size_t>(Msg::ExpressionRow) + 1, "a text per message");

}  // namespace

// The pointer is to a string literal, so it stays valid for the whole run and must not be freed or
// changed.
const char* message(Language language, Msg msg) {
  int l = static_cast<int>(language);
  // A language number outside 0 to 2 gives simplified Chinese instead of reading past the row.
  if (l < 0 || l > 2) l = 0;
  // The message has no such fallback: it must be a value of Msg, since its number is used directly
  // as the row.
  return kTexts[static_cast<size_t>(msg)].text[l];
}

}  // namespace tulka::engine
