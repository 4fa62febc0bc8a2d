// The shared heap buffer list: joined when another image installed it,
// otherwise built from the heap buffer HOBs and installed on a handle of its
// own; looked up by buffer handle.
#include "HeapBufferListLib.h"

#include "../diag/Diagnostics.h"
#include "../include/DeviceWindowGuids.h"
#include "../include/Library/BaseLib.h"
#include "../include/Library/BaseMemoryLib.h"
#include "../include/Library/HobLib.h"
#include "../include/Library/MemoryAllocationLib.h"
#include "../include/Library/UefiBootServicesTableLib.h"
#include "../include/StopCodes.h"

#define HEAP_BUFFER_LIST_PROTOCOL_VERSION 1

extern "C" {

// The list head lives inside this object and the nodes link back to it, so the image must stay
// loaded while the protocol is installed.
HeapBufferListProtocol mHeapBufferListProtocol = {HEAP_BUFFER_LIST_PROTOCOL_VERSION, {NULL, NULL}};
// Points at this image's own list or the one another image installed. It is NULL until
// InitHeapBufferList runs, and CreateHeapBufferNode and FindHeapBuffer use it unchecked.
LIST_ENTRY *mHeapBufferListHead = NULL;

}  // extern "C"

namespace {

// A HOB shorter than its own generic header cannot be stepped over: the walk
// would stand still or land inside the HOB.
BOOLEAN IsSteppable(const EFI_HOB_GENERIC_HEADER *Hob) { return Hob->HobLength >= sizeof(EFI_HOB_GENERIC_HEADER); }

const EFI_HOB_GENERIC_HEADER *NextHob(const EFI_HOB_GENERIC_HEADER *Hob) {
  return (const EFI_HOB_GENERIC_HEADER *)((const UINT8 *)Hob + Hob->HobLength);
}

BOOLEAN IsHeapBufferHob(const EFI_HOB_GENERIC_HEADER *Hob) {
  // The length test comes before CompareGuid, which would otherwise read a name past the end of a
  // short HOB.
  return Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION && Hob->HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
         CompareGuid(&((const EFI_HOB_GUID_TYPE *)Hob)->Name, &gFirmwareHeapHobGuid);
}

// The header and the payload it announces must both lie inside the HOB.
const HeapBufferHeader *ContainedHeader(const EFI_HOB_GENERIC_HEADER *Hob) {
  // Keeps the subtraction below from going negative and turning into a huge UINT32. With the
  // payload at 0x28, a 0x30-byte HOB has room for 8 bytes: Size 5 passes as padded, Size 9 is
  // refused.
  if (Hob->HobLength < HEAP_BUFFER_HOB_PAYLOAD_OFFSET) {
    return NULL;
  }
  const HeapBufferHeader *Header = (const HeapBufferHeader *)((const UINT8 *)Hob + HEAP_BUFFER_HOB_HEADER_OFFSET);
  if (Header->Size > (UINT32)(Hob->HobLength - HEAP_BUFFER_HOB_PAYLOAD_OFFSET)) {
    return NULL;
  }
  return Header;
}

BOOLEAN IsActiveHeapBuffer(const HeapBufferHeader *Header) {
  return Header->Signature == HEAP_BUFFER_SIGNATURE && Header->Active == HEAP_BUFFER_ACTIVE;
}

VOID CopyHeapBuffer(const EFI_HOB_GENERIC_HEADER *Hob, const HeapBufferHeader *Header) {
  HeapBufferNode *Node = NULL;
  if (EFI_ERROR(CreateHeapBufferNode(Header, &Node))) {
    return;
  }
  if (Header->Size != 0) {
    CopyMem(HEAP_BUFFER_NODE_DATA(Node), (const UINT8 *)Hob + HEAP_BUFFER_HOB_PAYLOAD_OFFSET, Header->Size);
  }
}

VOID *AllocateNodeBlock(const HeapBufferHeader *Header, UINT64 BlockSize) {
  VOID *Block = NULL;
  // Runtime buffers need runtime pool to outlive ExitBootServices; every other lifetime gets the
  // pool of AllocatePool. Should FatalHalt return, the NULL block makes CreateHeapBufferNode
  // answer EFI_UNSUPPORTED.
  if (Header->Lifetime == HEAP_BUFFER_LIFETIME_RUNTIME) {
    if (EFI_ERROR(gBS->AllocatePool(EfiRuntimeServicesData, (UINTN)BlockSize, &Block))) {
      Block = NULL;
    }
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
    // The list found here is used as it stands; harvesting again would add each buffer a second
    // time.
    mHeapBufferListHead = &((HeapBufferListProtocol *)Interface)->BufferList;
    return;
  }

  // The head must be initialized before nodes are linked to it, and the harvest precedes the
  // install so that whoever locates the protocol finds a filled list.
  mHeapBufferListHead = InitializeListHead(&mHeapBufferListProtocol.BufferList);
  HarvestHeapBuffers();

  EFI_HANDLE Handle = NULL;
  EFI_STATUS Status = gBS->InstallProtocolInterface(&Handle, &gHeapBufferListProtocolGuid, EFI_NATIVE_INTERFACE,
                                                    &mHeapBufferListProtocol);
  // Stricter than EFI_ERROR: a warning status halts too.
  if (Status != EFI_SUCCESS) {
    FatalHalt(STOP_HEAP_PROTOCOL_INSTALL);
  }
}

VOID HarvestHeapBuffers(VOID) {
  const EFI_HOB_GENERIC_HEADER *Hob = (const EFI_HOB_GENERIC_HEADER *)GetHobList();
  if (Hob == NULL) {
    return;
  }
  // A HOB too short to step over ends the walk; buffers copied before it stay in the list.
  for (; Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST && IsSteppable(Hob); Hob = NextHob(Hob)) {
    if (!IsHeapBufferHob(Hob)) {
      continue;
    }
    const HeapBufferHeader *Header = ContainedHeader(Hob);
    if (Header != NULL && IsActiveHeapBuffer(Header)) {
      CopyHeapBuffer(Hob, Header);
    }
  }
}

EFI_STATUS CreateHeapBufferNode(const HeapBufferHeader *Header, HeapBufferNode **Node) {
  // One block holds the node and, behind it, the payload, which CopyHeapBuffer fills in after the
  // node is linked.
  UINT64 BlockSize = (UINT64)Header->Size + sizeof(HeapBufferNode);
  HeapBufferNode *Block = (HeapBufferNode *)AllocateNodeBlock(Header, BlockSize);
  if (Block == NULL) {
    return EFI_UNSUPPORTED;
  }
  *Node = Block;
  CopyMem(&Block->Header, Header, sizeof(HeapBufferHeader));
  // Adding at the tail keeps HOB order, so of two buffers with the same handle FindHeapBuffer
  // returns the earlier.
  InsertTailList(mHeapBufferListHead, &Block->Link);
  return EFI_SUCCESS;
}

UINTN FindHeapBuffer(HeapBufferRequest *Request) {
  for (LIST_ENTRY *Link = mHeapBufferListHead->ForwardLink; Link != mHeapBufferListHead; Link = Link->ForwardLink) {
    // The cast relies on Link being the node's first member.
    HeapBufferNode *Node = (HeapBufferNode *)Link;
    if (Node->Header.Handle == Request->Handle && Node->Header.Signature == HEAP_BUFFER_SIGNATURE) {
      // The caller gets a pointer into the shared node, not a copy, so writes through it change
      // the list's data.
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
