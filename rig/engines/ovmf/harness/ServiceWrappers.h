// Recording wrappers in front of the firmware's services: every slot of the
// boot services and DXE services tables is replaced in place (the tables'
// CRC32 set again), and the protocols our images locate (PCD, ACPI SDT, SMM
// communication, debug print, CPU architectural) are handed to them as
// copies whose slots are wrapped too. A wrapper passes a call whose return
// address lies outside our images straight on; it records the others
// (CallRecorder.h) and answers the scenario's planned failures.
// Freestanding.
#pragma once

#include "HarnessEfi.h"

namespace harness {

// Wraps the tables; returns the first error of the CRC32 computations.
EFI_STATUS InstallRecording();
// Puts the firmware's entries back.
EFI_STATUS RemoveRecording();

}  // namespace harness
