// Documents the modules print on the printing service's built-in PDF
// printer: files in its folder, TULKA_PDF_DIR (by default ~/Documents/Tulka).
#pragma once

#include <string>

namespace tulka::pos {

// The PDF printer's folder, ending in "/".
std::string pdfFolder();
// Places `pdf` in that folder (made when missing) as "<kind>-<date>-<time>.pdf",
// a name no other file has, and returns the file's path. A file that cannot
// be written whole is removed: a half document would look printed.
std::string writePdf(const std::string& kind, const std::string& pdf);

}  // namespace tulka::pos
