// Firmware heap buffers carried from the pre-DXE phases in GUIDed HOBs, their
// DXE pool copies and the protocol that shares the list of copies.
#pragma once

#include "uefi/UefiBaseType.h"

#define HEAP_BUFFER_SIGNATURE 0x50414548u // "HEAP"
#define HEAP_BUFFER_LIFETIME_RUNTIME 8
#define HEAP_BUFFER_ACTIVE 1
#define HEAP_BUFFER_FOUND 0
#define HEAP_BUFFER_NOT_FOUND 2

struct HeapBufferHeader {
  UINT32 Signature;
  UINT32 Handle;
  UINT32 Size;
  UINT8 Lifetime;
  UINT8 Active;
  UINT8 Reserved[2];
};
static_assert(sizeof(HeapBufferHeader) == 16 && offsetof(HeapBufferHeader, Handle) == 4 &&
                  offsetof(HeapBufferHeader, Size) == 8 && offsetof(HeapBufferHeader, Lifetime) == 12 &&
                  offsetof(HeapBufferHeader, Active) == 13 && offsetof(HeapBufferHeader, Reserved) == 14,
              "HeapBufferHeader");

struct HeapBufferNode {
  LIST_ENTRY Link;
  HeapBufferHeader Header;
  // Header.Size payload bytes follow.
};
static_assert(sizeof(HeapBufferNode) == 32 && offsetof(HeapBufferNode, Header) == 16, "HeapBufferNode");
#define HEAP_BUFFER_NODE_DATA(Node) ((UINT8 *)(Node) + sizeof(HeapBufferNode))

struct HeapBufferListProtocol {
  UINT64 Version;
  LIST_ENTRY BufferList;
};
static_assert(sizeof(HeapBufferListProtocol) == 24 && offsetof(HeapBufferListProtocol, BufferList) == 8,
              "HeapBufferListProtocol");

struct HeapBufferRequest {
  UINT32 Handle;
  UINT32 Size;
  VOID *Data;
};
static_assert(sizeof(HeapBufferRequest) == 16 && offsetof(HeapBufferRequest, Size) == 4 &&
                  offsetof(HeapBufferRequest, Data) == 8,
              "HeapBufferRequest");

// Offset of the heap buffer header inside its GUIDed HOB, and of the payload.
#define HEAP_BUFFER_HOB_HEADER_OFFSET 0x18
#define HEAP_BUFFER_HOB_PAYLOAD_OFFSET 0x28
