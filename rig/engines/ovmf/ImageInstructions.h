// The processor instructions of an image that the rig answers for it on real
// firmware: CPUID, RDMSR, WRMSR, RDTSC, IN and OUT inside the library
// routines that hold them (found through the image's link map and its code),
// and the entries of the MMIO routines, whose one access is served whole.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovmf {

struct InstructionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ProcessorInstruction {
  enum class Kind { Cpuid, Rdmsr, Wrmsr, Rdtsc, In, Out, MmioRead32, MmioWrite32 };
  Kind What = Kind::Cpuid;
  uint32_t Rva = 0;
  unsigned Length = 0;   // bytes of the instruction (0 for a routine entry)
  unsigned Width = 32;   // IN/OUT operand bits
  bool ImmediatePort = false;
  uint8_t Port = 0;      // with ImmediatePort
  std::string Routine;   // the library routine that holds it
};

// Reads Image and its link map (support::LinkMapOf); throws InstructionError when
// either is unreadable or a routine the map lists holds not exactly one
// instruction of its kind.
std::vector<ProcessorInstruction> FindProcessorInstructions(const std::string &Image);

// The instruction starting at Code[0] when it is one of Kind's encodings (its
// length, width and port filled in); false otherwise.
bool DecodeAt(const uint8_t *Code, size_t Available, ProcessorInstruction::Kind Kind, ProcessorInstruction *Out);

}  // namespace ovmf
