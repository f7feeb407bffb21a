// Any text through CreateExpression and every accessor of the tree, and the
// same text kept by TwdPreparedExpression: both must give the same answers and
// ask the identifier function the same questions. Failures must be the
// system's exceptions; floats must never come out infinite or not a number.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/trExpressions.h"
#include "host/trPreparedExpression.h"

namespace {

// Answers by the identifier's first letter, and logs what it was asked.
struct TIdentifiers {
  std::vector<std::string> Log;
  int Row = 0;

  TwdIdentifierFunction Function() {
    return [this](const std::string& name, std::unique_ptr<TwdParameterList> params) -> std::unique_ptr<TwdExpression> {
      Log.push_back(name + (params ? fmt::format("({})", params->Count()) : ""));
      if (params) {
        if (name[0] == 'X') return nullptr;
        return std::make_unique<TwdIntegerLiteral>(params->Count());
      }
      switch (name[0]) {
        case 'S': return std::make_unique<TwdStringLiteral>(name.substr(1));
        case 'F': return std::make_unique<TwdFloatLiteral>(Row * 1.5);
        case 'I': return std::make_unique<TwdIntegerLiteral>(Row - 1);
        case 'B': return std::make_unique<TwdBooleanLiteral>(Row % 2 == 0);
        case 'E': throw EExpression("E 不可用");
        case 'N': return nullptr;
        default: return std::make_unique<TwdFloatLiteral>(static_cast<double>(name.size()));
      }
    };
  }
};

template <class F>
std::string Outcome(F&& read) {
  try {
    return read();
  } catch (const Exception& e) {
    return std::string("!") + e.what();
  }
}

template <class F>
std::string Counted(F&& read) {
  std::string outcome = Outcome(read);
  return outcome + "#" + std::to_string(LastEvaluationSteps());
}

// Every accessor with the work it took, twice: a failed read must leave the
// tree as it was.
std::string Answers(const TwdExpression* e) {
  if (!e) return "nothing";
  std::string all;
  for (int pass = 0; pass < 2; ++pass) {
    all += Counted([&] { return std::string(ExprTypeName(e->ExprType())); });
    all += "|" + Counted([&] { return e->AsString(); });
    all += "|" + Counted([&] {
             double x = e->AsFloat();
             if (!std::isfinite(x)) {
               std::fprintf(stderr, "AsFloat gave %g\n", x);
               std::abort();
             }
             return fmt::format("{}", x);
           });
    all += "|" + Counted([&] { return std::to_string(e->AsInteger()); });
    all += "|" + Counted([&] { return std::string(e->AsBoolean() ? "T" : "F"); });
    all += "\n";
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  TIdentifiers identifiers;
  Outcome([&] { return Answers(CreateExpression(text, identifiers.Function()).get()); });

  // The text behind a row's number, for rows in a row: numbers of other
  // lengths, a quote, and ones on both sides of 64 bytes, where the sizes of
  // texts start to count.
  TwdPreparedExpression prepared(text);
  const std::string values[] = {"1", "", "22", "3'", std::string(63, '4'), std::string(64, '5'), std::string(65, '6'),
                                std::string(128, '7')};
  for (int row = 1; row <= 8; ++row) {
    const std::string& value = values[row - 1];
    std::string quoted;
    for (char c : value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    TIdentifiers fresh, kept;
    fresh.Row = kept.Row = row;
    std::string expected =
        Outcome([&] { return Answers(CreateExpression("'" + quoted + "'" + text, fresh.Function()).get()); });
    std::string actual = Outcome([&] { return Answers(prepared.Bind(value, kept.Function())); });
    if (actual != expected || kept.Log != fresh.Log) {
      std::fprintf(stderr, "kept and fresh parse differ for row %d:\n%s---\n%s", row, expected.c_str(), actual.c_str());
      std::abort();
    }
  }
  return 0;
}
