#include "StateReport.h"

#include "Console.h"
#include "HeapBufferList.h"
#include "KelS3Lib.h"
#include "MmioWindowTable.h"
#include "PcdWrapper.h"
#include "binding/Contract.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace harness {

namespace {

const EFI_GUID kDxeServicesGuid = binding::kDxeServicesTableGuid;
const EFI_GUID kHeapListGuid = binding::kHeapBufferListProtocolGuid;
constexpr UINTN kHeapWalkLimit = 4096;
constexpr UINT32 kNoMemoryType = 0xFFFFFFFF;

// The UEFI memory type of the page holding Address: pool of a type lives in
// pages of that type.
UINT32 MemoryTypeAt(UINT64 Address) {
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  gBs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  Size += 8 * DescriptorSize;
  auto *Map = static_cast<UINT8 *>(AllocateZeroed(Size));
  if (Map == nullptr) return kNoMemoryType;
  UINT32 Type = kNoMemoryType;
  if (!EFI_ERROR(gBs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map), &Key, &DescriptorSize,
                                   &Version))) {
    for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
      EFI_MEMORY_DESCRIPTOR D;
      CopyBytes(&D, Map + Offset, sizeof D);
      if (Address >= D.PhysicalStart && Address - D.PhysicalStart < D.NumberOfPages * 4096) Type = D.Type;
    }
  }
  gBs->FreePool(Map);
  return Type;
}

void ReportHeapList() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(efi::LocateHandleBuffer(gBs)(ByProtocol, &kHeapListGuid, nullptr, &Count, &Handles))) Count = 0;
  if (Handles != nullptr) gBs->FreePool(Handles);
  VOID *Interface = nullptr;
  const EFI_STATUS Status = gBs->LocateProtocol(&kHeapListGuid, nullptr, &Interface);
  Line("heap-list").Hex(Status).Hex(Count).Hex(reinterpret_cast<UINT64>(Interface));
  if (EFI_ERROR(Status)) return;
  auto *List = static_cast<HeapBufferListProtocol *>(Interface);
  Line("heap-version").Hex(List->Version);
  const LIST_ENTRY *Head = &List->BufferList;
  UINTN Walked = 0;
  for (const LIST_ENTRY *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    if (++Walked > kHeapWalkLimit || Link == nullptr) {
      Line("heap-broken").Hex(reinterpret_cast<UINT64>(Link));
      return;
    }
    const auto *Node = reinterpret_cast<const HeapBufferNode *>(Link);
    Line("heap-buffer").Hex(reinterpret_cast<UINT64>(Node)).Bytes(&Node->Header, sizeof Node->Header)
        .Hex(MemoryTypeAt(reinterpret_cast<UINT64>(Node)));
  }
}

void ReportS3() {
  for (UINT32 Token : kS3Tokens) {
    UINT64 Value = 0;
    if (WrappedPcdValue(Token, &Value)) Line("pcd").Hex(Token).Hex(Value);
  }
  UINT64 Record = 0, Table = 0;
  WrappedPcdValue(binding::kPcdKelS3LibPrivateDataPtr, &Record);
  WrappedPcdValue(binding::kPcdKelS3LibTablePtr, &Table);
  if (Record != 0) {
    Line("s3-record").Hex(Record).Bytes(reinterpret_cast<const VOID *>(Record), sizeof(KelS3LibPrivateData))
        .Hex(MemoryTypeAt(Record));
  }
  if (Table != 0) {
    KelS3LibTableHeader Header;
    CopyBytes(&Header, reinterpret_cast<const VOID *>(Table), sizeof Header);
    Line L("s3-table");
    L.Hex(Table).Bytes(&Header, sizeof Header).Hex(MemoryTypeAt(Table));
    const UINT64 Extent = binding::kS3TableDefaultSize + sizeof(UINT32);
    const auto *Bytes = reinterpret_cast<const UINT8 *>(Table);
    if (Header.TableSize <= Extent - 4) L.Bytes(Bytes + Header.TableSize, 4); else L.Field("-");
    if (Header.NextOffset <= Extent - 2) L.Bytes(Bytes + Header.NextOffset, 2); else L.Field("-");
  }
}

void ReportWindowTables(const Input &In, const LoadedDriver *Loads, UINTN LoadCount) {
  if (In.Symbols.WindowTableRva == 0) return;
  for (UINTN Index = 0; Index < LoadCount; Index++) {
    // A failed entry's image was unloaded by the core: its module data is gone.
    if (!Loads[Index].Driver || !Loads[Index].Loaded) continue;
    const UINT64 Base = Loads[Index].Base;
    Line("window-table").Hex(Index + 1)
        .Bytes(reinterpret_cast<const VOID *>(Base + In.Symbols.WindowTableRva), 2 * sizeof(MmioWindowEntry))
        .Bytes(reinterpret_cast<const VOID *>(Base + In.Symbols.WindowCountRva), sizeof(UINT64));
  }
}

}  // namespace

void ReportGcdMap(const char *Phase) {
  auto *Dxe = static_cast<DXE_SERVICES *>(FindConfigurationTable(kDxeServicesGuid));
  UINTN Count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Map = nullptr;
  const EFI_STATUS Status = Dxe != nullptr ? Dxe->GetMemorySpaceMap(&Count, &Map) : status::kNotFound;
  Line("gcd-map").Field(Phase).Hex(Status).Hex(Count);
  if (EFI_ERROR(Status)) return;
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_GCD_MEMORY_SPACE_DESCRIPTOR &D = Map[Index];
    Line("gcd").Field(Phase).Hex(D.BaseAddress).Hex(D.Length).Hex(D.Capabilities).Hex(D.Attributes)
        .Hex(D.GcdMemoryType).Hex(reinterpret_cast<UINT64>(D.ImageHandle));
  }
  gBs->FreePool(Map);
}

void ReportState(const Input &In, const LoadedDriver *Loads, UINTN LoadCount) {
  ReportGcdMap("after");
  ReportHeapList();
  ReportS3();
  ReportWindowTables(In, Loads, LoadCount);
}

}  // namespace harness
