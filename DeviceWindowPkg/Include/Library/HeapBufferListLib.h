// The shared heap buffer list: harvest from the HOB list, share, look up.
#pragma once

#include "HeapBufferList.h"

extern "C" {
extern HeapBufferListProtocol mHeapBufferListProtocol;
extern LIST_ENTRY *mHeapBufferListHead;

VOID InitHeapBufferList(VOID);
VOID HarvestHeapBuffers(VOID);
EFI_STATUS CreateHeapBufferNode(const HeapBufferHeader *Header, HeapBufferNode **Node);
UINTN FindHeapBuffer(HeapBufferRequest *Request);
}
