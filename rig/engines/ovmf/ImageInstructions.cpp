/*
 * Locates, for each routine of a fixed table that the image's link map lists, the one instruction
 * of the wanted kind. FindProcessorInstructions takes a routine to run up to the next mapped
 * address, cuts those bytes out of the file with CodeBytes and tries DecodeAt at successive
 * offsets. DecodeAt compares opcode bytes and leaves IN and OUT to InOut. A listed routine without
 * exactly one hit ends the whole search with InstructionError.
 */
#include "ImageInstructions.h"

#include <algorithm>

#include "support/Files.h"
#include "support/LinkMap.h"
#include "support/PeImage.h"

namespace ovmf {

namespace {

using Kind = ProcessorInstruction::Kind;

struct Routine {
  const char *Name;
  Kind What;
};

// The library routines (BaseLib, IoLib) that hold the image's processor and
// device accesses.
constexpr Routine kRoutines[] = {
    {"AsmCpuid", Kind::Cpuid},       {"AsmCpuidReadSi", Kind::Cpuid}, {"AsmReadMsr64", Kind::Rdmsr},
    {"AsmWriteMsr64", Kind::Wrmsr},  {"AsmReadTsc", Kind::Rdtsc},     {"IoRead8", Kind::In},
    {"IoRead16", Kind::In},          {"IoRead32", Kind::In},          {"IoWrite8", Kind::Out},
    {"IoWrite16", Kind::Out},        {"IoWrite32", Kind::Out},        {"MmioRead32", Kind::MmioRead32},
    {"MmioWrite32", Kind::MmioWrite32},
};

std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::optional<std::vector<uint8_t>> Bytes = support::ReadFileBytes(Path);
  if (!Bytes) throw InstructionError(Path + ": cannot read the image");
  return std::move(*Bytes);
}

// The bytes of [Rva, End) as the file holds them, inside one section.
std::vector<uint8_t> CodeBytes(const support::PeImage &Pe, const std::vector<uint8_t> &File, uint32_t Rva, uint32_t End) {
  for (const support::PeSection &S : Pe.Sections) {
    // Bounded by the raw size, since the part of a section beyond it has no bytes in the file.
    if (Rva < S.VirtualAddress || Rva >= S.VirtualAddress + S.RawSize) continue;
    const uint32_t Stop = std::min(End, S.VirtualAddress + S.RawSize);
    const size_t Offset = S.RawOffset + (Rva - S.VirtualAddress);
    if (Offset + (Stop - Rva) > File.size()) break;
    return std::vector<uint8_t>(File.begin() + Offset, File.begin() + Offset + (Stop - Rva));
  }
  throw InstructionError("RVA " + std::to_string(Rva) + " lies in no section of the image");
}

// Result counts only when this returns true: an immediate form cut off before its port byte fails
// with Width already set.
bool InOut(const uint8_t *Code, size_t Available, bool Out, ProcessorInstruction *Result) {
  size_t At = 0;
  bool Operand16 = false;
  if (Available > 0 && Code[0] == 0x66) {
    Operand16 = true;
    At = 1;
  }
  if (At >= Available) return false;
  const uint8_t Op = Code[At];
  const uint8_t Base = Out ? 0xE6 : 0xE4;  // imm8 forms; +8 for the DX forms
  // For IN this admits E4, E5, EC and ED, for OUT E6, E7, EE and EF.
  if (Op != Base && Op != Base + 1 && Op != Base + 8 && Op != Base + 9) return false;
  const bool Byte = (Op & 1) == 0;
  // The operand-size prefix does not alter a byte access, so the pair is turned down here; the
  // scan then meets the bare opcode at the next offset.
  if (Byte && Operand16) return false;
  // An even opcode is the byte form. 66 ED gives width 16 and length 2; E4 60 gives width 8, port
  // 0x60 and length 2.
  Result->Width = Byte ? 8 : Operand16 ? 16 : 32;
  Result->ImmediatePort = Op < 0xEC;
  if (Result->ImmediatePort) {
    if (At + 1 >= Available) return false;
    Result->Port = Code[At + 1];
  }
  Result->Length = static_cast<unsigned>(At + 1 + (Result->ImmediatePort ? 1 : 0));
  return true;
}

}  // namespace

bool DecodeAt(const uint8_t *Code, size_t Available, Kind What, ProcessorInstruction *Out) {
  Out->What = What;
  const auto TwoByte = [&](uint8_t Second) {
    if (Available < 2 || Code[0] != 0x0F || Code[1] != Second) return false;
    Out->Length = 2;
    return true;
  };
  switch (What) {
    case Kind::Cpuid: return TwoByte(0xA2);
    case Kind::Rdmsr: return TwoByte(0x32);
    case Kind::Wrmsr: return TwoByte(0x30);
    case Kind::Rdtsc: return TwoByte(0x31);
    case Kind::In: return InOut(Code, Available, false, Out);
    case Kind::Out: return InOut(Code, Available, true, Out);
    case Kind::MmioRead32:
    // No bytes are compared: the routine's entry itself is the hit.
    case Kind::MmioWrite32: Out->Length = 0; return true;
  }
  return false;
}

std::vector<ProcessorInstruction> FindProcessorInstructions(const std::string &Image) {
  const std::vector<uint8_t> File = ReadFile(Image);
  support::Result<support::PeImage> Pe = support::ParsePeImage(File);
  if (!Pe) throw InstructionError(Image + ": " + Pe.Message());
  support::Result<std::map<std::string, uint32_t>> Map = support::ReadLinkMap(support::LinkMapOf(Image));
  if (!Map) throw InstructionError(Image + ".map: " + Map.Message());
  std::vector<uint32_t> Starts;
  for (const auto &[Name, Rva] : *Map) Starts.push_back(Rva);
  std::sort(Starts.begin(), Starts.end());
  std::vector<ProcessorInstruction> Found;
  for (const Routine &R : kRoutines) {
    const auto It = Map->find(R.Name);
    if (It == Map->end()) continue;
    const uint32_t Start = It->second;
    // The first start strictly above this one, so two names mapped to the same address do not make
    // the range empty.
    const auto Next = std::upper_bound(Starts.begin(), Starts.end(), Start);
    const uint32_t End = Next != Starts.end() ? *Next : Pe->SizeOfImage;
    const std::vector<uint8_t> Code = CodeBytes(*Pe, File, Start, End);
    std::vector<ProcessorInstruction> Hits;
    // MMIO kinds match at every offset, so only the entry is tried.
    const size_t Limit = (R.What == Kind::MmioRead32 || R.What == Kind::MmioWrite32) ? 1 : Code.size();
    for (size_t At = 0; At < Limit; At++) {
      ProcessorInstruction I;
      if (!DecodeAt(Code.data() + At, Code.size() - At, R.What, &I)) continue;
      I.Rva = static_cast<uint32_t>(Start + At);
      I.Routine = R.Name;
      Hits.push_back(I);
      // Without the skip, 66 ED would be found again at ED as a 32-bit IN, and the two hits would
      // fail the count below.
      if (I.Length > 1) At += I.Length - 1;  // a prefix and its instruction are one hit
    }
    if (Hits.size() != 1) {
      throw InstructionError(Image + ": " + R.Name + " holds " + std::to_string(Hits.size()) +
                             " instructions of its kind where the rig expects one; it cannot answer them");
    }
    Found.push_back(Hits.front());
  }
  return Found;
}

}  // namespace ovmf
