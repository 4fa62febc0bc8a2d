/*
 * Closes a run in a fixed order: recorded calls still open are ended and the recording removed
 * before the state is reported, and the PCD protocol is restored only after that report.
 */
#include "Finish.h"

#include "CallRecorder.h"
#include "Console.h"
#include "DsdtSwap.h"
#include "PcdWrapper.h"
#include "ServiceWrappers.h"
#include "efi/QemuPorts.h"
#include "os/OsBoot.h"
#include "os/efi/OsStart.h"

namespace harness {

void ReportAndFinish(const Input &In, const LoadedDriver *Loads, UINTN LoadCount, bool Stopped, EFI_HANDLE BootedFrom) {
  calls::EndAllStopped();
  Emit(out::RecordingRemoved{RemoveRecording()});
  ReportDsdt(out::DsdtPhase::After);
  ReportState(In, Loads, LoadCount);
  Emit(out::PcdRestored{RestorePcdProtocol()});
  Emit(out::Done{});
  // DebugExit does not come back, so the lines below run only when an operating system is wanted
  // and the driver did not stop the machine.
  if (In.Services.StartOs == 0 || Stopped) qemu_ports::DebugExit(kHarnessDoneExit);
  Emit(out::OsStart{});
  const EFI_STATUS Status = dwos::StartOperatingSystem(BootedFrom, gBs);
  Emit(out::OsStartFailed{Status});
  qemu_ports::DebugExit(dwos::kKernelStartFailedExit);
}

}  // namespace harness
