#include "Finish.h"

#include "Console.h"
#include "efi/QemuPorts.h"
#include "os/OsBoot.h"
#include "os/efi/OsStart.h"

namespace harness {

namespace {

UINTN Length(const char *Text) {
  UINTN N = 0;
  while (Text[N] != '\0') N++;
  return N;
}

}  // namespace

void FinishRun(const Input &In, const TimelineResult &, bool Stopped) {
  Emit(out::Done{});
  if (In.Services.StartOs == 0 || Stopped) qemu_ports::DebugExit(kHarnessDoneExit);
  Emit(out::OsStart{});
  const EFI_STATUS Status = dwos::StartOperatingSystem(gHarnessImage, gBs);
  Emit(out::OsStartFailed{Status});
  qemu_ports::DebugExit(dwos::kKernelStartFailedExit);
}

void AbortRun(const char *Why, EFI_STATUS Status) {
  Emit(out::Error{Status, {Why, Length(Why)}});
  qemu_ports::DebugExit(kHarnessDoneExit + 1);
}

}  // namespace harness
