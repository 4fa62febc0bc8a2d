// The shared heap buffer list: harvest from the HOB list, share, look up.
#pragma once

#include "HeapBufferList.h"

extern "C" {
extern HeapBufferListProtocol mHeapBufferListProtocol;
extern LIST_ENTRY *mHeapBufferListHead;

/**
  Joins the heap buffer list another image shares through its protocol, or
  harvests one from the HOB list and installs the protocol for it. Stops the
  machine (STOP_HEAP_PROTOCOL_INSTALL) when the installation fails.
**/
VOID InitHeapBufferList(VOID);

/**
  Library shutdown when the entry fails and the core unloads the image:
  uninstalls the instance this image installed (it lives in the image's
  data); nothing when the image joined another image's list. The nodes stay.
**/
VOID UninstallHeapBufferList(VOID);

/**
  Copies every active heap buffer HOB of the HOB list into a pool node at the
  list's tail, in HOB order. The walk ends at the end-of-list HOB, at a HOB
  shorter than its header and at a HOB running past the recorded end where
  a whole end-of-list HOB (type 0xFFFF, length 8) stands there (a stale
  recorded end is dropped).
**/
VOID HarvestHeapBuffers(VOID);

/**
  Allocates a node for Header's buffer (runtime or boot services pool, as its
  lifetime says), copies the header into it and links it at the list's tail.
  A failed allocation stops the machine (STOP_HEAP_RUNTIME_POOL or
  STOP_HEAP_BOOT_POOL).

  @param[in]  Header  The buffer's header.
  @param[out] Node    The node, its payload not yet filled.

  @retval EFI_SUCCESS      *Node is set.
  @retval EFI_UNSUPPORTED  The allocation failed and the stop was taken over.
**/
EFI_STATUS CreateHeapBufferNode(const HeapBufferHeader *Header, HeapBufferNode **Node);

/**
  Looks up the first buffer of Request->Handle.

  @param[in,out] Request  Handle in; Data and Size out (NULL and 0 when absent).

  @retval HEAP_BUFFER_FOUND      The buffer is there.
  @retval HEAP_BUFFER_NOT_FOUND  No buffer has the handle.
**/
UINTN FindHeapBuffer(HeapBufferRequest *Request);
}
