// Records of the S3 save library shared by every image that carries it and
// by the SMM receiver that takes the closed table.
#pragma once

#include "uefi/UefiBaseType.h"

#define KEL_S3_TABLE_SIGNATURE 0x54335341u // "AS3T"
#define KEL_S3_TABLE_VERSION 1u
#define KEL_S3_TABLE_SIZE 0x4000ull
#define KEL_S3_TABLE_BOUNDARY_MARKER 0x01558844u
#define KEL_S3_TABLE_END_MARKER 0xFFFFu
#define KEL_S3_VALIDATE_OK 0u
#define KEL_S3_VALIDATE_FAIL 7u

// PCD token numbers of the library's dynamic settings.
#define _PCD_TOKEN_PcdKelS3LibPrivateDataPtr 762
#define _PCD_TOKEN_PcdKelS3LibTablePtr 648
#define _PCD_TOKEN_PcdKelS3LibTableSize 702
#define _PCD_TOKEN_PcdKelS3SaveSmmCommBufferPtr 715

struct KelS3LibTableHeader {
  UINT32 Signature;
  UINT32 Version;
  UINT8 Reserved[24];
  UINT64 TableSize;
  UINT64 NextOffset;
};
static_assert(sizeof(KelS3LibTableHeader) == 0x30 && offsetof(KelS3LibTableHeader, Version) == 4 &&
                  offsetof(KelS3LibTableHeader, Reserved) == 8 && offsetof(KelS3LibTableHeader, TableSize) == 0x20 &&
                  offsetof(KelS3LibTableHeader, NextOffset) == 0x28,
              "KelS3LibTableHeader");

struct KelS3LibPrivateData {
  BOOLEAN Locked;
  BOOLEAN Closed;
  UINT8 Alignment[6];
  UINT64 Table;
};
static_assert(sizeof(KelS3LibPrivateData) == 16 && offsetof(KelS3LibPrivateData, Closed) == 1 &&
                  offsetof(KelS3LibPrivateData, Table) == 8,
              "KelS3LibPrivateData");

#define KEL_S3_SMM_COMMAND_CLOSE 1u

// The 40-byte close message: an EFI_SMM_COMMUNICATE_HEADER and its 16-byte body.
#pragma pack(push, 1)
struct KelS3SaveSmmMessage {
  UINT32 Command;
  UINT32 Reserved;
  UINT64 PrivateData;
};
struct KelS3SaveSmmCommBuffer {
  EFI_GUID HeaderGuid;
  UINT64 MessageLength;
  KelS3SaveSmmMessage Message;
};
#pragma pack(pop)
static_assert(sizeof(KelS3SaveSmmMessage) == 16 && offsetof(KelS3SaveSmmMessage, PrivateData) == 8,
              "KelS3SaveSmmMessage");
static_assert(sizeof(KelS3SaveSmmCommBuffer) == 40 && offsetof(KelS3SaveSmmCommBuffer, MessageLength) == 16 &&
                  offsetof(KelS3SaveSmmCommBuffer, Message) == 24,
              "KelS3SaveSmmCommBuffer");
