// The S3 save table: size rule, header initialisation, validation and the
// end marker.
#include "KelS3LibTable.h"

#include "Library/BaseLib.h"
#include "Library/DiagnosticsLib.h"
#include "Library/PcdLib.h"
#include "StopCodes.h"
#include "Library/KelS3SaveLib.h"

#define KEL_S3_TABLE_MARKER_BYTES 4u
#define KEL_S3_END_MARKER_BYTES 2u
#define KEL_S3_TABLE_HEADER_BYTES 0x30u

static_assert(sizeof(KelS3LibTableHeader) == KEL_S3_TABLE_HEADER_BYTES, "KelS3LibTableHeader");

UINT64 KelS3LibTableBytes(UINT64 Requested) { return Requested > KEL_S3_TABLE_SIZE ? Requested : KEL_S3_TABLE_SIZE; }

BOOLEAN KelS3LibTableBufferSize(UINT64 Requested, UINT64 *BufferSize) {
  UINT64 Size = KelS3LibTableBytes(Requested);
  if (Size > ~0ull - KEL_S3_TABLE_MARKER_BYTES) {
    return FALSE;
  }
  *BufferSize = Size + KEL_S3_TABLE_MARKER_BYTES;
  return TRUE;
}

VOID KelS3LibInitTableHeader(KelS3LibTableHeader *Table) {
  Table->Signature = KEL_S3_TABLE_SIGNATURE;
  Table->Version = KEL_S3_TABLE_VERSION;
  Table->TableSize = KEL_S3_TABLE_SIZE;
  Table->NextOffset = KEL_S3_TABLE_HEADER_BYTES;
  *(UINT32 *)((UINT8 *)Table + KEL_S3_TABLE_SIZE) = KEL_S3_TABLE_BOUNDARY_MARKER;
}

static KelS3LibTableHeader *CurrentTable(VOID) { return (KelS3LibTableHeader *)(UINTN)mKelS3LibPrivateData->Table; }

// Every buffer this library makes holds at least 0x4004 bytes, and exactly
// max(R, 0x4000) + 4 for the requested size R the platform keeps in
// PcdKelS3LibTableSize. A boundary marker at TableSize must lie inside it.
static BOOLEAN BoundaryInsideBuffer(UINT64 TableSize) {
  if (TableSize <= KEL_S3_TABLE_SIZE) {
    return TRUE;
  }
  UINT64 BufferSize = 0;
  if (!KelS3LibTableBufferSize(PcdGet64(PcdKelS3LibTableSize), &BufferSize)) {
    return FALSE;
  }
  return TableSize <= BufferSize - KEL_S3_TABLE_MARKER_BYTES;
}

static BOOLEAN SignatureMatches(const KelS3LibTableHeader *Table) {
  return Table->Signature == KEL_S3_TABLE_SIGNATURE;
}

static BOOLEAN BoundaryMatches(const KelS3LibTableHeader *Table) {
  UINT64 TableSize = Table->TableSize;
  if (!BoundaryInsideBuffer(TableSize)) {
    return FALSE;
  }
  // TableSize comes from the header and need not be aligned.
  return ReadUnaligned32((const UINT32 *)((const UINT8 *)Table + TableSize)) == KEL_S3_TABLE_BOUNDARY_MARKER;
}

// A failed test stops the machine; where the stop is taken over and
// FatalHalt returns, the test is made once more before the table is refused.
static BOOLEAN PassesAfterStop(BOOLEAN (*Test)(const KelS3LibTableHeader *),
                               const KelS3LibTableHeader *Table, UINT32 StopCode, const CHAR8 *Message) {
  if (Test(Table)) {
    return TRUE;
  }
  FatalHalt(StopCode);
  if (Test(Table)) {
    return TRUE;
  }
  DebugPrint(DEBUG_LEVEL_DEVICE_WINDOW, Message);
  return FALSE;
}

extern "C" UINT32 KelS3LibValidateTable(VOID) {
  const KelS3LibTableHeader *Table = CurrentTable();
  if (!PassesAfterStop(SignatureMatches, Table, STOP_S3_TABLE_SIGNATURE, "KelS3Lib table Signature check fail\n")) {
    return KEL_S3_VALIDATE_FAIL;
  }
  if (!PassesAfterStop(BoundaryMatches, Table, STOP_S3_TABLE_BOUNDARY, "KelS3Lib table boundary check fail\n")) {
    return KEL_S3_VALIDATE_FAIL;
  }
  return KEL_S3_VALIDATE_OK;
}

BOOLEAN KelS3LibWriteEndMarker(VOID) {
  KelS3LibTableHeader *Table = CurrentTable();
  UINT64 TableSize = Table->TableSize;
  UINT64 NextOffset = Table->NextOffset;
  if (TableSize < KEL_S3_END_MARKER_BYTES || NextOffset > TableSize - KEL_S3_END_MARKER_BYTES) {
    DebugPrint(DEBUG_LEVEL_DEVICE_WINDOW, "KelS3Lib table NextOffset check fail\n");
    return FALSE;
  }
  // Records are of free length, so NextOffset may be odd.
  WriteUnaligned16((UINT16 *)((UINT8 *)Table + NextOffset), KEL_S3_TABLE_END_MARKER);
  return TRUE;
}
