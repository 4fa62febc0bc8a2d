// PI SMM communication protocol and its message header.
#pragma once

#include "uefi/UefiSpec.h"

// Describes the call that hands a message buffer to SMM code and the header that starts such a
// buffer.
struct EFI_SMM_COMMUNICATION_PROTOCOL;
struct EFI_SMM_COMMUNICATION_PROTOCOL {
  EFI_STATUS(EFIAPI *Communicate)(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize);
};
static_assert(sizeof(EFI_SMM_COMMUNICATION_PROTOCOL) == 8, "EFI_SMM_COMMUNICATION_PROTOCOL");

#pragma pack(push, 1)
struct EFI_SMM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
  UINT8 Data[1];
};
#pragma pack(pop)
// Packing gives 16 + 8 + 1 = 25 bytes; payload starts at 24, so size buffers from offsetof Data,
// not sizeof.
static_assert(sizeof(EFI_SMM_COMMUNICATE_HEADER) == 25 && offsetof(EFI_SMM_COMMUNICATE_HEADER, MessageLength) == 16 &&
                  offsetof(EFI_SMM_COMMUNICATE_HEADER, Data) == 24,
              "EFI_SMM_COMMUNICATE_HEADER");
