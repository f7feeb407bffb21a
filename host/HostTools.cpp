// The command-line tools of TulkaHost, run through the container:
// "tulka eval ..." lets users try their row-number expressions, "tulka load
// DOCUMENT.json" their report data documents before they print them.
#include <sys/stat.h>

#include <charconv>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <simdjson.h>

#include "host/PrintTool.h"
#include "host/thDataReader.h"
#include "host/trExpressions.h"
#include "host/trRecordingEngine.h"
#include "lib/tkTool.h"
#include "platform/text/CodePage.h"

namespace {

// An object of a simdjson document; the document outlives it.
class TSimdJsonObject : public TthJsonObject {
 public:
  explicit TSimdJsonObject(simdjson::dom::object object) : Object(object) {}

  // Compares names exactly, case included, in document order: with {"a": 1, "a": 2}, asking for
  // "a" gives 1. A missing member returns false and leaves value untouched, whereas a null member
  // returns true with an empty value.
  bool Member(std::string_view name, TthValue& value) const override {
    for (auto field : Object)
      if (field.key == name) {
        value = ValueOf(field.value);
        return true;
      }
    return false;
  }

 private:
  TthValue ValueOf(simdjson::dom::element e) const {
    using simdjson::dom::element_type;
    switch (e.type()) {
      case element_type::NULL_VALUE: return TthValue();
      case element_type::BOOL: return TthValue::OfBoolean(e.get_bool().value_unsafe());
      // Numbers all become doubles, so integers are exact up to 2^53.
      case element_type::INT64: return TthValue::OfNumber(static_cast<double>(e.get_int64().value_unsafe()));
      case element_type::UINT64: return TthValue::OfNumber(static_cast<double>(e.get_uint64().value_unsafe()));
      case element_type::DOUBLE: return TthValue::OfNumber(e.get_double().value_unsafe());
      case element_type::STRING: return TthValue::OfText(e.get_string().value_unsafe());
      case element_type::ARRAY:
      case element_type::OBJECT: {
        TthValue v;
        v.Kind = e.type() == element_type::ARRAY ? TthValue::TKind::List : TthValue::TKind::Object;
        // A list or object also carries its compact JSON text. A deque is used because adding to
        // its end leaves earlier strings where they are; a vector could move them. The texts last
        // as long as this object, and it is mutable because the const Member adds to it.
        v.Text = JsonTexts.emplace_back(simdjson::minify(e));
        if (e.type() == element_type::OBJECT)
          v.Object = std::make_shared<TSimdJsonObject>(e.get_object().value_unsafe());
        return v;
      }
    }
    return TthValue();
  }

  simdjson::dom::object Object;
  mutable std::deque<std::string> JsonTexts;  // the texts of the lists and objects handed out
};

// The one object row given with --row, or no row.
class TEvalRow : public tulka::host::RowSource {
 public:
  // Null when --row is not given. With no field names and no field values by index, this object is
  // the row's one source of values.
  std::shared_ptr<const TthJsonObject> Object;
  const std::vector<std::string>* fieldNames() const override { return nullptr; }
  bool fieldValue(size_t, TthValue&) const override { return false; }
  const TthJsonObject* rowObject() const override { return Object.get(); }
};

// Returns 2 so that callers can return it directly; bad input data gives 1 instead.
int EvalUsage() {
  std::cerr << "usage: tulka eval EXPRESSION [--row JSON]\n"
               "       tulka eval --rownumber N --expr E [--row JSON]\n"
               "Prints the expression's type and text, or the row-number text of row N (0-based)\n"
               "for the row-number expression E. JSON is a row object whose members the\n"
               "expression's identifiers name.\n";
  return 2;
}

int EvalMain(int argc, char** argv) {
  std::vector<std::string> positional;
  std::optional<std::string> rowJson, rowNumber, expression;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // What follows "--" is taken as it stands, so an expression spelled like an option, such as
    // "--row", can still be given.
    if (arg == "--") {
      positional.insert(positional.end(), argv + i + 1, argv + argc);
      break;
    }
    std::optional<std::string>* option = arg == "--row"         ? &rowJson
                                         : arg == "--rownumber" ? &rowNumber
                                         : arg == "--expr"      ? &expression
                                                                : nullptr;
    if (!option) {
      positional.push_back(arg);  // "-1" and "--1" are expressions
      continue;
    }
    // An option without a value, or one given twice, is a usage error; the second does not replace
    // the first.
    if (i + 1 >= argc || *option) return EvalUsage();
    *option = argv[++i];
  }
  int rowIndex = 0;
  if (rowNumber) {
    // The whole text must be a number: "12x" stops before its end and "" gives an error, so both
    // are refused. The largest int is refused too, which keeps rowIndex + 1 within range.
    auto [end, ec] = std::from_chars(rowNumber->data(), rowNumber->data() + rowNumber->size(), rowIndex);
    if (ec != std::errc() || end != rowNumber->data() + rowNumber->size() || rowIndex < 0 ||
        rowIndex == std::numeric_limits<int>::max() || !expression || !positional.empty())
      return EvalUsage();
  } else if (expression || positional.size() != 1) {
    return EvalUsage();
  }

  TEvalRow row;
  // The parser owns the parsed document that row.Object reads from, so it lives at function scope
  // and not inside the block below.
  simdjson::dom::parser parser;
  if (rowJson) {
    simdjson::dom::element root;
    if (auto error = parser.parse(*rowJson).get(root)) {
      std::cerr << "--row 的内容不是有效的 JSON：" << simdjson::error_message(error) << "\n";
      return 1;
    }
    // Text such as [1] or 3 is valid JSON but has no members to name.
    if (root.type() != simdjson::dom::element_type::OBJECT) {
      std::cerr << "--row 的内容应该是一个 JSON 对象\n";
      return 1;
    }
    row.Object = std::make_shared<TSimdJsonObject>(root.get_object().value_unsafe());
  }

  // Failures are thrown: the container prints the message alone and exits with 1.
  tulka::host::RowNumbering numbering(row);
  std::string line;
  if (rowNumber) {
    numbering.setExpression(*expression);
    line = numbering.RowNumberText(rowIndex);
  } else {
    // Identifiers name members of the row; without a row there are none to
    // name, and the evaluator answers as it does without a callback.
    TwdIdentifierFunction identifiers;
    if (rowJson)
      identifiers = [&](const std::string& identifier, std::unique_ptr<TwdParameterList> parameters) {
        // Goes through the same look-up the row-number form uses, so both forms of the command
        // resolve identifiers alike.
        return numbering.IdentifierValue(identifier, std::move(parameters));
      };
    auto e = CreateExpression(tulka::text::toCodePage(positional[0]), identifiers);
    // An empty expression gives no tree: nothing is printed, and that counts as success.
    if (!e) return 0;
    std::string type = ExprTypeName(e->ExprType());
    line = type + " " + tulka::text::fromCodePage(e->AsString());
  }
  std::cout << line << "\n";
  return 0;
}

// Reads the document into a recording engine and prints the data set it got.
int LoadMain(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
    std::cerr << "usage: tulka load DOCUMENT.json\n"
                 "Reads a report data document as the report window does, downloads included, and\n"
                 "prints the data set the engine receives: {\"templateName\": ..., \"tables\": [...]}.\n";
    return 2;
  }
  // On Linux a folder can be opened for reading and fails only when read, so it is singled out
  // first. A path stat cannot reach goes on to the open below, which reports it.
  struct stat st;
  if (stat(argv[1], &st) == 0 && S_ISDIR(st.st_mode)) {
    std::cerr << "无法读取文件“" << argv[1] << "”：这是一个文件夹，不是报表数据文件\n";
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The two tests catch a failed open and a read error. An empty file passes both, and its empty
  // text goes to the reader.
  if (!in.is_open() || in.bad()) {
    std::cerr << "无法读取文件“" << argv[1] << "”：" << std::strerror(errno) << "\n";
    return 1;
  }
  // The plain pointer is kept to call dataSetJson() at the end; hold keeps the object alive until
  // then.
  auto* engine = new tulka::host::RecordingEngine;
  tulka::com::ComPtr<tulka::com::IDispatch> hold(engine);
  tulka::host::FacadeDataTarget target(hold);
  // Failures are thrown: the container prints the message alone and exits with 1.
  TthJsonDataReader(target).LoadFromText(std::move(text));
  // Reached only when the load did not throw, so a failed load prints no partial data set.
  std::cout << engine->dataSetJson() << "\n";
  return 0;
}

// The row of nulls closes the table; a new tool goes above it.
const TtkTool kHostTools[] = {
    {"eval", "EXPRESSION [--row JSON] | --rownumber N --expr E: evaluates a row-number expression", EvalMain},
    {"load", "DOCUMENT.json: reads a report data document and prints the data set the engine gets", LoadMain},
    {"print", "DOCUMENT.json [--printer NAME|INDEX] [--out FILE.pdf] [--preview] [--copies N]: prints a report",
     PrintMain},
    {nullptr, nullptr, nullptr},
};

}  // namespace

TULKA_TOOL_EXPORTS(kHostTools)
