// The HOB list: where it starts and ends, the types it holds, the CPU HOB.
#include "Library/BaseMemoryLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "Probe.h"
#include "uefi/Pi/Hob.h"
#include "binding/Guids.h"

namespace probe {
namespace {

// Bounds the walk if no end-of-list HOB turns up.
constexpr UINTN kMaxHobs = 4096;

const UINT8 *HobList() {
  for (UINTN I = 0; I < gST->NumberOfTableEntries; I++) {
    if (CompareGuid(&gST->ConfigurationTable[I].VendorGuid, &binding::kHobListGuid)) {
      return static_cast<const UINT8 *>(gST->ConfigurationTable[I].VendorTable);
    }
  }
  return NULL;
}

const EFI_HOB_GENERIC_HEADER *Header(const UINT8 *At) { return reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(At); }

// Where the hand-off HOB says the list ends, against where it does end.
const char *EndOfListClass(UINT64 Recorded, const UINT8 *List, const UINT8 *EndHob) {
  const UINT64 Start = reinterpret_cast<UINT64>(List), End = reinterpret_cast<UINT64>(EndHob);
  if (Recorded == End) return "at the end-of-list HOB";
  // The header is 8 bytes: with the end HOB at 0x1000, a recorded 0x1000 is "at" and 0x1008 is
  // "past". These exact matches must be tested before the wider comparison that follows.
  if (Recorded == End + sizeof(EFI_HOB_GENERIC_HEADER)) return "past the end-of-list HOB";
  if (Recorded > End) return "beyond the list";
  return Recorded > Start ? "inside the list" : "before the list";
}

void Shape() {
  const UINT8 *List = HobList();
  if (List == NULL) {
    Emit("hob.list", "absent");
    return;
  }
  const EFI_HOB_HANDOFF_INFO_TABLE *Phit = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(List);
  DecFact("hob.first.type", Phit->Header.HobType);
  DecFact("platform.hob.phit.version", Phit->Version);
  // Types 1 to 9 and the end-of-list HOB counted; others as "other".
  UINTN Counts[10] = {}, Other = 0, Walked = 0;
  const UINT8 *At = List;
  bool Ended = false, Aligned = true;
  for (; Walked < kMaxHobs; Walked++) {
    const EFI_HOB_GENERIC_HEADER *H = Header(At);
    // Tested before the length and the counters, so the end HOB is not counted and At still points
    // to it after the loop.
    if (H->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      Ended = true;
      break;
    }
    // A length shorter than the header cannot be a valid HOB, and a zero would keep the walk on
    // the same spot. Stopping here leaves Ended false.
    if (H->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) break;
    Aligned = Aligned && H->HobLength % 8 == 0;
    // The bound matches the size of Counts, so the type can index it directly.
    if (H->HobType < 10) {
      Counts[H->HobType]++;
    } else {
      Other++;
    }
    if (H->HobType == EFI_HOB_TYPE_CPU) {
      const EFI_HOB_CPU *Cpu = reinterpret_cast<const EFI_HOB_CPU *>(H);
      Fact("platform.hob.cpu", Text().Dec(Cpu->SizeOfMemorySpace).Add(" ").Dec(Cpu->SizeOfIoSpace));
    }
    // HobLength covers header and body together, so adding it reaches the next header.
    At += H->HobLength;
  }
  YesNoFact("hob.walk.reaches_end", Ended);
  YesNoFact("hob.walk.lengths_8_byte_multiples", Aligned);
  // At is the end HOB only when the walk reached it; after an early stop there is nothing to
  // compare the recorded address with.
  if (Ended) Emit("platform.hob.phit.end_of_list", EndOfListClass(Phit->EfiEndOfHobList, List, At));
  for (UINTN Type = 1; Type < 10; Type++) {
    // Types that did not occur produce no fact, so a missing key means a count of zero.
    if (Counts[Type] != 0) Emit(Text().Add("platform.hob.count.type").Index(Type), Text().Dec(Counts[Type]));
  }
  if (Other != 0) DecFact("platform.hob.count.other", Other);
}

const ProbeCase kCases[] = {
    {"shape", Shape},
};

}  // namespace

PROBE_AREA(kHobArea, "hob", kCases);

}  // namespace probe
