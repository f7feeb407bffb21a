// The library's own string table.
#pragma once

#include <map>
#include <string>

class TtrResourceManager {
 public:
  static TtrResourceManager& Instance();  // one per library, created on first use
  // The text with the numeric identifier, at most 1023 characters; empty when there is none.
  std::string Text(int id) const;
  void Add(int id, std::string text);  // the tables of the units that own texts

 private:
  std::map<int, std::string> strings_;
};

std::string ResString(int id);
