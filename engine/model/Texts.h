// The engine's own captions and messages in the three languages that
// SetLanguageKind chooses: 0 Simplified Chinese, 1 Traditional Chinese,
// 2 English. Messages keep their printf-like formats.
#pragma once

#include <stdexcept>
#include <string>

#include <fmt/printf.h>

namespace tulka::engine {

enum class Language { Simplified = 0, Traditional = 1, English = 2 };

enum class Msg {
  TableIndex,      // member, index
  ColumnIndex,     // member, index
  RowIndex,        // member, index
  PageIndex,       // member, index
  ElementIndex,    // member, page, index
  NotTable,        // member, page, index
  NotText,         // member, page, index
  CellIndex,       // member, index
  CellTooLong,     // member, bytes
  TooManyPages,    // limit
  NoService,
  PrintLimit,      // times, limit
  BadTemplateName, // name
  TemplateFault,   // file, line, column, what
  NotPicture,      // row, column
  PageFooter,      // page, count
  Total,
  ExportTitle,
  ExportFilter,
  ExportKind,      // file
  NoTemplate,
  SaveChanges,
  Caption,
  StyleNames,
  PosPrintFailed,  // message
  MergeAcrossKinds,// member
  ExpandNotFound,  // text
  NoMasterField,   // field
  NoDetailField,   // field
  EmptyReport,
  TemplateIo,      // file, reason
  CustomPageFull,
  Colon,
  BadCode,         // member, argument, value, first, last
  NoRoom,
  SaveBeforeDesign,
  NoRoomForRows,
  NoDataTable,     // table
  PictureNotDrawn, // row, column (the reason follows)
  TextClipped,     // text or field, width, height
  NoGroupField,    // page, element, field, table
  BarcodeRefused,  // text or field, symbology, value, reason
  PictureElementNotDrawn, // x, y (the reason follows)
  CellsCut,        // member
  NotFinite,       // member, argument, value
  CalculatedField, // name
  CellExpression,  // page, element, row, cell (from 1)
  TextExpression,  // page, element (from 1)
  NoExpressions,   // element
  ExpressionRow,   // element, table, row (from 1), why
};

const char* message(Language language, Msg msg);

// A message of the language filled with its values.
template <class... A>
std::string say(Language language, Msg msg, const A&... values) {
  return fmt::sprintf(message(language, msg), values...);
}

}  // namespace tulka::engine
