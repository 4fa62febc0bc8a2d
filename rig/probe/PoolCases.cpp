// Pool memory: the pool types taken, alignment, size 0, the frees that are
// refused, whether freed memory is handed out again, CopyMem and SetMem.
#include "Library/UefiBootServicesTableLib.h"
#include "Probe.h"
#include "binding/Status.h"

namespace probe {
namespace {

void Types() {
  const UINT32 Types[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x6FFFFFFF, 0x70000000, 0x80000000};
  for (UINT32 Type : Types) {
    VOID *Buffer = NULL;
    const EFI_STATUS Status = gBS->AllocatePool(static_cast<EFI_MEMORY_TYPE>(Type), 16, &Buffer);
    Emit(Text().Add("pool.allocate.type").Index(Type), Text().Status(Status));
    if (Status == status::kSuccess) gBS->FreePool(Buffer);
  }
  StatusFact("pool.allocate.null_buffer", gBS->AllocatePool(EfiBootServicesData, 16, NULL));
  VOID *Huge = NULL;
  StatusFact("pool.allocate.one_tebibyte", gBS->AllocatePool(EfiBootServicesData, 1ull << 40, &Huge));
}

// The alignment every buffer of a spread of sizes has (at most 64), and
// whether every one lies 8 bytes past a 16-byte boundary.
void Alignment() {
  VOID *Buffers[12] = {};
  UINT64 Any = 64;
  bool PastSixteen = true;
  for (UINTN I = 0; I < 12; I++) {
    if (gBS->AllocatePool(EfiBootServicesData, 1 + I * 13, &Buffers[I]) == status::kSuccess) {
      Any |= reinterpret_cast<UINT64>(Buffers[I]);
      PastSixteen = PastSixteen && reinterpret_cast<UINT64>(Buffers[I]) % 16 == 8;
    }
  }
  DecFact("pool.alignment", Any & (~Any + 1));
  YesNoFact("pool.alignment.8_past_16", PastSixteen);
  for (VOID *B : Buffers) {
    if (B != NULL) gBS->FreePool(B);
  }
}

void SizeZero() {
  VOID *First = NULL, *Second = NULL;
  StatusFact("pool.size0", gBS->AllocatePool(EfiBootServicesData, 0, &First));
  gBS->AllocatePool(EfiBootServicesData, 0, &Second);
  YesNoFact("pool.size0.non_null", First != NULL);
  YesNoFact("pool.size0.distinct", First != Second);
  StatusFact("pool.size0.free", gBS->FreePool(First));
  gBS->FreePool(Second);
}

// Refused frees. The buffers around the bad pointers are the probe's own and
// zeroed, so no pool header is found there; TPL_NOTIFY keeps every other
// allocation away between a free and its repetition.
void BadFrees() {
  StatusFact("pool.free.null", gBS->FreePool(NULL));
  UINT64 Foreign[16] = {};
  StatusFact("pool.free.foreign", gBS->FreePool(&Foreign[8]));
  UINT8 *Buffer = NULL;
  gBS->AllocatePool(EfiBootServicesData, 128, reinterpret_cast<VOID **>(&Buffer));
  gBS->SetMem(Buffer, 128, 0);
  StatusFact("pool.free.interior", gBS->FreePool(Buffer + 64));
  const EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  StatusFact("pool.free.once", gBS->FreePool(Buffer));
  StatusFact("pool.free.twice", gBS->FreePool(Buffer));
  gBS->RestoreTPL(Old);
}

// Whether a freed buffer comes back for the next allocation of its size.
void Reuse() {
  const EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  VOID *First = NULL, *Second = NULL;
  gBS->AllocatePool(EfiBootServicesData, 48, &First);
  gBS->FreePool(First);
  gBS->AllocatePool(EfiBootServicesData, 48, &Second);
  gBS->RestoreTPL(Old);
  YesNoFact("pool.freed_buffer_given_again", First == Second);
  gBS->FreePool(Second);
}

void CopyAndSet() {
  UINT8 Bytes[16];
  for (UINT8 I = 0; I < 16; I++) Bytes[I] = I;
  gBS->CopyMem(Bytes + 2, Bytes, 8);
  Text Copied;
  for (UINT8 B : Bytes) Copied.Hex(B).Add(" ");
  Fact("pool.copy_mem.overlapping", Copied);
  gBS->SetMem(Bytes, 5, 0xA5);
  YesNoFact("pool.set_mem", Bytes[0] == 0xA5 && Bytes[4] == 0xA5 && Bytes[5] == 3);
}

const ProbeCase kCases[] = {
    {"types", Types}, {"alignment", Alignment}, {"size0", SizeZero},
    {"bad_frees", BadFrees}, {"reuse", Reuse}, {"copy_set", CopyAndSet},
};

}  // namespace

PROBE_AREA(kPoolArea, "pool", kCases);

}  // namespace probe
