// Dependency expressions: the INF syntax compiled to the opcodes of PI Volume 2
// (BEFORE 0x00, AFTER 0x01, PUSH 0x02, AND 0x03, OR 0x04, NOT 0x05, TRUE 0x06,
// FALSE 0x07, END 0x08, SOR 0x09), and opcodes decoded back with their faults.
#include <gtest/gtest.h>

#include "firmware/Depex.h"
#include "firmware/FirmwareErrors.h"
#include "FlashTestSupport.h"
#include "firmware/KnownGuids.h"
#include "firmware/ModuleInf.h"

namespace flashtest {
namespace {

// Three GUIDs by name, their first byte telling them apart in the opcodes.
std::optional<fw::Guid> Resolve(std::string_view Name) {
  // The first GUID field is stored little-endian, so 000000A1 begins with the byte A1 in the
  // opcodes. A name outside these three gives nullopt, which the compiler has to turn into its "no
  // GUID the package knows" error.
  if (Name == "gA") return G("000000A1-0000-0000-0000-000000000000");
  if (Name == "gB") return G("000000B2-0000-0000-0000-000000000000");
  if (Name == "gC") return G("000000C3-0000-0000-0000-000000000000");
  return std::nullopt;
}

// The opcodes with each GUID operand written as its first byte only.
std::vector<uint8_t> Shorthand(const fw::Bytes &Ops) {
  std::vector<uint8_t> Out;
  for (size_t At = 0; At < Ops.size(); At++) {
    Out.push_back(Ops[At]);
    // Opcodes 0x00 to 0x02 carry a 16-byte GUID. For 02 A1, fifteen zero bytes and 08, the loop
    // writes 02 A1, and the jump of 16 plus the loop's own step lands on the 08 at index 17. A
    // GUID that is cut off fails the size test, and its bytes are copied as they are.
    if (Ops[At] <= 0x02 && At + 16 < Ops.size()) {
      Out.push_back(Ops[At + 1]);
      At += 16;
    }
  }
  return Out;
}

struct CompileCase {
  const char *Expression;
  std::vector<uint8_t> Ops;  // shorthand
};

// AND and OR have equal rank and group from the left, so only parentheses put the OR of gB and gC
// ahead of the AND. NOT takes just the operand after it: in NOT gA AND gB the 05 comes before gB
// is pushed. Resolve knows no literal GUID, so the compiler must read the last case itself.
TEST(Depex, ExpressionsCompileToPostfixOpcodes) {
  const std::vector<CompileCase> Cases = {
      {"gA", {0x02, 0xA1, 0x08}},
      {"gA AND gB", {0x02, 0xA1, 0x02, 0xB2, 0x03, 0x08}},
      {"gA AND gB OR gC", {0x02, 0xA1, 0x02, 0xB2, 0x03, 0x02, 0xC3, 0x04, 0x08}},  // left to right
      {"gA AND (gB OR gC)", {0x02, 0xA1, 0x02, 0xB2, 0x02, 0xC3, 0x04, 0x03, 0x08}},
      {"NOT gA AND gB", {0x02, 0xA1, 0x05, 0x02, 0xB2, 0x03, 0x08}},
      {"NOT (gA OR gB)", {0x02, 0xA1, 0x02, 0xB2, 0x04, 0x05, 0x08}},
      {"TRUE", {0x06, 0x08}},
      {"FALSE OR gC", {0x07, 0x02, 0xC3, 0x04, 0x08}},
      {"BEFORE gB", {0x00, 0xB2, 0x08}},
      {"AFTER gC", {0x01, 0xC3, 0x08}},
      {"SOR gA", {0x09, 0x02, 0xA1, 0x08}},
      {"  gA\n AND\tgB ", {0x02, 0xA1, 0x02, 0xB2, 0x03, 0x08}},
      {"000000C3-0000-0000-0000-000000000000", {0x02, 0xC3, 0x08}},
  };
  for (const CompileCase &C : Cases) {
    EXPECT_EQ(Shorthand(fw::CompileDepex(C.Expression, Resolve)), C.Ops) << C.Expression;
  }
}

TEST(Depex, AnOperandIsTheGuidAsStored) {
  const fw::Bytes Ops = fw::CompileDepex("gPcdProtocolGuid", fw::GuidByName);
  // PUSH, 16 GUID bytes and END make 18 bytes. The first three GUID fields are byte-reversed
  // (11B34006 becomes 06 40 B3 11), while the last eight bytes keep their written order.
  EXPECT_EQ(Ops, (fw::Bytes{0x02, 0x06, 0x40, 0xB3, 0x11, 0x5B, 0xD8, 0x0A, 0x4D, 0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E,
                            0xF7, 0x08}));
}

TEST(Depex, MalformedExpressionsNameWhatIsWrong) {
  const std::vector<std::pair<const char *, const char *>> Cases = {
      {"", "empty"},
      {"AND gA", "'AND' where a GUID was expected"},
      {"gA AND", "ends where a GUID was expected"},
      {"(gA OR gB", "'(' is not closed"},
      {"gA gB", "unexpected 'gB'"},
      {"gA )", "unexpected ')'"},
      {"BEFORE gA AND gB", "unexpected 'AND'"},
      {"gA AND SOR gB", "'SOR' where a GUID was expected"},
      {"gUnknownGuid", "'gUnknownGuid' is no GUID the package knows"},
  };
  for (const auto &[Expression, Message] : Cases) {
    try {
      fw::CompileDepex(Expression, Resolve);
      // Reached only when nothing was thrown. An exception of another type passes the catch below
      // and fails the test through gtest.
      ADD_FAILURE() << "'" << Expression << "' compiled";
    } catch (const fw::InputError &E) {
      EXPECT_NE(std::string(E.what()).find(Message), std::string::npos) << Expression << ": " << E.what();
    }
  }
}

TEST(Depex, DecodingNamesEveryFault) {
  const fw::Bytes Guid(16, 0xA1);
  // Puts a whole GUID between two runs of opcodes, so that a case fails for the fault it names and
  // not for a short operand.
  auto With = [&](std::initializer_list<uint8_t> Before, std::initializer_list<uint8_t> After) {
    fw::Bytes Out(Before);
    Out.insert(Out.end(), Guid.begin(), Guid.end());
    Out.insert(Out.end(), After);
    return Out;
  };
  const std::vector<std::pair<fw::Bytes, const char *>> Cases = {
      {With({0x02}, {}), "no END opcode"},
      {With({0x02}, {0x08, 0x08}), "1 byte(s) after END"},
      {fw::Bytes{0x02, 0xA1, 0xA1}, "PUSH at byte 0: its GUID is cut off"},
      {fw::Bytes{0x0A, 0x08}, "unknown opcode 0x0A at byte 0"},
      {fw::Bytes{0x06, 0x03, 0x08}, "AND at opcode 1 without its operands"},
      {With({0x06, 0x01}, {0x08}), "AFTER at opcode 1: allowed only first"},
      {fw::Bytes{0x06, 0x06, 0x08}, "END with 2 values on the stack"},
  };
  for (const auto &[Ops, Message] : Cases) {
    const fw::DecodedDepex D = fw::DecodeDepex(Ops);
    // Has to be an ASSERT, since front() on an empty vector is undefined. Only the first problem
    // is compared, so a decoder may report more after it.
    ASSERT_FALSE(D.Problems.empty()) << Message;
    EXPECT_NE(D.Problems.front().find(Message), std::string::npos) << D.Problems.front();
  }
  // The counterpart to the faults: what the compiler writes must decode without a problem.
  EXPECT_TRUE(fw::DecodeDepex(fw::CompileDepex("gA AND NOT gB", Resolve)).Problems.empty());
}

TEST(Depex, TheShippedDriversDepexReadsBackByName) {
  // Reads the file from the build folder, so the driver must have been built before this test
  // runs.
  const fw::DecodedDepex D = fw::DecodeDepex(ReadBytes(kBuild / "DeviceWindowDxe.depex"));
  EXPECT_TRUE(D.Problems.empty());
  EXPECT_EQ(fw::DepexText(D.Ops, fw::NameOfGuid),
            "PUSH 11B34006-D85B-4D0A-A290-D5A571310EF7 (gPcdProtocolGuid) "
            "PUSH 26BACCB1-6F42-11D4-BCE7-0080C73C8881 (gEfiCpuArchProtocolGuid) AND END");
}

TEST(ModuleInf, ADepexNameTheInfDoesNotListIsRefused) {
  support::ScratchDir Dir("dwdxe-inf-test");
  const fs::path Inf = Dir.Path() / "Module.inf";
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before ReadModuleInf opens the file. The INF lists one of the two names its expression uses.
  std::ofstream(Inf) << "[Defines]\n  BASE_NAME = Module\n  FILE_GUID = 4CEA8074-45EE-49D3-BB71-B15C6DEA575D\n"
                        "  MODULE_TYPE = DXE_DRIVER\n[Protocols]\n  gPcdProtocolGuid  ## CONSUMES\n"
                        "[Depex]\n  gPcdProtocolGuid AND\n  gEfiCpuArchProtocolGuid\n";
  const fw::ModuleInf M = fw::ReadModuleInf(Inf.string());
  // The expression spans two lines in the INF and comes back as one, joined by a single space.
  EXPECT_EQ(M.Depex, "gPcdProtocolGuid AND gEfiCpuArchProtocolGuid");
  try {
    fw::CompileModuleDepex(M);
    ADD_FAILURE() << "compiled";
  } catch (const fw::InputError &E) {
    EXPECT_NE(std::string(E.what()).find("gEfiCpuArchProtocolGuid is listed in neither [Protocols] nor [Guids]"),
              std::string::npos) << E.what();
  }
}

}  // namespace
}  // namespace flashtest
