// The SMM communication protocol OVMF lacks, and the SMM side it stands for:
// Communicate writes each message it is handed to the debug console
// ("DXH smm <status> <buffer> <size|-> <bytes>") and passes it to the handler under
// its header GUID. The one handler is the S3 save table receiver: on the
// close command it follows the message to the shared record and its table,
// while the caller still holds them, and writes what it found
// ("DXH smm-receipt ...").
#pragma once

#include "HarnessEfi.h"

namespace harness {

EFI_STATUS InstallSmmCommunication();

// The 40-byte buffer the platform provides for the S3 save library's
// message; 0 when it cannot be allocated.
UINT64 AllocateCommBuffer();

}  // namespace harness
