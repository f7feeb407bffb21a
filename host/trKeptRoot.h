// Internal to the expression evaluator: the nodes of a kept tree that a
// prepared expression binds anew for every value, and the stand-in for its
// root that reads the tree's text from a flat plan.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/trExpressions.h"

namespace tulka::host {

// Where a kept tree takes the identifier function's node anew at every Bind.
class IdentifierSlot : public TwdExpression {
 public:
  explicit IdentifierSlot(std::string identifier) : name(std::move(identifier)) {}
  std::string name;
  std::unique_ptr<TwdExpression> target;

 protected:
  // Straight to the target's own operations: one access, as without the slot.
  void DoAppendString(std::string& out) const override { target->DoAppendString(out); }
  double DoAsFloat() const override { return target->DoAsFloat(); }
  int32_t DoAsInteger() const override { return target->DoAsInteger(); }
  bool DoAsBoolean() const override { return target->DoAsBoolean(); }
  TwdExprType DoExprType() const override { return target->DoExprType(); }
};

// The root of a kept tree as Bind hands it out. Its text is read from a flat
// list of the pieces the tree's own reading appends, with the node accesses
// and text sizes counted at the same points and the same nodes asked, but
// without a virtual call and a counter update per node. It stands for the
// root: every other accessor is the root's own, one access each as without it.
class KeptRoot : public TwdExpression {
 public:
  explicit KeptRoot(const TwdPreparedExpression& prepared);
  bool usable = false;  // whether the root's text can be read so
  // Whether the binary nodes planned on still have the common types they had.
  bool typesHold() const {
    for (const auto& [node, type] : types_)
      if (node->CommonType != type) return false;
    return true;
  }

 protected:
  void DoAppendString(std::string& out) const override;
  bool appendShort(std::string& out) const;
  double DoAsFloat() const override { return root_->DoAsFloat(); }
  int32_t DoAsInteger() const override { return root_->DoAsInteger(); }
  bool DoAsBoolean() const override { return root_->DoAsBoolean(); }
  TwdExprType DoExprType() const override { return root_->DoExprType(); }

 private:
  // The accesses made before a piece, the nodes whose texts begin with it, the
  // piece, and the nodes whose texts end with it.
  struct Piece {
    enum Kind : uint8_t {
      Char,       // a literal of one byte
      Text,       // a literal too short for its size to count
      SizedText,  // a literal whose size counts
      Slot,       // the identifier's node appends its text
      Node,       // a node read as usual
    } kind = Text;
    uint8_t opens = 0;
    uint8_t closes = 0;
    int accesses = 0;
    const void* item = nullptr;
  };
  // Texts nested deeper than this are read as usual.
  static constexpr int kMaxOpen = 32;

  void add(Piece::Kind kind, const void* item) {
    next_.kind = kind;
    next_.item = item;
    pieces_.push_back(next_);
    next_ = {};
  }

  // The reading of `node`'s text as its parent does it: its access, its text
  // and its text's size; of the root only what its own DoAppendString does.
  // False when the root cannot be read so.
  bool plan(const TwdExpression* node, bool root, int open);
  // Whether Bind takes the node's types anew.
  bool retyped(const TwdBinaryOp* node) const;

  const TwdPreparedExpression& prepared_;
  const TwdExpression* root_;
  const TwdStringLiteral* rowLiteral_;
  std::vector<Piece> pieces_;
  Piece next_;  // while planning: what the next piece gathers
  bool literals_ = true;  // no piece is a node read as usual
  int accesses_ = 0;      // of all pieces
  std::vector<std::pair<const TwdBinaryOp*, TwdExprType>> types_;
};

}  // namespace tulka::host
