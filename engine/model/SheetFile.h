// Spreadsheet files of a data set's table: read for LoadDataFromXls, written
// for ExportData. The first row names the columns.
#pragma once

#include <string>
#include <vector>

namespace tulka::engine {

struct SheetData {
  std::vector<std::string> header;             // the column names
  std::vector<std::vector<std::string>> rows;  // a row holds at most header.size() texts
  // Columns whose cells hold the Base64 of a picture: written as pictures in
  // an .xlsx, as a note in a .csv (and in an .xlsx where the bytes are none).
  std::vector<bool> pictures;
};

// Reads the first sheet of an .xlsx, .xls or .csv file (chosen by the name's
// ending, in any letter case). Throws std::runtime_error with a message naming
// the file and the fault.
SheetData readSheet(const std::string& path);

// Writes the table as .xlsx or .csv (by the name's ending). Throws
// std::runtime_error on failure.
void writeSheet(const std::string& path, const std::string& sheetName, const SheetData& data);

// A sheet name Excel takes (at most 31 characters, none of []:*?/\), and a
// text a sheet can hold (malformed UTF-8 made valid).
std::string validSheetName(const std::string& name);
std::string validSheetText(const std::string& text);

}  // namespace tulka::engine
