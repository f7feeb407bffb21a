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

// Where a kept tree takes the identifier function's node anew at every Bind.
class TwdIdentifierSlot : public TwdExpression {
 public:
  explicit TwdIdentifierSlot(std::string name) : Name(std::move(name)) {}
  std::string Name;
  std::unique_ptr<TwdExpression> Target;

 protected:
  // Straight to the target's own operations: one access, as without the slot.
  void DoAppendString(std::string& out) const override { Target->DoAppendString(out); }
  double DoAsFloat() const override { return Target->DoAsFloat(); }
  int32_t DoAsInteger() const override { return Target->DoAsInteger(); }
  bool DoAsBoolean() const override { return Target->DoAsBoolean(); }
  TwdExprType DoExprType() const override { return Target->DoExprType(); }
};

// The root of a kept tree as Bind hands it out. Its text is read from a flat
// list of the pieces the tree's own reading appends, with the node accesses
// and text sizes counted at the same points and the same nodes asked, but
// without a virtual call and a counter update per node. It stands for the
// root: every other accessor is the root's own, one access each as without it.
class TwdKeptRoot : public TwdExpression {
 public:
  explicit TwdKeptRoot(const TwdPreparedExpression& prepared);
  bool Usable = false;  // whether the root's text can be read so
  // Whether the binary nodes planned on still have the common types they had.
  bool TypesHold() const {
    for (const auto& [node, type] : Types)
      if (node->CommonType != type) return false;
    return true;
  }

 protected:
  void DoAppendString(std::string& out) const override;
  bool AppendShort(std::string& out) const;
  double DoAsFloat() const override { return Root->DoAsFloat(); }
  int32_t DoAsInteger() const override { return Root->DoAsInteger(); }
  bool DoAsBoolean() const override { return Root->DoAsBoolean(); }
  TwdExprType DoExprType() const override { return Root->DoExprType(); }

 private:
  // The accesses made before a piece, the nodes whose texts begin with it, the
  // piece, and the nodes whose texts end with it.
  struct TPiece {
    enum TKind : uint8_t {
      Char,       // a literal of one byte
      Text,       // a literal too short for its size to count
      SizedText,  // a literal whose size counts
      Slot,       // the identifier's node appends its text
      Node,       // a node read as usual
    } Kind = Text;
    uint8_t Opens = 0;
    uint8_t Closes = 0;
    int Accesses = 0;
    const void* Item = nullptr;
  };
  // Texts nested deeper than this are read as usual.
  static constexpr int kMaxOpen = 32;

  void Add(TPiece::TKind kind, const void* item) {
    Next.Kind = kind;
    Next.Item = item;
    Pieces.push_back(Next);
    Next = {};
  }

  // The reading of `node`'s text as its parent does it: its access, its text
  // and its text's size; of the root only what its own DoAppendString does.
  // False when the root cannot be read so.
  bool Plan(const TwdExpression* node, bool root, int open);
  // Whether Bind takes the node's types anew.
  bool Retyped(const TwdBinaryOp* node) const;

  const TwdPreparedExpression& Prepared;
  const TwdExpression* Root;
  const TwdStringLiteral* RowLiteral;
  std::vector<TPiece> Pieces;
  TPiece Next;  // while planning: what the next piece gathers
  bool Literals = true;  // no piece is a node read as usual
  int Accesses = 0;      // of all pieces
  std::vector<std::pair<const TwdBinaryOp*, TwdExprType>> Types;
};
