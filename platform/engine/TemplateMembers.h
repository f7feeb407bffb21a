// The template members of the report engine's Facade, written once: the
// engine's Facade, the host's typed client of it (TtrReportFacade), the
// recording engine of the host's tests and the ReportHost control declare,
// forward and dispatch them from this list, so that a member and its
// arguments cannot differ between them.
//
// TULKA_TEMPLATE_MEMBERS(X) calls X(kind, name, hostId, ((type, argument), ...))
// for each member, where kind is
//   NEW  it starts a template                     (returns nothing)
//   ADD  it adds an item and returns its index    (an int32_t; the control's
//        member returns it in a last argument "result")
//   SET  it changes the template                  (returns nothing)
// hostId is the member's DISPID on the ReportHost control, and the argument
// names are the names a caller may pass them by. The members whose shape
// differs on the control (ExpandTemplateTableRow takes a page and a table
// there) and those without arguments are written out where they are used.
#pragma once

#define TULKA_TEMPLATE_MEMBERS(X)                                                                                    \
  X(NEW, CreateTemplate, 216, ((const std::string&, TemplateName), (int32_t, flag)))                                 \
  X(SET, SetTempatePageMargin, 217,                                                                                  \
    ((int32_t, marginLeft), (int32_t, marginTop), (int32_t, marginRight), (int32_t, marginBottom)))                  \
  X(ADD, AddTemplateTable, 220, ((int32_t, pageIndex)))                                                              \
  X(ADD, AddTemplateTableRow, 221, ((int32_t, pageIndex), (int32_t, elementIndex)))                                  \
  X(ADD, AddTemplateTableCell, 222,                                                                                  \
    ((int32_t, pageIndex), (int32_t, elementIndex), (int32_t, rowIndex), (const std::string&, text),                 \
     (int32_t, fieldKind), (double, cellWidth)))                                                                     \
  X(SET, SetTemplateTableCellTextAlign, 223,                                                                         \
    ((int32_t, pageIndex), (int32_t, elementIndex), (int32_t, rowIndex), (int32_t, cellIndex),                       \
     (int32_t, hAlign), (int32_t, vAlign)))                                                                          \
  X(SET, SetTemplateTableCellFont, 224,                                                                              \
    ((int32_t, pageIndex), (int32_t, elementIndex), (int32_t, rowIndex), (int32_t, cellIndex),                       \
     (const std::string&, fontName), (int32_t, fontSize), (bool, isBoldFont), (bool, isItalic),                      \
     (bool, isUnderline)))                                                                                           \
  X(SET, MergeTemplateTableCell, 225,                                                                                \
    ((int32_t, pageIndex), (int32_t, elementIndex), (int32_t, topLeftRowIndex), (int32_t, topLeftCellIndex),         \
     (int32_t, rightBottomRowIndex), (int32_t, rightBottomCellIndex)))                                               \
  X(SET, SetTemplateTableCellLineVisible, 230,                                                                       \
    ((int32_t, pageIndex), (int32_t, elementIndex), (int32_t, rowIndex), (int32_t, cellIndex),                       \
     (bool, leftLineVisible), (bool, topLineVisible), (bool, rightLineVisible), (bool, bottomLineVisible)))          \
  X(SET, SetTemplateTableRowHeight, 231,                                                                             \
    ((int32_t, pageIndex), (int32_t, elementIndex), (int32_t, rowIndex), (double, rowHeight)))                       \
  X(SET, SetTemplateTableCellKind, 232,                                                                              \
    ((int32_t, pageIndex), (int32_t, elementIndex), (int32_t, rowIndex), (int32_t, cellIndex),                       \
     (int32_t, cellKind), (double, cellHeight)))                                                                     \
  X(ADD, AddTemplateText, 236,                                                                                       \
    ((int32_t, pageIndex), (double, x), (double, y), (double, width), (double, height), (bool, wordWrap)))           \
  X(SET, SetTemplateTextKind, 237,                                                                                   \
    ((int32_t, pageIndex), (int32_t, elementIndex), (int32_t, fieldKind), (const std::string&, dataField)))          \
  X(SET, SetTemplateTextLineVisible, 238,                                                                            \
    ((int32_t, pageIndex), (int32_t, elementIndex), (bool, leftLineVisible), (bool, rightLineVisible),               \
     (bool, topLineVisible), (bool, bottomLineVisible)))                                                             \
  X(SET, SetTemplateTextLineKind, 239,                                                                               \
    ((int32_t, pageIndex), (int32_t, elementIndex), (int32_t, leftLineKind), (int32_t, rightLineKind),               \
     (int32_t, topLineKind), (int32_t, bottomLineKind)))                                                             \
  X(SET, SetTemplateTextLineWidth, 240,                                                                              \
    ((int32_t, pageIndex), (int32_t, elementIndex), (int32_t, leftLineWidth), (int32_t, rightLineWidth),             \
     (int32_t, topLineWidth), (int32_t, bottomLineWidth)))                                                           \
  X(SET, SetTemplateTextLineColor, 241,                                                                              \
    ((int32_t, pageIndex), (int32_t, elementIndex), (const std::string&, leftLineColor),                             \
     (const std::string&, rightLineColor), (const std::string&, topLineColor),                                       \
     (const std::string&, bottomLineColor)))                                                                         \
  X(SET, SetTemplateTextAlign, 242,                                                                                  \
    ((int32_t, pageIndex), (int32_t, elementIndex), (int32_t, hAlign), (int32_t, vAlign)))                           \
  X(SET, SetTemplateTextFieldFormat, 243, ((int32_t, pageIndex), (int32_t, elementIndex), (int32_t, fieldFormat)))   \
  X(SET, SetTemplateTextFont, 244,                                                                                   \
    ((int32_t, pageIndex), (int32_t, elementIndex), (const std::string&, fontName), (int32_t, fontSize),             \
     (bool, isBoldFont), (bool, isItalic), (bool, isUnderline)))                                                     \
  X(SET, SetTemplateTextFontColor, 245,                                                                              \
    ((int32_t, pageIndex), (int32_t, elementIndex), (const std::string&, fontColor)))                                \
  X(SET, SetTemplateTextBackColor, 246,                                                                              \
    ((int32_t, pageIndex), (int32_t, elementIndex), (const std::string&, backColor)))                                \
  X(SET, SetTemplateReportBandVisible, 247,                                                                          \
    ((int32_t, pageIndex), (bool, reportHeaderVisible), (bool, reportFooterVisible)))                                \
  X(SET, SetTemplateReportBandHeight, 248,                                                                           \
    ((int32_t, pageIndex), (double, reportHeaderHeight), (double, reportFooterHeight)))                              \
  X(ADD, AddTemplateCustomPage, 250, ((bool, reportHeaderVisible), (bool, reportFooterVisible)))                     \
  X(SET, SetSitePath, 261, ((const std::string&, ASitePath)))

// Each argument (type, name) of a member's list made a parameter, its type
// alone, the argument passed on, or its name in a dispatch table:
// TULKA_EACH(TULKA_PARAMETER, arguments) gives "int32_t pageIndex, double x".
#define TULKA_PARAMETER(type, name) type name
#define TULKA_TYPE(type, name) type
#define TULKA_FORWARD(type, name) name
#define TULKA_NAME(type, name) #name
#define TULKA_EACH(m, arguments) TULKA_EACH_LIST(m, TULKA_UNPARENTHESIZED arguments)
#define TULKA_UNPARENTHESIZED(...) __VA_ARGS__
#define TULKA_EACH_LIST(m, ...) TULKA_EACH_COUNT(__VA_ARGS__, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)(m, __VA_ARGS__)
#define TULKA_EACH_COUNT(a1, a2, a3, a4, a5, a6, a7, a8, a9, n, ...) TULKA_EACH_##n
#define TULKA_EACH_1(m, a) m a
#define TULKA_EACH_2(m, a, ...) m a, TULKA_EACH_1(m, __VA_ARGS__)
#define TULKA_EACH_3(m, a, ...) m a, TULKA_EACH_2(m, __VA_ARGS__)
#define TULKA_EACH_4(m, a, ...) m a, TULKA_EACH_3(m, __VA_ARGS__)
#define TULKA_EACH_5(m, a, ...) m a, TULKA_EACH_4(m, __VA_ARGS__)
#define TULKA_EACH_6(m, a, ...) m a, TULKA_EACH_5(m, __VA_ARGS__)
#define TULKA_EACH_7(m, a, ...) m a, TULKA_EACH_6(m, __VA_ARGS__)
#define TULKA_EACH_8(m, a, ...) m a, TULKA_EACH_7(m, __VA_ARGS__)
#define TULKA_EACH_9(m, a, ...) m a, TULKA_EACH_8(m, __VA_ARGS__)

// A member's result: int32_t for ADD, void for the others.
#define TULKA_RESULT_NEW void
#define TULKA_RESULT_SET void
#define TULKA_RESULT_ADD int32_t
#define TULKA_RESULT(kind) TULKA_RESULT_##kind

// The declaration in a class that answers the members as the engine does,
// and its dispatch table's entry (`Self` names the class, `id` counts).
#define TULKA_DISPATCH_TEMPLATE_MEMBER(kind, name, hostId, arguments) \
  .method(id++, #name, &Self::name, {TULKA_EACH(TULKA_NAME, arguments)})
#define TULKA_DECLARE_TEMPLATE_MEMBER(kind, name, hostId, arguments) \
  TULKA_RESULT(kind) name(TULKA_EACH(TULKA_PARAMETER, arguments));

// The ReportHost control's declaration: an ADD's index comes back in a last
// argument "result".
#define TULKA_CONTROL_RESULT_NEW
#define TULKA_CONTROL_RESULT_SET
#define TULKA_CONTROL_RESULT_ADD , int32_t& result
#define TULKA_CONTROL_RESULT_NAME_NEW
#define TULKA_CONTROL_RESULT_NAME_SET
#define TULKA_CONTROL_RESULT_NAME_ADD , "result"
#define TULKA_DECLARE_CONTROL_MEMBER(kind, name, hostId, arguments) \
  void name(TULKA_EACH(TULKA_PARAMETER, arguments) TULKA_CONTROL_RESULT_##kind);
