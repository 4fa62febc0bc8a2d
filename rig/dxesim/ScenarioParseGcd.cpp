// The scenario's `gcd` section: the initial memory and I/O space maps and the
// CPU architectural protocol's answers.
#include <string>

#include "Numbers.h"
#include "ScenarioParse.h"

namespace dxesim {

namespace {

// An "owned" initial GCD range belongs to this stand-in image handle.
constexpr uint64_t kOtherImageHandle = 0x0BADC0DE;

// A type by its name (the position in Words) or by its number below Limit.
uint32_t ParseType(const JsonNode &Node, std::initializer_list<std::string_view> Words, uint32_t Limit) {
  // A string that reads as a number goes to the numeric branch below, so "3" and 3 mean the same
  // type.
  if (Node.Raw().is_string() && !ParseUnsigned(Node.Raw().get<std::string>())) {
    const std::string Word = Node.Word(Words);
    uint32_t Index = 0;
    // The position in Words is the enumerator's value, so the callers' word lists must keep the
    // order of the enum: "mmio" is found after three steps and gives 3.
    for (std::string_view Candidate : Words) {
      if (Candidate == Word) break;
      Index++;
    }
    return Index;
  }
  // Limit is exclusive: ParseIo passes EfiGcdIoTypeMaximum, so the largest number taken is one
  // below it.
  return static_cast<uint32_t>(Node.Integer(0, Limit - 1));
}

// The result is a memory attribute bit, not a position as in ParseType. A number passes through
// unmapped, so a value that has no word here can still be given.
uint64_t ParseCacheType(const JsonNode &Node) {
  if (Node.Raw().is_string() && !ParseUnsigned(Node.Raw().get<std::string>())) {
    const std::string Word = Node.Word({"uc", "wc", "wt", "wb", "uce", "wp"});
    if (Word == "uc") return EFI_MEMORY_UC;
    if (Word == "wc") return EFI_MEMORY_WC;
    if (Word == "wt") return EFI_MEMORY_WT;
    if (Word == "wb") return EFI_MEMORY_WB;
    if (Word == "uce") return EFI_MEMORY_UCE;
    return EFI_MEMORY_WP;
  }
  return Node.Integer();
}

// `owned`: false (free), true (another image) or "dxe_core" (the core's own image).
template <class Fields>
bool ParseOwner(const JsonNode &Range, Fields &Out) {
  // The two kinds of owner leave by different ways: the return value says whether the core owns
  // the range, while ownership by another image is written into Out.ImageHandle. A missing key or
  // false leaves the handle as it was and returns false.
  const auto Owned = Range.Member("owned");
  if (!Owned) return false;
  if (Owned->Raw().is_string()) {
    Owned->Word({"dxe_core"});
    return true;
  }
  if (Owned->Boolean()) Out.ImageHandle = reinterpret_cast<EFI_HANDLE>(kOtherImageHandle);
  return false;
}

// Base and length of an initial range, inside a map of Width bits.
void ParseSpan(const JsonNode &Range, unsigned Width, const char *Space, uint64_t *Base, uint64_t *Length) {
  *Base = Range.Required("base").Integer();
  *Length = Range.Required("length").Integer(1);
  // The first test catches a sum that wraps past 64 bits, which would otherwise look small and
  // pass. The second keeps the shift below 64 and lets a range end exactly at the top: with 16
  // bits, base 0xFF00 and length 0x100 reach 0x10000 and pass, length 0x101 fails.
  if (*Base + *Length < *Base || (Width < 64 && *Base + *Length > (1ull << Width))) {
    Range.Fail("the range lies beyond the " + std::to_string(Width) + "-bit " + Space + " space");
  }
}

// A `memory` section replaces the whole initial map instead of adding to it, so an empty list
// leaves no initial ranges. Out.MemoryWidth must be final by now, because each span is checked
// against it.
void ParseMemory(const JsonNode &Node, sim::GcdConfig &Out) {
  Out.InitialMemory.clear();
  for (const JsonNode &Range : Node.Items()) {
    Range.ExpectObject({"base", "length", "type", "capabilities", "attributes", "owned"});
    sim::GcdInitialMemoryRange R;
    ParseSpan(Range, Out.MemoryWidth, "memory", &R.Base, &R.Length);
    R.Fields.Type = static_cast<EFI_GCD_MEMORY_TYPE>(
        ParseType(Range.Required("type"),
                  {"nonexistent", "reserved", "system_memory", "mmio", "persistent", "more_reliable", "unaccepted"},
                  sim::kGcdMemoryTypeLimit));
    R.Fields.Capabilities = Range.IntegerOr("capabilities", 0);
    R.Fields.Attributes = Range.IntegerOr("attributes", 0);
    R.CoreOwned = ParseOwner(Range, R.Fields);
    Out.InitialMemory.push_back(R);
  }
}

void ParseIo(const JsonNode &Node, sim::GcdConfig &Out) {
  // As with memory, the ranges given replace those already in Out.
  Out.InitialIo.clear();
  for (const JsonNode &Range : Node.Items()) {
    Range.ExpectObject({"base", "length", "type", "owned"});
    sim::GcdInitialIoRange R;
    ParseSpan(Range, Out.IoWidth, "I/O", &R.Base, &R.Length);
    R.Fields.Type = static_cast<EFI_GCD_IO_TYPE>(
        ParseType(Range.Required("type"), {"nonexistent", "reserved", "io"}, EfiGcdIoTypeMaximum));
    // The string form must be refused before ParseOwner runs: ParseOwner would accept "dxe_core"
    // and report it through its return value, which is dropped here, and the owner would be lost
    // without a message.
    if (Range.Has("owned") && Range.Required("owned").Raw().is_string()) {
      Range.Required("owned").Fail("an I/O range is owned by another image (true) or by none (false)");
    }
    ParseOwner(Range, R.Fields);
    Out.InitialIo.push_back(R);
  }
}

void ParseRefusals(const JsonNode &Node, sim::GcdConfig &Out) {
  Out.CpuArchRefusals.clear();
  for (const JsonNode &Refusal : Node.Items()) {
    Refusal.ExpectObject({"cache", "status", "base", "length"});
    sim::CpuArchRefusal R;
    R.CacheType = ParseCacheType(Refusal.Required("cache"));
    if (auto Status = Refusal.Member("status")) R.Status = ParseStatusAt(*Status);
    // A refusal without a span keeps the Base and Length that CpuArchRefusal starts with; half a
    // span has no meaning and is refused.
    if (Refusal.Has("base") != Refusal.Has("length")) Refusal.Fail("give both base and length, or neither");
    if (Refusal.Has("base")) {
      R.Base = Refusal.Required("base").Integer();
      // The upper limit keeps Base + Length from wrapping: a base of 0xFFFFFFFFFFFFF000 allows
      // lengths from 1 to 0xFFF.
      R.Length = Refusal.Required("length").Integer(1, UINT64_MAX - R.Base);
    }
    Out.CpuArchRefusals.push_back(R);
  }
}

}  // namespace

// The widths are read before the maps because ParseMemory and ParseIo check their ranges against
// them. Whatever key is missing leaves the value already in Out, so the caller's defaults stand.
void ParseGcd(const JsonNode &Node, sim::GcdConfig &Out) {
  Node.ExpectObject({"memory_width", "io_width", "memory", "io", "cpu_arch_refusals", "unaligned_runtime_status"});
  Out.MemoryWidth = static_cast<unsigned>(Node.IntegerOr("memory_width", Out.MemoryWidth, 32, sim::GcdMemoryMap::kMaxWidth));
  Out.IoWidth = static_cast<unsigned>(Node.IntegerOr("io_width", Out.IoWidth, 16, 32));
  if (auto Memory = Node.Member("memory")) ParseMemory(*Memory, Out);
  if (auto Io = Node.Member("io")) ParseIo(*Io, Out);
  if (auto Refusals = Node.Member("cpu_arch_refusals")) ParseRefusals(*Refusals, Out);
  if (auto Status = Node.Member("unaligned_runtime_status")) Out.UnalignedRuntimeStatus = ParseStatusAt(*Status);
}

}  // namespace dxesim
