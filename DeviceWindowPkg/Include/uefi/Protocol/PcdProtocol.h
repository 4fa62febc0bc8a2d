// PI PCD protocol: dynamic platform configuration database by token number.
#pragma once

#include "uefi/UefiSpec.h"

// Gives the layout of a table of function pointers through which dynamic platform settings are
// read, written, watched and enumerated. Firmware fills the table and callers go through its
// slots, so slot order and the EFIAPI convention are a binary contract. Plain calls name a setting
// by token number alone, while the Ex calls add a GUID that selects the token space. Getters
// return the value itself and therefore carry no status; setters return an EFI_STATUS.
struct PCD_PROTOCOL {
  VOID(EFIAPI *SetSku)(UINTN SkuId);
  UINT8(EFIAPI *Get8)(UINTN TokenNumber);
  UINT16(EFIAPI *Get16)(UINTN TokenNumber);
  UINT32(EFIAPI *Get32)(UINTN TokenNumber);
  UINT64(EFIAPI *Get64)(UINTN TokenNumber);
  VOID *(EFIAPI *GetPtr)(UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBool)(UINTN TokenNumber);
  UINTN(EFIAPI *GetSize)(UINTN TokenNumber);
  // The Ex getters repeat the order of the seven plain ones, so each sits 56 bytes after its twin:
  // Get8 at 8, Get8Ex at 64.
  UINT8(EFIAPI *Get8Ex)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT16(EFIAPI *Get16Ex)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT32(EFIAPI *Get32Ex)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINT64(EFIAPI *Get64Ex)(const EFI_GUID *Guid, UINTN TokenNumber);
  VOID *(EFIAPI *GetPtrEx)(const EFI_GUID *Guid, UINTN TokenNumber);
  BOOLEAN(EFIAPI *GetBoolEx)(const EFI_GUID *Guid, UINTN TokenNumber);
  UINTN(EFIAPI *GetSizeEx)(const EFI_GUID *Guid, UINTN TokenNumber);
  EFI_STATUS(EFIAPI *Set8)(UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI *Set16)(UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI *Set32)(UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI *Set64)(UINTN TokenNumber, UINT64 Value);
  // The size travels by pointer, so the service can write a size back; pass a variable, not a
  // shared constant.
  EFI_STATUS(EFIAPI *SetPtr)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetBool)(UINTN TokenNumber, BOOLEAN Value);
  EFI_STATUS(EFIAPI *Set8Ex)(const EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
  EFI_STATUS(EFIAPI *Set16Ex)(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
  EFI_STATUS(EFIAPI *Set32Ex)(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
  EFI_STATUS(EFIAPI *Set64Ex)(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
  EFI_STATUS(EFIAPI *SetPtrEx)(const EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
  EFI_STATUS(EFIAPI *SetBoolEx)(const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);
  // The callback is typed VOID *, so the compiler cannot check its signature or its calling
  // convention.
  EFI_STATUS(EFIAPI *CallbackOnSet)(const EFI_GUID *Guid, UINTN TokenNumber, VOID *CallBackFunction);
  EFI_STATUS(EFIAPI *CancelCallback)(const EFI_GUID *Guid, UINTN TokenNumber, VOID *CallBackFunction);
  // TokenNumber is both input and output, a cursor that the call advances.
  EFI_STATUS(EFIAPI *GetNextToken)(const EFI_GUID *Guid, UINTN *TokenNumber);
  EFI_STATUS(EFIAPI *GetNextTokenSpace)(const EFI_GUID **Guid);
};
// 31 pointers of 8 bytes make 248. Only some offsets are pinned, so keep the order of the slots
// between them by hand.
static_assert(sizeof(PCD_PROTOCOL) == 248 && offsetof(PCD_PROTOCOL, Get8) == 8 && offsetof(PCD_PROTOCOL, Get64) == 32 &&
                  offsetof(PCD_PROTOCOL, GetSize) == 56 && offsetof(PCD_PROTOCOL, Get8Ex) == 64 &&
                  offsetof(PCD_PROTOCOL, Get64Ex) == 88 && offsetof(PCD_PROTOCOL, GetSizeEx) == 112 &&
                  offsetof(PCD_PROTOCOL, Set8) == 120 && offsetof(PCD_PROTOCOL, Set64) == 144 &&
                  offsetof(PCD_PROTOCOL, SetPtr) == 152 && offsetof(PCD_PROTOCOL, SetBool) == 160 &&
                  offsetof(PCD_PROTOCOL, Set8Ex) == 168 && offsetof(PCD_PROTOCOL, Set64Ex) == 192 &&
                  offsetof(PCD_PROTOCOL, SetBoolEx) == 208 && offsetof(PCD_PROTOCOL, CallbackOnSet) == 216 &&
                  offsetof(PCD_PROTOCOL, CancelCallback) == 224 && offsetof(PCD_PROTOCOL, GetNextToken) == 232 &&
                  offsetof(PCD_PROTOCOL, GetNextTokenSpace) == 240,
              "PCD_PROTOCOL");
