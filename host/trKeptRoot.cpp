#include "host/trKeptRoot.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "host/trExpressionsInternal.h"
#include "host/trPreparedExpression.h"

using namespace twd;

namespace tulka::host {

KeptRoot::KeptRoot(const TwdPreparedExpression& prepared)
    : prepared_(prepared), root_(prepared.Root.get()), rowLiteral_(prepared.RowLiteral) {
  usable = plan(root_, true, 0);
  for (const Piece& piece : pieces_) {
    literals_ = literals_ && piece.kind != Piece::Node;
    accesses_ += piece.accesses;
  }
}

bool KeptRoot::plan(const TwdExpression* node, bool root, int open) {
  const std::type_info& type = typeid(*node);
  if (!root && open >= kMaxOpen) {
    add(Piece::Node, node);
    return true;
  }
  if (type == typeid(TwdStringLiteral)) {
    auto* literal = static_cast<const TwdStringLiteral*>(node);
    if (!root) ++next_.accesses;
    // The root's size counts with its own access; fixed literals that short
    // never count. The row's literal changes with every Bind.
    if (literal == rowLiteral_)
      add(root ? Piece::Text : Piece::SizedText, &literal->Value);
    else if (!root && literal->Value.size() >= 64)
      add(Piece::SizedText, &literal->Value);
    else
      add(literal->Value.size() == 1 ? Piece::Char : Piece::Text, &literal->Value);
    return true;
  }
  if (type == typeid(TwdBinaryOp)) {
    auto* binary = static_cast<const TwdBinaryOp*>(node);
    if (retyped(binary)) types_.emplace_back(binary, binary->CommonType);
    // Only a "+" of texts reads its operands' texts.
    if (binary->CommonType == TwdExprType::String && binary->Operator == TwdOperator::opPlus) {
      if (!root) ++next_.accesses, ++next_.opens;
      ++next_.accesses;  // its own type, asked first
      plan(binary->Left.get(), false, open + 1);
      plan(binary->Right.get(), false, open + 1);
      if (!root) ++pieces_.back().closes;
      return true;
    }
  } else if (type == typeid(TwdTypeCast)) {
    auto* cast = static_cast<const TwdTypeCast*>(node);
    if (cast->ParameterCount() >= 1 && cast->Param(0)) {
      if (!root) ++next_.accesses, ++next_.opens;
      plan(cast->Param(0), false, open + 1);
      if (!root) ++pieces_.back().closes;
      return true;
    }
  } else if (type == typeid(IdentifierSlot) && !root) {
    ++next_.accesses;
    ++next_.opens;
    add(Piece::Slot, node);
    ++pieces_.back().closes;
    return true;
  }
  if (root) return false;
  add(Piece::Node, node);
  return true;
}

bool KeptRoot::retyped(const TwdBinaryOp* node) const {
  for (const auto& step : prepared_.Steps)
    if (step.Node == node) return true;
  return false;
}

namespace {

[[noreturn]] void tooComplex(int steps) {
  gEvaluation.Steps = steps;
  Raise(kTooComplex, kMaxEvaluationSteps);
}

}  // namespace

// The usual row number: literals and fields whose nodes are literals, in all
// below 64 bytes. No size counts then, and nothing can fail but the limit of
// the accesses. False, with nothing done, for any other text.
bool KeptRoot::appendShort(std::string& out) const {
  if (!literals_) return false;
  char buffer[64 + 32];
  char* end = buffer;
  for (const Piece& piece : pieces_) {
    const std::string* text;
    switch (piece.kind) {
      case Piece::Char:
        *end++ = (*static_cast<const std::string*>(piece.item))[0];
        if (end - buffer >= 64) return false;
        continue;
      case Piece::Text:
      case Piece::SizedText: text = static_cast<const std::string*>(piece.item); break;
      case Piece::Slot: {
        const TwdExpression* target = static_cast<const IdentifierSlot*>(piece.item)->target.get();
        const std::type_info* type = &typeid(*target);
        if (type == &typeid(TwdStringLiteral)) {
          text = &static_cast<const TwdStringLiteral*>(target)->Value;
          break;
        }
        if (type != &typeid(TwdFloatLiteral)) return false;
        double value = static_cast<const TwdFloatLiteral*>(target)->Value;
        if (!(std::fabs(value) < 1e15)) return false;
        auto whole = static_cast<int64_t>(value);
        if (static_cast<double>(whole) != value) return false;
        end = std::to_chars(end, buffer + sizeof buffer, whole).ptr;  // 32 bytes hold any
        if (end - buffer >= 64) return false;
        continue;
      }
      default: return false;
    }
    if (text->size() >= static_cast<size_t>(buffer + 64 - end)) return false;
    std::memcpy(end, text->data(), text->size());
    end += text->size();
  }
  int steps = gEvaluation.Steps + accesses_;
  if (steps > kMaxEvaluationSteps) return false;
  gEvaluation.Steps = steps;
  out.append(buffer, static_cast<size_t>(end - buffer));
  return true;
}

void KeptRoot::DoAppendString(std::string& out) const {
  if (appendShort(out)) return;
  // Every piece in its turn, with the sizes counted. The text gathers on the
  // stack and goes to `out` in blocks, and before a node that appends itself;
  // the count stays in a local until such a node is read.
  char buffer[256];
  char* end = buffer;
  size_t flushed = out.size();
  const size_t base = flushed;
  auto flush = [&]() -> std::string& {
    out.append(buffer, static_cast<size_t>(end - buffer));
    flushed += static_cast<size_t>(end - buffer);
    end = buffer;
    return out;
  };
  auto put = [&](const char* text, size_t size) {
    if (size > static_cast<size_t>(buffer + sizeof buffer - end)) {
      flush();
      if (size > sizeof buffer) {
        out.append(text, size);
        flushed += size;
        return;
      }
    }
    std::memcpy(end, text, size);
    end += size;
  };
  size_t starts[kMaxOpen];
  int open = 0;
  int steps = gEvaluation.Steps;
  for (const Piece& piece : pieces_) {
    steps += piece.accesses;
    if (steps > kMaxEvaluationSteps) tooComplex(steps);
    for (int i = 0; i < piece.opens; ++i) starts[open++] = flushed + static_cast<size_t>(end - buffer);
    switch (piece.kind) {
      case Piece::Char:
        if (end == buffer + sizeof buffer) flush();
        *end++ = (*static_cast<const std::string*>(piece.item))[0];
        break;
      case Piece::Text: {
        const auto& literal = *static_cast<const std::string*>(piece.item);
        put(literal.data(), literal.size());
        break;
      }
      case Piece::SizedText: {
        const auto& literal = *static_cast<const std::string*>(piece.item);
        put(literal.data(), literal.size());
        steps += static_cast<int>(literal.size() / 64);
        if (steps > kMaxEvaluationSteps) tooComplex(steps);
        break;
      }
      case Piece::Slot: {
        // The nodes row fields give have their texts written here. Only the
        // exact classes: a class of its own may append otherwise.
        const TwdExpression* target = static_cast<const IdentifierSlot*>(piece.item)->target.get();
        const std::type_info* type = &typeid(*target);
        if (type == &typeid(TwdFloatLiteral)) {
          double value = static_cast<const TwdFloatLiteral*>(target)->Value;
          if (std::fabs(value) < 1e15) {
            auto whole = static_cast<int64_t>(value);
            if (static_cast<double>(whole) == value) {
              if (buffer + sizeof buffer - end < 24) flush();
              end = std::to_chars(end, buffer + sizeof buffer, whole).ptr;
              break;
            }
          }
        } else if (type == &typeid(TwdStringLiteral)) {
          const auto& literal = static_cast<const TwdStringLiteral*>(target)->Value;
          put(literal.data(), literal.size());
          break;
        }
        gEvaluation.Steps = steps;
        target->DoAppendString(flush());
        steps = gEvaluation.Steps;
        flushed = out.size();
        break;
      }
      case Piece::Node:
        gEvaluation.Steps = steps;
        static_cast<const TwdExpression*>(piece.item)->AppendString(flush());
        steps = gEvaluation.Steps;
        flushed = out.size();
        break;
    }
    if (piece.closes) {
      open -= piece.closes;
      // Nothing fails between these counts, so one check after them all will
      // do; and while the whole text is below 64 bytes none of them counts.
      size_t size = flushed + static_cast<size_t>(end - buffer);
      if (size - base >= 64) {
        for (int i = open; i < open + piece.closes; ++i) steps += static_cast<int>((size - starts[i]) / 64);
        if (steps > kMaxEvaluationSteps) tooComplex(steps);
      }
    }
  }
  flush();
  gEvaluation.Steps = steps;
}

}  // namespace tulka::host
