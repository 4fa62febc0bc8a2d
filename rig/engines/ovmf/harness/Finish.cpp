#include "Finish.h"

#include "Console.h"
#include "DsdtSwap.h"
#include "PcdWrapper.h"
#include "efi/QemuPorts.h"
#include "os/OsBoot.h"
#include "os/efi/OsStart.h"

namespace harness {

void ReportAndFinish(const Input &In, const LoadedDriver *Loads, UINTN LoadCount, bool Stopped, EFI_HANDLE BootedFrom) {
  ReportDsdt("after");
  ReportState(In, Loads, LoadCount);
  Line("pcd-restored").Hex(RestorePcdProtocol());
  Line("done");
  if (In.Services.StartOs == 0 || Stopped) qemu_ports::DebugExit(kHarnessDoneExit);
  Line("os-start");
  const EFI_STATUS Status = dwos::StartOperatingSystem(BootedFrom, gBs);
  Line("os-start-failed").Hex(Status);
  qemu_ports::DebugExit(dwos::kKernelStartFailedExit);
}

}  // namespace harness
