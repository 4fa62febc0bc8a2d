// The SMM communication protocol OVMF lacks, and the SMM side it stands for:
// Communicate writes each message it is handed to the debug console (an
// "smm" record) and passes it to the SMM side the platform model shares
// (rig/smm/S3Receiver.h): the S3 save table receiver, which on the close
// command follows the message to the shared record and its table while the
// caller still holds them; what it found is an "smm-receipt" record.
#pragma once

#include "HarnessEfi.h"

namespace harness {

EFI_STATUS InstallSmmCommunication();
// The firmware's own SMM communication protocol (a build with SMM); NULL where it has none.
VOID *FirmwareSmmCommunication();

// The 40-byte buffer the platform provides for the S3 save library's
// message; 0 when it cannot be allocated.
UINT64 AllocateCommBuffer();

}  // namespace harness
