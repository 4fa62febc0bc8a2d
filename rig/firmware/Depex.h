// DXE dependency expressions: compiled from the INF [Depex] syntax into the
// opcodes a DXE_DEPEX section holds, and decoded back with every fault named.
//
// The expression language is the PI one: GUID operands (C names the resolver
// knows, or registry-format GUIDs), AND and OR of equal precedence from left
// to right, NOT, TRUE, FALSE, parentheses, and the whole-expression forms
// BEFORE guid, AFTER guid and SOR expression.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Bytes.h"
#include "Guid.h"

namespace fw {

struct DepexOp {
  uint8_t Opcode = 0;
  std::optional<Guid> Operand;  // BEFORE, AFTER and PUSH
};

using GuidResolver = std::function<std::optional<Guid>(std::string_view Name)>;

// The opcodes of Expression, END included. Throws InputError naming the
// token that is wrong.
Bytes CompileDepex(std::string_view Expression, const GuidResolver &Resolve);

struct DecodedDepex {
  std::vector<DepexOp> Ops;
  std::vector<std::string> Problems;  // an unknown opcode, a cut GUID, no END, a stack fault, ...
};
DecodedDepex DecodeDepex(ByteView Opcodes);

// "PUSH 11B34006-D85B-4D0A-A290-D5A571310EF7 PUSH ... AND END", each GUID the
// namer knows followed by its name in parentheses.
std::string DepexText(const std::vector<DepexOp> &Ops,
                      const std::function<std::optional<std::string>(const Guid &)> &Name);

// The opcode's mnemonic ("PUSH").
std::string DepexMnemonic(uint8_t Opcode);

}  // namespace fw
