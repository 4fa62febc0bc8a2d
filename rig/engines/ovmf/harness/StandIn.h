// What OVMF lacks and a platform gives the driver, put in place from the
// scenario: the debug print service, the SMM communication buffer, protocol
// and receiver, the PCD protocol in front of the firmware's and the copy of
// the HOB list with the scenario's HOBs. The harness application installs
// them after OVMF's boot manager has started it; the rig's platform driver
// when OVMF's dispatcher starts it, before the driver.
#pragma once

#include "Input.h"

namespace harness {

// The image's entry: the firmware's tables taken, the run's begin record
// written with where the rig enters in place of a fatal stop's display.
void BeginRun(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, VOID(EFIAPI *ReportAfterStop)());

// Installs every stand-in the input asks for, then the recording wrappers in
// front of the firmware's services (ServiceWrappers.h) with the input's
// planned failures; a failure ends the run (AbortRun).
void InstallStandIns(const Input &In);

// Announces the image of a load, whose calls are recorded from now on ("DXH load <number> driver|s3_library_only
// <base> <size> <handle> <release flag>") and, when the input asks for it,
// holds it there until the rig's debugger, having set the breakpoints at its
// processor instructions, writes 1 to the release flag.
void AnnounceLoad(const Input &In, UINTN Number, bool Driver, const EFI_LOADED_IMAGE_PROTOCOL &Loaded,
                  EFI_HANDLE Handle);

// Ends the machine at once with a failure the rig reports ("DXH error"; the
// debug-exit value kHarnessDoneExit + 1).
[[noreturn]] void AbortRun(const char *Why, EFI_STATUS Status);

}  // namespace harness
