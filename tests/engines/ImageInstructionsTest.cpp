// The processor instructions the rig answers for an image: each encoding
// decodes to its kind, width and port; in the shipped images every routine's
// one instruction is where the disassembler says it is; a routine without
// its instruction is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "engines/ovmf/ImageInstructions.h"
#include "RunProgram.h"

namespace {

using ovmf::ProcessorInstruction;
using Kind = ProcessorInstruction::Kind;

TEST(ImageInstructions, EncodingsDecodeToTheirKindWidthAndPort) {
  const struct {
    // The vector's size is passed to DecodeAt as the number of bytes available, so a one-byte row
    // such as {0x0F} tests an encoding that is cut off.
    std::vector<uint8_t> Bytes;
    Kind What;
    // When false, the expected values after it are never compared; the zeros there are only
    // fillers.
    bool Decodes;
    // Width is compared for In and Out alone, so the 32 in the Cpuid, Rdmsr, Wrmsr and Rdtsc rows
    // is not checked.
    unsigned Length, Width;
    bool Immediate;
    uint8_t Port;
  } Cases[] = {
      {{0x0F, 0xA2}, Kind::Cpuid, true, 2, 32, false, 0},
      {{0x0F, 0x32}, Kind::Rdmsr, true, 2, 32, false, 0},
      {{0x0F, 0x30}, Kind::Wrmsr, true, 2, 32, false, 0},
      {{0x0F, 0x31}, Kind::Rdtsc, true, 2, 32, false, 0},
      {{0x0F, 0x32}, Kind::Cpuid, false, 0, 0, false, 0},
      {{0x0F}, Kind::Rdmsr, false, 0, 0, false, 0},
      {{0xEC}, Kind::In, true, 1, 8, false, 0},
      {{0xED}, Kind::In, true, 1, 32, false, 0},
      {{0x66, 0xED}, Kind::In, true, 2, 16, false, 0},
      {{0xE4, 0x71}, Kind::In, true, 2, 8, true, 0x71},
      {{0x66, 0xE5, 0x71}, Kind::In, true, 3, 16, true, 0x71},
      {{0xEE}, Kind::Out, true, 1, 8, false, 0},
      {{0xEF}, Kind::Out, true, 1, 32, false, 0},
      {{0x66, 0xEF}, Kind::Out, true, 2, 16, false, 0},
      {{0xE7, 0x80}, Kind::Out, true, 2, 32, true, 0x80},
      {{0x66, 0xEE}, Kind::Out, false, 0, 0, false, 0},  // no 16-bit form of a byte access
      {{0xED}, Kind::Out, false, 0, 0, false, 0},
      {{0xE6}, Kind::Out, false, 0, 0, false, 0},        // the port byte is cut off
  };
  for (const auto &C : Cases) {
    ProcessorInstruction I;
    const bool Decoded = ovmf::DecodeAt(C.Bytes.data(), C.Bytes.size(), C.What, &I);
    EXPECT_EQ(Decoded, C.Decodes) << testing::PrintToString(C.Bytes);
    // Stops unless both sides say it decodes: a disagreement is already reported above, and
    // without a decoded instruction there are no fields to compare.
    if (!Decoded || !C.Decodes) continue;
    EXPECT_EQ(I.Length, C.Length) << testing::PrintToString(C.Bytes);
    if (C.What == Kind::In || C.What == Kind::Out) {
      EXPECT_EQ(I.Width, C.Width) << testing::PrintToString(C.Bytes);
      EXPECT_EQ(I.ImmediatePort, C.Immediate) << testing::PrintToString(C.Bytes);
      EXPECT_EQ(I.Port, C.Port) << testing::PrintToString(C.Bytes);
    }
  }
}

// Address -> mnemonic of every instruction, as the disassembler reads the image.
std::map<uint64_t, std::string> Disassembly(const std::string &Image) {
  // Leaving out the raw bytes makes the mnemonic the second word of a line, which the parsing
  // below relies on.
  const dwtest::ProgramRun Objdump = dwtest::RunProgram({DWDXE_LLVM_OBJDUMP, "-d", "--no-show-raw-insn", Image});
  std::map<uint64_t, std::string> Out;
  std::istringstream Lines(Objdump.Out);
  for (std::string Line; std::getline(Lines, Line);) {
    std::istringstream In(Line);
    std::string Address, Mnemonic;
    // An instruction line starts with its address and a colon. A symbol line such as
    // "0000000140001000 <.text>:" has no colon on its first word and is passed over.
    if (!(In >> Address >> Mnemonic) || Address.size() < 2 || Address.back() != ':') continue;
    Address.pop_back();
    // Other first words can end in a colon too, such as a file name in the heading; std::stoull
    // would throw on one that does not start with a hex digit.
    if (Address.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    // The keys are absolute addresses: "140001000:" is stored as 0x140001000, so a caller holding
    // an RVA must add the image base first.
    Out[std::stoull(Address, nullptr, 16)] = Mnemonic;
  }
  return Out;
}

// The MMIO kinds get an empty name. Every string starts with it, so a prefix check against it
// would pass for any instruction; the caller has to skip those kinds before comparing.
const char *MnemonicOf(Kind What) {
  switch (What) {
    case Kind::Cpuid: return "cpuid";
    case Kind::Rdmsr: return "rdmsr";
    case Kind::Wrmsr: return "wrmsr";
    case Kind::Rdtsc: return "rdtsc";
    case Kind::In: return "in";
    case Kind::Out: return "out";
    default: return "";
  }
}

TEST(ImageInstructions, TheShippedImagesInstructionsAreWhereTheDisassemblerFindsThem) {
  // Must equal the base the disassembler adds to its addresses: an instruction at RVA 0x1000 is
  // looked up as 0x140001000.
  constexpr uint64_t kImageBase = 0x140000000;
  for (const std::string Image : {DWDXE_EFI_IMAGE_PATH, DWDXE_S3LIB_EFI_IMAGE_PATH}) {
    const std::vector<ProcessorInstruction> Found = ovmf::FindProcessorInstructions(Image);
    const std::map<uint64_t, std::string> Code = Disassembly(Image);
    // Stops here so that a failed disassembler run is named as such, not reported as an
    // instruction off its boundary.
    ASSERT_FALSE(Code.empty()) << "no disassembly of " << Image;
    std::map<std::string, unsigned> Routines;
    for (const ProcessorInstruction &I : Found) {
      Routines[I.Routine]++;
      // Only the first byte of an instruction is a key, so an RVA that points into the middle of
      // one finds nothing.
      const auto It = Code.find(kImageBase + I.Rva);
      ASSERT_NE(It, Code.end()) << I.Routine << ": not an instruction boundary in " << Image;
      if (I.What == Kind::MmioRead32 || I.What == Kind::MmioWrite32) continue;  // served at the entry
      // rfind from position 0 is a prefix test, which lets a mnemonic with a size suffix, such as
      // "inb" or "outw", match "in" or "out".
      EXPECT_EQ(It->second.rfind(MnemonicOf(I.What), 0), 0u) << I.Routine << " in " << Image << ": " << It->second;
    }
    for (const char *Routine : {"AsmCpuid", "AsmCpuidReadSi", "AsmReadMsr64", "AsmReadTsc", "IoWrite16", "IoWrite32"}) {
      // operator[] creates a zero count for a routine that was not found, so a missing routine
      // fails here just as a doubled one does.
      EXPECT_EQ(Routines[Routine], 1u) << Routine << " in " << Image;
    }
  }
}

TEST(ImageInstructions, ARoutineWithoutItsInstructionIsRefused) {
  const support::ScratchDir Dir("dwdxe-instr");
  const std::filesystem::path Image = Dir.Path() / "image.efi";
  // Works on a copy, so the made-up map can lie beside it under the name IMAGE.map without
  // touching the shipped files.
  std::filesystem::copy_file(DWDXE_EFI_IMAGE_PATH, Image, std::filesystem::copy_options::overwrite_existing);
  // AsmReadMsr64 named at the start of the code, where the AML patcher's first routine lies.
  std::ofstream(Image.string() + ".map") << " Preferred load address is 0000000140000000\n\n"
                                         << "  Address  Publics by Value  Rva+Base  Lib:Object\n\n"
                                         << " 0001:00000000       AsmReadMsr64       0000000140001000     a.obj\n"
                                         << " 0001:00000100       NextRoutine        0000000140001100     a.obj\n";
  // The map gives AsmReadMsr64 the 0x100 bytes up to NextRoutine. The exception is caught by hand
  // because its text is checked as well as its type.
  try {
    ovmf::FindProcessorInstructions(Image.string());
    ADD_FAILURE() << "a routine without RDMSR was taken";
  } catch (const ovmf::InstructionError &E) {
    // The count of 0 in the message shows that the routine was found by name and searched, not
    // that the map was unreadable.
    EXPECT_NE(std::string(E.what()).find("AsmReadMsr64 holds 0 instructions of its kind"), std::string::npos) << E.what();
  }
  EXPECT_THROW(ovmf::FindProcessorInstructions((Dir.Path() / "absent.efi").string()), ovmf::InstructionError);
}

}  // namespace
