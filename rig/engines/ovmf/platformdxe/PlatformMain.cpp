// The rig's platform driver (--dispatch dxe): a DXE driver in OVMF's DXE
// volume that the core dispatches before ours. From the scenario, read from
// QEMU's fw_cfg, it installs what the harness application stands in for on
// the other path (the shared stand-ins: debug print, SMM communication and
// its receiver, the PCD protocol in front of OVMF's, the HOB list with the
// scenario's HOBs) at the point where a platform has them, watches the core
// dispatch our images and the boot manager lock and boot, and reports once
// the boot option hands over to it (PlatformReport.h).
#include "DispatchWatch.h"
#include "PlatformReport.h"
#include "harness/Console.h"
#include "harness/Finish.h"
#include "harness/FwCfg.h"
#include "harness/HobCopy.h"
#include "harness/StandIn.h"
#include "binding/Status.h"

namespace platform {

namespace {

using namespace harness;

const EFI_GUID kReportGuid = DXESIM_PLATFORM_REPORT_PROTOCOL_GUID;
Input mIn;

// Whether each protocol a depex of our files names is installed, as the boot
// manager hands over to its boot option.
void ReportProtocols() {
  for (UINTN Index = 0; Index < mIn.ProtocolCount; Index++) {
    VOID *Interface = nullptr;
    const EFI_STATUS Status = gBs->LocateProtocol(&mIn.Protocols[Index], nullptr, &Interface);
    Emit(out::Protocol{{mIn.Protocols[Index]}, Status});
  }
}

[[noreturn]] void Finish(bool Stopped, EFI_HANDLE BootedFrom) {
  UINTN Count = 0;
  const LoadedDriver *Loads = DispatchedLoads(&Count);
  ReportAndFinish(mIn, Loads, Count, Stopped, BootedFrom);
}

VOID EFIAPI FinishFromBootOption(EFI_HANDLE BootOption) {
  Emit(out::BootOption{});
  ReportProtocols();
  Emit(out::TimelineEnd{});
  Finish(false, BootOption);
}

DXESIM_PLATFORM_REPORT_PROTOCOL mReport = {FinishFromBootOption};

// The scenario as the rig put it into fw_cfg, checked.
void ReadInput() {
  FileBytes File;
  const EFI_STATUS Status = ReadFwCfgFile(kFwCfgInputName, kMaxInputSize, &File);
  if (EFI_ERROR(Status)) AbortRun("cannot read the platform's input from QEMU's fw_cfg", Status);
  if (const char *Error = ParseInput(File.Data, File.Size, &mIn)) AbortRun(Error, status::kInvalidParameter);
  if (!mIn.Dispatched) AbortRun("the input names no file for the dispatcher", status::kInvalidParameter);
}

}  // namespace

// Entered by the rig's debugger in place of a fatal stop's display that has
// run its course, inside the driver's entry: no boot option runs after it.
extern "C" [[noreturn]] VOID EFIAPI PlatformReportAfterStop() {
  Emit(out::Stopped{});
  Finish(true, nullptr);
}

}  // namespace platform

extern "C" EFI_STATUS EFIAPI PlatformDxeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  using namespace harness;
  BeginRun(ImageHandle, SystemTable, platform::PlatformReportAfterStop);
  platform::ReadInput();
  InstallStandIns(platform::mIn);
  // The platform's HOB list is the list from the start of DXE on: the copy stays published.
  Emit(out::HobPublished{PublishHobCopy()});
  EFI_STATUS Status = platform::WatchDispatch(platform::mIn);
  if (EFI_ERROR(Status)) AbortRun("cannot watch the dispatcher and the boot manager", Status);
  EFI_HANDLE Handle = nullptr;
  Status = gBs->InstallProtocolInterface(&Handle, &platform::kReportGuid, EFI_NATIVE_INTERFACE, &platform::mReport);
  if (EFI_ERROR(Status)) AbortRun("cannot install the platform's report service", Status);
  Emit(out::TimelineBegin{});
  return status::kSuccess;
}
