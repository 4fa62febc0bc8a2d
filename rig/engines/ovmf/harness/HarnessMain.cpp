// The harness: an EFI application booted as \EFI\BOOT\BOOTX64.EFI that stands
// in, on a real DXE core, for what the platform gives the driver and the
// firmware lacks, runs the scenario's timeline with the unmodified images and
// reports what they did on the debug console.
#include "Console.h"
#include "DsdtSwap.h"
#include "Finish.h"
#include "FwCfg.h"
#include "HarnessTimeline.h"
#include "StandIn.h"
#include "binding/Status.h"

namespace harness {

namespace {

void ReadImages(const Input &In, Images *Out) {
  bool Driver = false, S3Library = false;
  for (UINTN Index = 0; Index < In.StepCount; Index++) {
    Driver |= In.Steps[Index].Kind == static_cast<UINT32>(StepKind::LoadDriver);
    S3Library |= In.Steps[Index].Kind == static_cast<UINT32>(StepKind::LoadS3LibraryOnly);
  }
  constexpr UINTN kMaxImage = 16u << 20;
  EFI_STATUS Status = Driver ? ReadFwCfgFile(kFwCfgDriverName, kMaxImage, &Out->Driver) : status::kSuccess;
  if (EFI_ERROR(Status)) AbortRun("cannot read the driver image from QEMU's fw_cfg", Status);
  Status = S3Library ? ReadFwCfgFile(kFwCfgS3LibName, kMaxImage, &Out->S3LibraryOnly) : status::kSuccess;
  if (EFI_ERROR(Status)) AbortRun("cannot read the S3 save library image from QEMU's fw_cfg", Status);
}

// A machine made to be saved here finds the placeholder in place of its
// input: it says so once and waits, spinning, until the machine is resumed
// with a real input (HarnessInput.h).
void WaitForInput() {
  if (!FwCfgFileBegins(kFwCfgInputName, &kPlaceholder, sizeof kPlaceholder)) return;
  WriteText(kWaitingLine);
  while (FwCfgFileBegins(kFwCfgInputName, &kPlaceholder, sizeof kPlaceholder)) __asm__ __volatile__("pause" ::: "memory");
}

// What OVMF lacks, put in place from the scenario before the first load.
void StandIn(const Input &In) {
  InstallStandIns(In);
  const EFI_STATUS Dsdt = SwapDsdt(In);
  if (EFI_ERROR(Dsdt)) AbortRun("cannot install the DSDT in place of the firmware's", Dsdt);
}

const Input *mInput = nullptr;
TimelineResult *mResult = nullptr;

// What the boot left behind, reported once the timeline has ended or the
// driver has stopped the machine.
[[noreturn]] void Finish(bool Stopped) {
  ReportAndFinish(*mInput, mResult->Loads, mResult->LoadCount, Stopped, gHarnessImage);
}

}  // namespace

// Entered by the rig's debugger in place of a fatal stop's display that has
// run its course: the machine's state is reported as after a completed boot.
extern "C" [[noreturn]] VOID EFIAPI HarnessReportAfterStop() {
  Emit(out::Stopped{});
  Finish(true);
}

}  // namespace harness

extern "C" EFI_STATUS EFIAPI HarnessMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  using namespace harness;
  WaitForInput();
  BeginRun(ImageHandle, SystemTable, HarnessReportAfterStop);
  FileBytes File;
  const EFI_STATUS Status = ReadFwCfgFile(kFwCfgInputName, kMaxInputSize, &File);
  if (EFI_ERROR(Status)) AbortRun("cannot read the harness input from QEMU's fw_cfg", Status);
  static Input In;
  if (const char *Error = ParseInput(File.Data, File.Size, &In)) AbortRun(Error, status::kInvalidParameter);
  static Images Files;
  ReadImages(In, &Files);
  StandIn(In);
  ReportGcdMap(out::GcdPhase::Before);
  ReportDsdt(out::DsdtPhase::Before);
  static TimelineResult Result;
  mInput = &In;
  mResult = &Result;
  Emit(out::TimelineBegin{});
  RunTimeline(In, Files, &Result);
  Emit(out::TimelineEnd{});
  Finish(false);
}
