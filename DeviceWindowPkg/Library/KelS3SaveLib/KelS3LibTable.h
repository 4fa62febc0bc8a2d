// The S3 save table buffer: its size rule, its initial header and its end
// marker. KelS3LibValidateTable is declared with the library's interface.
#pragma once

#include "KelS3Lib.h"

// The buffer's size before its trailing 4 bytes: max(Requested, 0x4000),
// unsigned. A larger request enlarges the buffer; TableSize stays 0x4000.
UINT64 KelS3LibTableBytes(UINT64 Requested);

// Buffer size for a requested size: max(Requested, 0x4000) + 4. FALSE when
// that sum does not fit in 64 bits; no buffer can be made for such a request.
BOOLEAN KelS3LibTableBufferSize(UINT64 Requested, UINT64 *BufferSize);

// Header initialisation of a new zero-filled table buffer: Signature,
// Version, TableSize, NextOffset, then the boundary marker at 0x4000.
VOID KelS3LibInitTableHeader(KelS3LibTableHeader *Table);

// Writes the end marker at the table's NextOffset. Refuses (FALSE, nothing
// written) a NextOffset that would put the 2-byte marker over the boundary
// marker at TableSize or outside the buffer. The table must have passed
// KelS3LibValidateTable.
BOOLEAN KelS3LibWriteEndMarker(VOID);
