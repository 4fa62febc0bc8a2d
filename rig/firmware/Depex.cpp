/*
 * Translates between dependency expressions as text and the postfix opcodes a firmware volume
 * stores. Compiling splits the text into tokens, and a recursive-descent reader emits each
 * operator after its operands, throwing InputError at the first fault. Decoding walks the bytes
 * once, then runs the opcode list through a stack check; it collects faults as messages beside the
 * opcodes read so far instead of throwing. The two directions share the opcode constants and the
 * GUID byte form, but compiling does not run the stack check.
 */
#include "Depex.h"

#include <cctype>

#include "FirmwareErrors.h"
#include "Pi.h"

namespace fw {

namespace {

using namespace pi;

// Parentheses are tokens of their own even without spaces: "NOT(A)" gives NOT, (, A, ). Empty
// words are dropped, so an empty string can serve Peek and Next as the mark of the end.
std::vector<std::string> Tokens(std::string_view Text) {
  std::vector<std::string> Out;
  std::string Word;
  auto Flush = [&] {
    if (!Word.empty()) Out.push_back(Word);
    Word.clear();
  };
  for (char C : Text) {
    if (C == '(' || C == ')') {
      Flush();
      Out.emplace_back(1, C);
    } else if (std::isspace(static_cast<unsigned char>(C))) {
      // The cast above matters: isspace is undefined for a negative char.
      Flush();
    } else {
      Word += C;
    }
  }
  Flush();
  return Out;
}

// A recursive-descent reader of the infix form, writing postfix opcodes.
class Compiler {
 public:
  // Resolve_ keeps a reference, so the resolver must outlive the Compiler; CompileDepex uses it
  // within a single statement.
  Compiler(std::string_view Text, const GuidResolver &Resolve) : Tokens_(Tokens(Text)), Resolve_(Resolve) {}

  Bytes Run() {
    if (Tokens_.empty()) Fail("the dependency expression is empty");
    if (Peek() == "BEFORE" || Peek() == "AFTER") {
      Emit(Next() == "BEFORE" ? kDepexBefore : kDepexAfter, OperandGuid(Next()));
    } else {
      if (Peek() == "SOR") {
        Next();
        Emit(kDepexSor);
      }
      Expression();
    }
    // Expression returns at the first token that is neither AND nor OR, so a stray ")" or a
    // missing operator, as in "A B", shows up here.
    if (At_ < Tokens_.size()) Fail("unexpected '" + Tokens_[At_] + "' after the end of the expression");
    Emit(kDepexEnd);
    return Out_;
  }

 private:
  // Emitting the operator after its right-hand term makes the chain group from the left: "A OR B
  // AND C" becomes PUSH A, PUSH B, OR, PUSH C, AND, which is (A OR B) AND C.
  void Expression() {
    Term();
    while (Peek() == "AND" || Peek() == "OR") {
      const uint8_t Op = Next() == "AND" ? kDepexAnd : kDepexOr;
      Term();
      Emit(Op);
    }
  }

  void Term() {
    if (Peek() == "NOT") {
      Next();
      // NOT takes one term, not the rest of the chain: "NOT A AND B" becomes PUSH A, NOT, PUSH B,
      // AND.
      Term();
      Emit(kDepexNot);
      return;
    }
    const std::string Token = Next();
    if (Token == "(") {
      Expression();
      if (Next() != ")") Fail("a '(' is not closed");
    } else if (Token == "TRUE" || Token == "FALSE") {
      Emit(Token == "TRUE" ? kDepexTrue : kDepexFalse);
    } else {
      Emit(kDepexPush, OperandGuid(Token));
    }
  }

  // Keywords are turned away before the resolver sees them, and the registry form is tried before
  // a name. Fail does not return, so no path leaves without a GUID.
  Guid OperandGuid(const std::string &Token) {
    static const char *const kWords[] = {"AND", "OR", "NOT", "TRUE", "FALSE", "BEFORE", "AFTER", "SOR", "END", "(", ")"};
    for (const char *Word : kWords) {
      if (Token == Word) Fail("'" + Token + "' where a GUID was expected");
    }
    if (Token.empty()) Fail("the expression ends where a GUID was expected");
    if (std::optional<Guid> G = Guid::Parse(Token)) return *G;
    if (std::optional<Guid> G = Resolve_(Token)) return *G;
    Fail("'" + Token + "' is no GUID the package knows");
  }

  void Emit(uint8_t Opcode, std::optional<Guid> Operand = std::nullopt) {
    Out_.push_back(Opcode);
    if (Operand) Out_.insert(Out_.end(), Operand->Bytes.begin(), Operand->Bytes.end());
  }
  std::string Peek() const { return At_ < Tokens_.size() ? Tokens_[At_] : ""; }
  std::string Next() { return At_ < Tokens_.size() ? Tokens_[At_++] : ""; }
  [[noreturn]] void Fail(const std::string &What) const { throw InputError("dependency expression: " + What); }

  std::vector<std::string> Tokens_;
  const GuidResolver &Resolve_;
  size_t At_ = 0;
  Bytes Out_;
};

// What an opcode does to the evaluation stack: how many values it takes and
// whether it leaves one.
struct StackEffect {
  int Takes;
  int Leaves;
};

// BEFORE and AFTER count as leaving a value, although they take no part in an evaluation, so that
// "BEFORE guid END" meets the same one-value rule at END.
StackEffect EffectOf(uint8_t Opcode) {
  switch (Opcode) {
    case kDepexAnd:
    case kDepexOr: return {2, 1};
    case kDepexNot: return {1, 1};
    case kDepexPush:
    case kDepexTrue:
    case kDepexFalse:
    case kDepexBefore:
    case kDepexAfter: return {0, 1};
  }
  return {0, 0};
}

// Relies on the opcodes running without gaps from 0 to kDepexSor; DepexMnemonic indexes its names
// by the same range.
bool KnownOpcode(uint8_t Opcode) { return Opcode <= kDepexSor; }

// The faults of a complete opcode list: an operation without its operands,
// BEFORE, AFTER or SOR anywhere but first, END leaving other than one value.
void CheckStack(const std::vector<DepexOp> &Ops, std::vector<std::string> &Problems) {
  // PUSH, PUSH, AND, END takes Depth through 1, 2 and 1, and END accepts it.
  int Depth = 0;
  for (size_t Index = 0; Index < Ops.size(); Index++) {
    const uint8_t Op = Ops[Index].Opcode;
    if ((Op == kDepexBefore || Op == kDepexAfter || Op == kDepexSor) && Index != 0) {
      Problems.push_back(DepexMnemonic(Op) + " at opcode " + std::to_string(Index) + ": allowed only first");
    }
    if (Op == kDepexEnd) {
      if (Depth != 1) Problems.push_back("END with " + std::to_string(Depth) + " values on the stack (1 expected)");
      return;
    }
    const StackEffect Effect = EffectOf(Op);
    if (Depth < Effect.Takes) {
      Problems.push_back(DepexMnemonic(Op) + " at opcode " + std::to_string(Index) + " without its operands");
      // Past a missing operand the depth means nothing, so later faults would only be echoes of
      // this one.
      return;
    }
    Depth += Effect.Leaves - Effect.Takes;
  }
}

}  // namespace

Bytes CompileDepex(std::string_view Expression, const GuidResolver &Resolve) {
  return Compiler(Expression, Resolve).Run();
}

DecodedDepex DecodeDepex(ByteView Opcodes) {
  DecodedDepex D;
  size_t At = 0;
  while (At < Opcodes.size()) {
    DepexOp Op{Opcodes[At], std::nullopt};
    if (!KnownOpcode(Op.Opcode)) {
      D.Problems.push_back("unknown opcode 0x" + DepexMnemonic(Op.Opcode) + " at byte " + std::to_string(At));
      // An unknown opcode has no known length, so the next one cannot be located.
      return D;
    }
    const bool HasGuid = Op.Opcode == kDepexPush || Op.Opcode == kDepexBefore || Op.Opcode == kDepexAfter;
    // With At at 0, 17 bytes are enough and 16 are not.
    if (HasGuid && At + 1 + 16 > Opcodes.size()) {
      D.Problems.push_back(DepexMnemonic(Op.Opcode) + " at byte " + std::to_string(At) + ": its GUID is cut off");
      return D;
    }
    if (HasGuid) Op.Operand = Guid::At(Opcodes, At + 1);
    At += HasGuid ? 17 : 1;
    D.Ops.push_back(Op);
    if (Op.Opcode == kDepexEnd) break;
  }
  if (D.Ops.empty() || D.Ops.back().Opcode != kDepexEnd) D.Problems.push_back("no END opcode");
  // Without an END the loop runs to the end of the data, so this reports only what follows an END.
  if (At < Opcodes.size()) D.Problems.push_back(std::to_string(Opcodes.size() - At) + " byte(s) after END");
  CheckStack(D.Ops, D.Problems);
  return D;
}

// An unknown opcode yields its two hex digits, such as "1F", to which DecodeDepex adds the 0x.
std::string DepexMnemonic(uint8_t Opcode) {
  static const char *const kNames[] = {"BEFORE", "AFTER", "PUSH", "AND", "OR", "NOT", "TRUE", "FALSE", "END", "SOR"};
  if (KnownOpcode(Opcode)) return kNames[Opcode];
  const char *Hex = "0123456789ABCDEF";
  return std::string{Hex[Opcode >> 4], Hex[Opcode & 15]};
}

std::string DepexText(const std::vector<DepexOp> &Ops,
                      const std::function<std::optional<std::string>(const Guid &)> &Name) {
  std::string Text;
  for (const DepexOp &Op : Ops) {
    if (!Text.empty()) Text += ' ';
    Text += DepexMnemonic(Op.Opcode);
    if (!Op.Operand) continue;
    Text += ' ' + Op.Operand->Text();
    if (std::optional<std::string> Known = Name(*Op.Operand)) Text += " (" + *Known + ")";
  }
  return Text;
}

}  // namespace fw
