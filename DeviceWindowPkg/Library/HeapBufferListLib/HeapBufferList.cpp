// The shared heap buffer list: joined when another image installed it,
// otherwise built from the heap buffer HOBs and installed on a handle of its
// own; looked up by buffer handle.
#include "Library/HeapBufferListLib.h"

#include "Library/DiagnosticsLib.h"
#include "DeviceWindowGuids.h"
#include "Library/BaseLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/HobLib.h"
#include "Library/MemoryAllocationLib.h"
#include "Library/UefiBootServicesTableLib.h"
#include "StopCodes.h"

#define HEAP_BUFFER_LIST_PROTOCOL_VERSION 1

extern "C" {

HeapBufferListProtocol mHeapBufferListProtocol = {HEAP_BUFFER_LIST_PROTOCOL_VERSION, {NULL, NULL}};
LIST_ENTRY *mHeapBufferListHead = NULL;

}  // extern "C"

// The handle this image installed its instance on; NULL when it joined
// another image's instance or the installation failed.
static EFI_HANDLE mHeapBufferListHandle = NULL;

namespace {

// HOB fields are read by copy: a malformed list may put a HOB at an address
// its header type is not aligned for.
EFI_HOB_GENERIC_HEADER ReadHobHeader(const UINT8 *Hob) {
  return {ReadUnaligned16((const UINT16 *)(Hob + offsetof(EFI_HOB_GENERIC_HEADER, HobType))),
          ReadUnaligned16((const UINT16 *)(Hob + offsetof(EFI_HOB_GENERIC_HEADER, HobLength))),
          ReadUnaligned32((const UINT32 *)(Hob + offsetof(EFI_HOB_GENERIC_HEADER, Reserved)))};
}

// A HOB shorter than its own generic header cannot be stepped over: the walk
// would stand still or land inside the HOB.
BOOLEAN IsSteppable(const EFI_HOB_GENERIC_HEADER &Header) {
  return Header.HobLength >= sizeof(EFI_HOB_GENERIC_HEADER);
}

// The hand-off HOB that opens a list records where its end-of-list HOB lies.
// NULL when the list does not open with a hand-off HOB, or records an end
// below it: the walk then relies on the end-of-list HOB alone.
const UINT8 *EndOfHobList(const UINT8 *List) {
  EFI_HOB_GENERIC_HEADER Header = ReadHobHeader(List);
  if (Header.HobType != EFI_HOB_TYPE_HANDOFF || Header.HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
    return NULL;
  }
  EFI_PHYSICAL_ADDRESS End = ReadUnaligned64((const UINT64 *)(List + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList)));
  return End > (EFI_PHYSICAL_ADDRESS)(UINTN)List ? (const UINT8 *)(UINTN)End : NULL;
}

// Whether a whole end-of-list HOB (type 0xFFFF, length 8) stands at End,
// read only inside the HOB that reaches over it: data of that HOB that
// happens to read FF FF is no end.
BOOLEAN EndOfListStandsAt(const UINT8 *Hob, const EFI_HOB_GENERIC_HEADER &Header, const UINT8 *End) {
  if (Header.HobLength - (UINTN)(End - Hob) < sizeof(EFI_HOB_GENERIC_HEADER)) {
    return FALSE;
  }
  EFI_HOB_GENERIC_HEADER EndHob = ReadHobHeader(End);
  return EndHob.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST && EndHob.HobLength == sizeof(EFI_HOB_GENERIC_HEADER);
}

// The recorded end bounds the walk only where an end-of-list HOB stands
// there: firmware that moves the list may leave the field stale, inside the
// list or beyond it. A HOB that runs past a true end ends the walk: its
// length cannot be trusted, and the HOBs behind it are not the list's. A
// stale end is dropped (*End set to NULL) when the walk reaches or passes it.
BOOLEAN FitsBefore(const UINT8 *Hob, const EFI_HOB_GENERIC_HEADER &Header, const UINT8 **End) {
  if (*End == NULL || (Hob < *End && Header.HobLength <= (UINTN)(*End - Hob))) {
    return TRUE;
  }
  if (Hob < *End && EndOfListStandsAt(Hob, Header, *End)) {
    return FALSE;
  }
  *End = NULL;
  return TRUE;
}

BOOLEAN IsHeapBufferHob(const UINT8 *Hob, const EFI_HOB_GENERIC_HEADER &Header) {
  return Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION && Header.HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
         CompareMem(Hob + offsetof(EFI_HOB_GUID_TYPE, Name), &gFirmwareHeapHobGuid, sizeof(EFI_GUID)) == 0;
}

// The header and the payload it announces must both lie inside the HOB.
BOOLEAN ReadContainedHeader(const UINT8 *Hob, const EFI_HOB_GENERIC_HEADER &HobHeader, HeapBufferHeader *Header) {
  if (HobHeader.HobLength < HEAP_BUFFER_HOB_PAYLOAD_OFFSET) {
    return FALSE;
  }
  __builtin_memcpy(Header, Hob + HEAP_BUFFER_HOB_HEADER_OFFSET, sizeof(*Header));
  return Header->Size <= (UINT32)(HobHeader.HobLength - HEAP_BUFFER_HOB_PAYLOAD_OFFSET);
}

BOOLEAN IsActiveHeapBuffer(const HeapBufferHeader &Header) {
  return Header.Signature == HEAP_BUFFER_SIGNATURE && Header.Active == HEAP_BUFFER_ACTIVE;
}

VOID CopyHeapBuffer(const UINT8 *Hob, const HeapBufferHeader *Header) {
  HeapBufferNode *Node = NULL;
  if (EFI_ERROR(CreateHeapBufferNode(Header, &Node))) {
    return;
  }
  if (Header->Size != 0) {
    CopyMem(HEAP_BUFFER_NODE_DATA(Node), Hob + HEAP_BUFFER_HOB_PAYLOAD_OFFSET, Header->Size);
  }
}

VOID *AllocateNodeBlock(const HeapBufferHeader *Header, UINT64 BlockSize) {
  VOID *Block = NULL;
  if (Header->Lifetime == HEAP_BUFFER_LIFETIME_RUNTIME) {
    if (EFI_ERROR(gBS->AllocatePool(EfiRuntimeServicesData, (UINTN)BlockSize, &Block))) {
      Block = NULL;
    }
    // FatalHalt returns only where the stop is taken over; the caller then
    // sees NULL and skips this buffer.
    if (Block == NULL) {
      FatalHalt(STOP_HEAP_RUNTIME_POOL);
    }
    return Block;
  }
  Block = AllocatePool((UINTN)BlockSize);
  if (Block == NULL) {
    FatalHalt(STOP_HEAP_BOOT_POOL);
  }
  return Block;
}

}  // namespace

extern "C" {

VOID InitHeapBufferList(VOID) {
  VOID *Interface = NULL;
  if (!EFI_ERROR(gBS->LocateProtocol(&gHeapBufferListProtocolGuid, NULL, &Interface))) {
    mHeapBufferListHead = &((HeapBufferListProtocol *)Interface)->BufferList;
    return;
  }

  mHeapBufferListHead = InitializeListHead(&mHeapBufferListProtocol.BufferList);
  HarvestHeapBuffers();

  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = gBS->InstallProtocolInterface(&Handle, &gHeapBufferListProtocolGuid, EFI_NATIVE_INTERFACE,
                                                    &mHeapBufferListProtocol);
  mHeapBufferListHandle = Handle;
  // Where the stop is taken over, the list stays this image's own.
  if (Status != EFI_SUCCESS) {
    FatalHalt(STOP_HEAP_PROTOCOL_INSTALL);
  }
}

// The nodes stay allocated: other drivers may hold them, and nothing frees
// what the list shares. Once the instance is gone nothing reaches its head.
VOID UninstallHeapBufferList(VOID) {
  if (mHeapBufferListHandle == NULL) {
    return;
  }
  // Ignored: an instance that cannot be taken off has nowhere else to go.
  gBS->UninstallProtocolInterface(mHeapBufferListHandle, &gHeapBufferListProtocolGuid, &mHeapBufferListProtocol);
  mHeapBufferListHandle = NULL;
}

VOID HarvestHeapBuffers(VOID) {
  const UINT8 *Hob = (const UINT8 *)GetHobList();
  if (Hob == NULL) {
    return;
  }
  const UINT8 *End = EndOfHobList(Hob);
  for (EFI_HOB_GENERIC_HEADER Header = ReadHobHeader(Hob);
       Header.HobType != EFI_HOB_TYPE_END_OF_HOB_LIST && IsSteppable(Header) && FitsBefore(Hob, Header, &End);
       Hob += Header.HobLength, Header = ReadHobHeader(Hob)) {
    HeapBufferHeader Buffer;
    if (IsHeapBufferHob(Hob, Header) && ReadContainedHeader(Hob, Header, &Buffer) && IsActiveHeapBuffer(Buffer)) {
      CopyHeapBuffer(Hob, &Buffer);
    }
  }
}

EFI_STATUS CreateHeapBufferNode(const HeapBufferHeader *Header, HeapBufferNode **Node) {
  UINT64 BlockSize = (UINT64)Header->Size + sizeof(HeapBufferNode);
  HeapBufferNode *Block = (HeapBufferNode *)AllocateNodeBlock(Header, BlockSize);
  if (Block == NULL) {
    return EFI_UNSUPPORTED;
  }
  *Node = Block;
  CopyMem(&Block->Header, Header, sizeof(HeapBufferHeader));
  InsertTailList(mHeapBufferListHead, &Block->Link);
  return EFI_SUCCESS;
}

UINTN FindHeapBuffer(HeapBufferRequest *Request) {
  for (LIST_ENTRY *Link = mHeapBufferListHead->ForwardLink; Link != mHeapBufferListHead; Link = Link->ForwardLink) {
    HeapBufferNode *Node = (HeapBufferNode *)Link;
    if (Node->Header.Handle == Request->Handle && Node->Header.Signature == HEAP_BUFFER_SIGNATURE) {
      Request->Data = HEAP_BUFFER_NODE_DATA(Node);
      Request->Size = Node->Header.Size;
      return HEAP_BUFFER_FOUND;
    }
  }
  Request->Data = NULL;
  Request->Size = 0;
  return HEAP_BUFFER_NOT_FOUND;
}

}  // extern "C"
