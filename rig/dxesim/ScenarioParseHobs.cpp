// The scenario's `hobs` and `hob_handoff` sections: the HOBs between the
// hand-off HOB and the end of the list, and the hand-off HOB's own fields.
#include <cstring>
#include <string>

#include "AmlFile.h"
#include "HeapBufferList.h"
#include "MmioWindowTable.h"
#include "Numbers.h"
#include "ScenarioParse.h"
#include "sim/HobList.h"
#include "uefi/Pi/Hob.h"
#include "binding/Contract.h"

namespace dxesim {

namespace {

// What one HOB can carry behind its GUID HOB header (and heap buffer header).
constexpr size_t kMaxGuidHobData = sim::kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE);
constexpr size_t kMaxHeapPayload = sim::kMaxHobLength - binding::kHeapBufferHobPayloadOffset;

// The window source buffer (heap buffer 0xA029) written as fields.
std::vector<uint8_t> ParseWindowSource(const JsonNode &Node) {
  // The payload starts at its full size with zero bytes and the fields are then written over it,
  // so what the scenario leaves out reads as zero. The size may be set below the default, which is
  // why each write is checked on its own.
  Node.ExpectObject({"size", "records", "second_window_enable", "second_window_select"});
  const uint64_t Size = Node.IntegerOr("size", binding::kWindowSourceMinimumSize, 0, kMaxHeapPayload);
  std::vector<uint8_t> Payload(Size, 0);
  auto Put = [&](const JsonNode &At, uint64_t Offset, uint64_t Value, size_t Width) {
    // The end of the field counts, not its start: with a payload of 0x10 bytes an 8-byte value
    // fits at offset 8 and fails at offset 9.
    if (Offset + Width > Size) At.Fail("lies at offset " + Hex(Offset) + ", beyond the payload size " + Hex(Size));
    // Copies the low Width bytes of Value, which relies on a little-endian host; the one-byte
    // fields are limited to 0xFF beforehand, so nothing is cut off.
    std::memcpy(Payload.data() + Offset, &Value, Width);
  };
  if (auto Records = Node.Member("records")) {
    KeysSeen Seen("window record");
    for (const JsonNode &Record : Records->Items()) {
      Record.ExpectObject({"index", "base", "length"});
      const JsonNode At = Record.Required("index");
      // Records may come in any order, but an index given twice, even in two spellings, is refused
      // instead of overwriting the first.
      const uint64_t Index = Seen.Once(At.Integer(0, binding::kWindowSourceRecordCount - 1), At);
      const uint64_t Offset = binding::kWindowSourceRecordsOffset + Index * binding::kWindowSourceRecordSize;
      // A record is the base followed by the length, 8 bytes each. Both are written even when
      // their keys are missing, so a record beyond a shortened payload fails in either case.
      Put(Record, Offset, Record.IntegerOr("base", 0), 8);
      Put(Record, Offset + 8, Record.IntegerOr("length", 0), 8);
    }
  }
  if (auto Enable = Node.Member("second_window_enable"))
    Put(*Enable, binding::kWindowSourceSecondWindowEnableOffset, Enable->Integer(0, kU8), 1);
  if (auto Select = Node.Member("second_window_select"))
    Put(*Select, binding::kWindowSourceSecondWindowSelectOffset, Select->Integer(0, kU8), 1);
  return Payload;
}


HobSpec ParseGuidHob(const JsonNode &Node) {
  HobSpec Hob;
  Node.ExpectObject({"type", "name", "data_hex"});
  Hob.Type = HobSpec::Kind::Guid;
  Hob.Name = ParseGuidAt(Node.Required("name"));
  if (auto Data = Node.Member("data_hex")) Hob.Data = ParseHex(*Data);
  // Checked here so that the error points at the scenario's node; the list would otherwise be the
  // first to refuse the HOB, in LayHob.
  if (Hob.Data.size() > kMaxGuidHobData) {
    Node.Fail("the data does not fit in one HOB (at most " + std::to_string(kMaxGuidHobData) + " bytes)");
  }
  return Hob;
}

// The type of Value decides how many bytes are written, so callers cast to uint32_t for the 4-byte
// fields. There is no bounds check: Body must already reach Offset plus that size.
template <typename T>
void PutField(std::vector<uint8_t> &Body, size_t Offset, T Value) {
  std::memcpy(Body.data() + Offset, &Value, sizeof Value);
}

// A HOB of the PI kinds, its body (what follows the generic header) built here.
HobSpec TypedHob(uint16_t HobType, size_t BodySize) {
  HobSpec Hob;
  Hob.Type = HobSpec::Kind::Typed;
  Hob.HobType = HobType;
  // Zero bytes stand for reserved fields and for optional keys the scenario does not give.
  Hob.Data.assign(BodySize, 0);
  return Hob;
}

// Typed bodies start after this header, so an offset into a body is the offset in the full HOB
// structure less these 8 bytes.
constexpr size_t kGeneric = sizeof(EFI_HOB_GENERIC_HEADER);

HobSpec ParseResource(const JsonNode &Node) {
  Node.ExpectObject({"type", "resource_type", "attributes", "base", "length", "owner"});
  // The body is 40 bytes: owner GUID at 0, resource type at 16, attributes at 20, base at 24 and
  // length at 32.
  HobSpec Hob = TypedHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) - kGeneric);
  if (auto Owner = Node.Member("owner")) PutField(Hob.Data, 0, ParseGuidAt(*Owner));
  PutField(Hob.Data, 16, static_cast<uint32_t>(Node.Required("resource_type").Integer(0, kU32)));
  PutField(Hob.Data, 20, static_cast<uint32_t>(Node.IntegerOr("attributes", 0, 0, kU32)));
  PutField(Hob.Data, 24, Node.Required("base").Integer());
  PutField(Hob.Data, 32, Node.Required("length").Integer());
  return Hob;
}

HobSpec ParseMemoryAllocation(const JsonNode &Node) {
  Node.ExpectObject({"type", "name", "base", "length", "memory_type"});
  // No header size is subtracted here, unlike for the resource HOB: this structure holds just the
  // fields behind the generic header, so its size and offsetof values apply to the body directly.
  HobSpec Hob = TypedHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(EFI_HOB_MEMORY_ALLOCATION_HEADER));
  if (auto Name = Node.Member("name")) PutField(Hob.Data, 0, ParseGuidAt(*Name));
  PutField(Hob.Data, offsetof(EFI_HOB_MEMORY_ALLOCATION_HEADER, MemoryBaseAddress), Node.Required("base").Integer());
  PutField(Hob.Data, offsetof(EFI_HOB_MEMORY_ALLOCATION_HEADER, MemoryLength), Node.Required("length").Integer());
  PutField(Hob.Data, offsetof(EFI_HOB_MEMORY_ALLOCATION_HEADER, MemoryType),
           static_cast<uint32_t>(Node.Required("memory_type").Integer(0, kU32)));
  return Hob;
}

HobSpec ParseFirmwareVolume(const JsonNode &Node) {
  Node.ExpectObject({"type", "base", "length"});
  // Two 64-bit fields, base and length, make up the 16 bytes.
  HobSpec Hob = TypedHob(EFI_HOB_TYPE_FV, 16);
  PutField(Hob.Data, 0, Node.Required("base").Integer());
  PutField(Hob.Data, 8, Node.Required("length").Integer());
  return Hob;
}

HobSpec ParseCpu(const JsonNode &Node) {
  Node.ExpectObject({"type", "memory_width", "io_width"});
  // The two widths take one byte each; the reserved bytes behind them stay zero.
  HobSpec Hob = TypedHob(EFI_HOB_TYPE_CPU, sizeof(EFI_HOB_CPU) - kGeneric);
  Hob.Data[0] = static_cast<uint8_t>(Node.Required("memory_width").Integer(0, kU8));
  Hob.Data[1] = static_cast<uint8_t>(Node.Required("io_width").Integer(0, kU8));
  return Hob;
}

// A memory pool HOB: pool the pre-DXE phases handed out, its bytes zero.
HobSpec ParseMemoryPool(const JsonNode &Node) {
  Node.ExpectObject({"type", "length"});
  // The length is that of the whole HOB, header included: 24 gives a body of 16 bytes, and the
  // minimum of 8 gives an empty one.
  const uint64_t Length = Node.Required("length").Integer(kGeneric, sim::kMaxHobLength);
  if (Length % 8 != 0) Node.Required("length").Fail("a HOB's length is a multiple of 8");
  return TypedHob(EFI_HOB_TYPE_MEMORY_POOL, Length - kGeneric);
}

HobSpec ParseHeapBuffer(const JsonNode &Node, const Context &Ctx) {
  // Type is not set in this function, so the kind a new HobSpec starts with stands. Lifetime,
  // Active and Signature likewise fall back to the values of the new HobSpec.
  HobSpec Hob;
  Node.ExpectObject({"type", "handle", "lifetime", "active", "signature", "size", "name", "window_source",
                     "payload_hex", "payload_file"});
  Hob.Handle = static_cast<uint32_t>(Node.Required("handle").Integer(0, kU32));
  Hob.Lifetime = static_cast<uint8_t>(Node.IntegerOr("lifetime", Hob.Lifetime, 0, kU8));
  Hob.Active = static_cast<uint8_t>(Node.IntegerOr("active", Hob.Active, 0, kU8));
  Hob.Signature = static_cast<uint32_t>(Node.IntegerOr("signature", Hob.Signature, 0, kU32));
  // A given size is stored apart from the payload and is not compared with its length.
  if (auto Size = Node.Member("size")) Hob.Size = static_cast<uint32_t>(Size->Integer(0, kU32));
  if (auto Name = Node.Member("name")) Hob.Name = ParseGuidAt(*Name);
  // Counts the payload sources present. Each is read before the count is checked, so a malformed
  // source reports its own error first; with none, the payload stays as HobSpec creates it.
  int Sources = 0;
  if (auto Source = Node.Member("window_source")) {
    Hob.Payload = ParseWindowSource(*Source);
    Sources++;
  }
  if (auto Hex = Node.Member("payload_hex")) {
    Hob.Payload = ParseHex(*Hex);
    Sources++;
  }
  if (auto File = Node.Member("payload_file")) {
    // A relative path is taken from the scenario's base directory, and the node's path goes into
    // the description so that an error can name the key.
    Hob.Payload = ReadFileBytes(Ctx.Resolve(File->String()), "payload file named at " + File->Path());
    Sources++;
  }
  if (Sources > 1) Node.Fail("give at most one of window_source, payload_hex and payload_file");
  // Needed for the hex and file sources; ParseWindowSource already limits its size to the same
  // maximum.
  if (Hob.Payload.size() > kMaxHeapPayload) {
    Node.Fail("the payload does not fit in one HOB (at most " + std::to_string(kMaxHeapPayload) + " bytes)");
  }
  return Hob;
}

}  // namespace

// The type word picks the parser, and each parser lists its own allowed keys, so a key that
// belongs to another type is refused. "type" has to be in each list because the whole node is
// passed on.
HobSpec ParseHob(const JsonNode &Node, const Context &Ctx) {
  const std::string Type = Node.Required("type").Word(
      {"heap_buffer", "guid", "raw", "resource", "memory_allocation", "fv", "cpu", "memory_pool"});
  if (Type == "raw") {
    Node.ExpectObject({"type", "hex"});
    HobSpec Hob;
    Hob.Type = HobSpec::Kind::Raw;
    // Raw bytes are taken as given, header included, with no size or layout check at this point.
    Hob.Data = ParseHex(Node.Required("hex"));
    return Hob;
  }
  if (Type == "guid") return ParseGuidHob(Node);
  if (Type == "resource") return ParseResource(Node);
  if (Type == "memory_allocation") return ParseMemoryAllocation(Node);
  if (Type == "fv") return ParseFirmwareVolume(Node);
  if (Type == "cpu") return ParseCpu(Node);
  if (Type == "memory_pool") return ParseMemoryPool(Node);
  // "heap_buffer" is the one accepted word not handled above.
  return ParseHeapBuffer(Node, Ctx);
}

HobHandoffSpec ParseHobHandoff(const JsonNode &Node) {
  Node.ExpectObject({"boot_mode", "end_of_hob_list"});
  HobHandoffSpec Spec;
  Spec.BootMode = static_cast<uint32_t>(Node.IntegerOr("boot_mode", 0, 0, kU32));
  if (auto End = Node.Member("end_of_hob_list")) {
    // A string holding a number, such as "0x1000", counts as an address and not as a word.
    const bool Word = End->Raw().is_string() && !ParseUnsigned(End->Raw().get<std::string>());
    if (!Word) {
      Spec.EndOfHobList = End->Integer();
    } else if (End->Raw().get<std::string>() != "end") {
      End->Fail("expected \"end\" (the list's own end-of-list HOB) or an address, found the string \"" +
                End->Raw().get<std::string>() + "\"");
    }
  }
  return Spec;
}

}  // namespace dxesim
