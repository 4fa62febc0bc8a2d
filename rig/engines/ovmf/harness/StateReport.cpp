/*
 * Reads the firmware's memory map, lists and tables and writes what it finds as console records.
 * ReportState runs the parts in turn, and a part whose subject is absent records the failed status
 * or writes nothing, so the others still report. MemoryTypeAt serves several of them by telling
 * which type of memory a reported address lies in.
 */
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
  // With a size of zero this call is expected to fail; it is made for the map size and descriptor
  // size it fills in.
  gBs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  // The allocation below can itself split entries of the map, so room for 8 more descriptors is
  // added; without it the second call could find the buffer too small.
  Size += 8 * DescriptorSize;
  auto *Map = static_cast<UINT8 *>(AllocateZeroed(Size));
  if (Map == nullptr) return kNoMemoryType;
  UINT32 Type = kNoMemoryType;
  if (!EFI_ERROR(gBs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map), &Key, &DescriptorSize,
                                   &Version))) {
    // The stride is the firmware's DescriptorSize, which may be larger than sizeof D, so the map
    // cannot be indexed as an array.
    for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
      EFI_MEMORY_DESCRIPTOR D;
      CopyBytes(&D, Map + Offset, sizeof D);
      // Subtracting avoids computing an end address that could overflow. For a start of 0x5000 and
      // one page, 0x5800 gives 0x800, below 4096, and matches; 0x6000 gives 4096 and does not.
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
  Emit(out::HeapList{Status, Count, reinterpret_cast<UINT64>(Interface)});
  if (EFI_ERROR(Status)) return;
  auto *List = static_cast<HeapBufferListProtocol *>(Interface);
  Emit(out::HeapVersion{List->Version});
  const LIST_ENTRY *Head = &List->BufferList;
  UINTN Walked = 0;
  for (const LIST_ENTRY *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    // The count ends the walk of a list that never returns to its head, and the null check comes
    // before the loop reads the next link. Either way the rig gets the link's address.
    if (++Walked > kHeapWalkLimit || Link == nullptr) {
      Emit(out::HeapBroken{reinterpret_cast<UINT64>(Link)});
      return;
    }
    // The cast relies on the link being the node's first member.
    const auto *Node = reinterpret_cast<const HeapBufferNode *>(Link);
    Emit(out::HeapBuffer{reinterpret_cast<UINT64>(Node), {Node->Header}, MemoryTypeAt(reinterpret_cast<UINT64>(Node))});
  }
}

// The table's header and the markers its sizes point at, inside the table the
// library allocates (the table and its boundary marker).
void ReportS3Table(UINT64 Table) {
  out::S3Table T{Table, {}, MemoryTypeAt(Table), {}, {}};
  CopyBytes(&T.Header.Value, reinterpret_cast<const VOID *>(Table), sizeof T.Header.Value);
  const UINT64 Extent = binding::kS3TableDefaultSize + sizeof(UINT32);
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Table);
  // The marker takes 4 bytes, so an offset up to the default table size still fits. A larger one
  // is not followed, as the read would leave the allocation.
  if (T.Header.Value.TableSize <= Extent - sizeof(UINT32)) {
    T.BoundaryMarker.Present = true;
    CopyBytes(&T.BoundaryMarker.Value, Bytes + T.Header.Value.TableSize, sizeof(UINT32));
  }
  if (T.Header.Value.NextOffset <= Extent - sizeof(UINT16)) {
    T.EndMarker.Present = true;
    CopyBytes(&T.EndMarker.Value, Bytes + T.Header.Value.NextOffset, sizeof(UINT16));
  }
  Emit(T);
}

void ReportS3() {
  for (UINT32 Token : kS3Tokens) {
    UINT64 Value = 0;
    if (WrappedPcdValue(Token, &Value)) Emit(out::Pcd{Token, Value});
  }
  UINT64 Record = 0, Table = 0;
  WrappedPcdValue(binding::kPcdKelS3LibPrivateDataPtr, &Record);
  WrappedPcdValue(binding::kPcdKelS3LibTablePtr, &Table);
  if (Record != 0) {
    out::S3Record R{Record, {}, MemoryTypeAt(Record)};
    CopyBytes(&R.Record.Value, reinterpret_cast<const VOID *>(Record), sizeof R.Record.Value);
    Emit(R);
  }
  if (Table != 0) ReportS3Table(Table);
}

void ReportWindowTables(const Input &In, const LoadedDriver *Loads, UINTN LoadCount) {
  // An RVA of zero means the input names no window table, so there is nothing to read.
  if (In.Symbols.WindowTableRva == 0) return;
  for (UINTN Index = 0; Index < LoadCount; Index++) {
    // A failed entry's image was unloaded by the core: its module data is gone.
    if (!Loads[Index].Driver || !Loads[Index].Loaded) continue;
    const UINT64 Base = Loads[Index].Base;
    out::WindowTable T{Index + 1, {}, 0};
    CopyBytes(&T.Entries.Value, reinterpret_cast<const VOID *>(Base + In.Symbols.WindowTableRva), sizeof T.Entries.Value);
    CopyBytes(&T.Count, reinterpret_cast<const VOID *>(Base + In.Symbols.WindowCountRva), sizeof T.Count);
    Emit(T);
  }
}

}  // namespace

void ReportGcdMap(out::GcdPhase Phase) {
  auto *Dxe = static_cast<DXE_SERVICES *>(FindConfigurationTable(kDxeServicesGuid));
  UINTN Count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Map = nullptr;
  const EFI_STATUS Status = Dxe != nullptr ? Dxe->GetMemorySpaceMap(&Count, &Map) : status::kNotFound;
  Emit(out::GcdMap{Phase, Status, Count});
  if (EFI_ERROR(Status)) return;
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_GCD_MEMORY_SPACE_DESCRIPTOR &D = Map[Index];
    Emit(out::GcdDescriptor{Phase, D.BaseAddress, D.Length, D.Capabilities, D.Attributes, D.GcdMemoryType,
                            reinterpret_cast<UINT64>(D.ImageHandle)});
  }
  // GetMemorySpaceMap allocates the map and leaves freeing it to the caller; after an error there
  // is none to free.
  gBs->FreePool(Map);
}

void ReportState(const Input &In, const LoadedDriver *Loads, UINTN LoadCount) {
  ReportGcdMap(out::GcdPhase::After);
  ReportHeapList();
  ReportS3();
  ReportWindowTables(In, Loads, LoadCount);
}

}  // namespace harness
