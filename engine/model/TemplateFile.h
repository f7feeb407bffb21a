// Internal to the template file's reader and writer (Template.cpp and
// TemplateMedia.cpp): the members' readers, which refuse a value with its
// line and column, and the writers of what differs from the defaults.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include "engine/model/JsonText.h"
#include "engine/model/Template.h"

namespace tulka::engine::templatefile {

// Refuses a member not in `names`: a slip of the author's.
void onlyKnown(const JsonValue& v, std::initializer_list<const char*> names);
const JsonValue& object(const JsonValue& v);
double number(const JsonValue& o, const char* name, double fallback, double least = -1e9);
int code(const JsonValue& o, const char* name, int fallback, int first, int last);
bool flag(const JsonValue& o, const char* name, bool fallback);
std::string text(const JsonValue& o, const char* name);
int32_t color(const JsonValue& o, const char* name, int32_t fallback);
void readBorder(const JsonValue& lines, const char* side, Border& b);
Band readBand(const JsonValue& o);

const char* bandName(Band b);
void writeBorder(JsonWriter& w, const char* side, const Border& b, const Border& d);

// The drawn elements (TemplateMedia.cpp).
std::optional<ShapeKind> shapeKind(const std::string& type);
TemplateShape readShape(const JsonValue& v, ShapeKind kind);
void writeShape(JsonWriter& w, const TemplateShape& s);
// The top-level "watermark" and "labels", and the checks of the paper that
// need them all read.
void readSheetMembers(const JsonValue& root, Template& t);
void writeSheetMembers(JsonWriter& w, const Template& t);

}  // namespace tulka::engine::templatefile
