/*
 * Builds the HOB list in two stages. The Add calls first append HOBs to one byte vector, where a
 * HOB is known only by its offset. Publish then carves arena space, has Lay write the PHIT, the
 * body and the end-of-list HOB there, poisons the guard behind them and enters the address in the
 * configuration table. A nonzero Base marks the list as published and closes it to further HOBs.
 */
#include "HobList.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "Arena.h"
#include "ConfigurationTables.h"
#include "binding/Guids.h"

namespace sim {

namespace {

constexpr size_t kHobAlign = 8;
const EFI_GUID kHobListGuid = binding::kHobListGuid;

// Rounds up to the next multiple of 8, which works because kHobAlign is a power of two: 11 + 7 =
// 18, and clearing the low three bits leaves 16.
size_t AlignHob(size_t Length) { return (Length + kHobAlign - 1) & ~(kHobAlign - 1); }

template <typename T>
void PutBytes(std::vector<uint8_t> &Out, const T &Value) {
  const auto *Bytes = reinterpret_cast<const uint8_t *>(&Value);
  Out.insert(Out.end(), Bytes, Bytes + sizeof(T));
}

}  // namespace

HobList::~HobList() { Unpoison(); }

size_t HobList::Append(uint16_t Type, const std::vector<uint8_t> &HobBody) {
  // Noted here because AddCpu and AddHob both pass through; bytes given to AddRaw are not
  // examined.
  if (Type == EFI_HOB_TYPE_CPU) CpuAdded = true;
  size_t Length = AlignHob(sizeof(EFI_HOB_GENERIC_HEADER) + HobBody.size());
  // The check uses the padded length, which is what HobLength records; anything longer would be
  // cut off by the cast to 16 bits below.
  if (Length > kMaxHobLength) {
    throw std::invalid_argument("HOB of type " + std::to_string(Type) + " needs " + std::to_string(Length) +
                                " bytes; HobLength holds at most " + std::to_string(kMaxHobLength));
  }
  EFI_HOB_GENERIC_HEADER Header{Type, static_cast<uint16_t>(Length), 0};
  std::vector<uint8_t> Hob;
  PutBytes(Hob, Header);
  Hob.insert(Hob.end(), HobBody.begin(), HobBody.end());
  Hob.resize(Length, 0);
  return AddRaw(Hob);
}

size_t HobList::AddRaw(const std::vector<uint8_t> &Bytes) {
  // Lay has already copied the body into the arena, so a later HOB would change Size() without
  // ever reaching the published list.
  if (Base != 0) throw std::logic_error("the HOB list is already published");
  size_t Offset = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + Body.size();
  Body.insert(Body.end(), Bytes.begin(), Bytes.end());
  return Offset;
}

size_t HobList::AddHob(uint16_t Type, const std::vector<uint8_t> &HobBody) {
  if (Type == EFI_HOB_TYPE_HANDOFF || Type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
    throw std::invalid_argument("the PHIT and end-of-list HOBs are laid down by the list itself");
  }
  return Append(Type, HobBody);
}

size_t HobList::AddGuidHob(const EFI_GUID &Name, const std::vector<uint8_t> &Data) {
  std::vector<uint8_t> HobBody;
  PutBytes(HobBody, Name);
  HobBody.insert(HobBody.end(), Data.begin(), Data.end());
  return Append(EFI_HOB_TYPE_GUID_EXTENSION, HobBody);
}

size_t HobList::AddHeapBuffer(const HeapBufferHob &Buffer) {
  HeapBufferHeader Header{};
  Header.Signature = Buffer.Signature;
  Header.Handle = Buffer.Handle;
  // The default counts the payload alone, without this header or the padding that Append adds.
  Header.Size = Buffer.Size.value_or(static_cast<uint32_t>(Buffer.Payload.size()));
  Header.Lifetime = Buffer.Lifetime;
  Header.Active = Buffer.Active;
  std::memcpy(Header.Reserved, Buffer.Reserved, sizeof Header.Reserved);
  std::vector<uint8_t> Data;
  PutBytes(Data, Header);
  Data.insert(Data.end(), Buffer.Payload.begin(), Buffer.Payload.end());
  return AddGuidHob(Buffer.Name.value_or(binding::kFirmwareHeapHobGuid), Data);
}

size_t HobList::AddResourceDescriptor(uint32_t ResourceType, uint32_t Attributes, uint64_t Start, uint64_t Length) {
  EFI_HOB_RESOURCE_DESCRIPTOR Hob{};
  Hob.ResourceType = ResourceType;
  Hob.ResourceAttribute = Attributes;
  Hob.PhysicalStart = Start;
  Hob.ResourceLength = Length;
  std::vector<uint8_t> Bytes;
  PutBytes(Bytes, Hob);
  // Append writes its own generic header, so the empty one at the front of the struct is dropped
  // here.
  return AddHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR,
                std::vector<uint8_t>(Bytes.begin() + sizeof(EFI_HOB_GENERIC_HEADER), Bytes.end()));
}

size_t HobList::AddCpu(uint8_t SizeOfMemorySpace, uint8_t SizeOfIoSpace) {
  std::vector<uint8_t> HobBody(sizeof(EFI_HOB_CPU) - sizeof(EFI_HOB_GENERIC_HEADER), 0);
  HobBody[0] = SizeOfMemorySpace;
  HobBody[1] = SizeOfIoSpace;
  return AddHob(EFI_HOB_TYPE_CPU, HobBody);
}

uint64_t HobList::Size() const {
  return sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + Body.size() + sizeof(EFI_HOB_GENERIC_HEADER);
}

void HobList::Lay(uint8_t *Start) const {
  // The end-of-list HOB occupies the last header's worth of Size(), so its address is found by
  // stepping back from the end of the list.
  uint64_t EndHob = Base + Size() - sizeof(EFI_HOB_GENERIC_HEADER);
  EFI_HOB_HANDOFF_INFO_TABLE Phit{};
  Phit.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  Phit.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Phit.EfiMemoryBottom = Arena::kBase;
  Phit.EfiMemoryTop = Arena::kBase + Arena::kPlatformSize;
  // Free memory is reported from behind the guard, so that the poisoned bytes are not offered as
  // free.
  Phit.EfiFreeMemoryBottom = Base + Size() + kGuardSize;
  Phit.EfiFreeMemoryTop = Phit.EfiMemoryTop;
  Phit.EfiEndOfHobList = HandoffEnd.value_or(EndHob);
  Phit.BootMode = HandoffBootMode;
  EFI_HOB_GENERIC_HEADER End{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  std::memcpy(Start, &Phit, sizeof Phit);
  if (!Body.empty()) std::memcpy(Start + sizeof Phit, Body.data(), Body.size());
  std::memcpy(Start + sizeof Phit + Body.size(), &End, sizeof End);
}

void HobList::Publish(Arena &Memory, ConfigurationTables &Tables) {
  if (!Present || Base != 0) return;
  // The guard is carved together with the list so that it directly follows the end-of-list HOB.
  Base = Memory.CarvePlatform(Size() + kGuardSize, kHobAlign);
  Lay(Arena::At<uint8_t>(Base));
  GuardStart = Base + Size();
  Memory.Poison(GuardStart, kGuardSize, "the guard after the HOB list");
  Tables.Publish(kHobListGuid, Base);
}

void HobList::Unpoison() {
  if (GuardStart != 0) Arena::Instance().Unpoison(GuardStart, kGuardSize);
  // Clearing the start makes a repeated call do nothing; it is also 0 when the list was never
  // published.
  GuardStart = 0;
}

}  // namespace sim
