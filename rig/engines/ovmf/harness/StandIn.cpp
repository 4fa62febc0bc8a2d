#include "StandIn.h"

#include "CallRecorder.h"
#include "Console.h"
#include "HarnessDebugPrint.h"
#include "HarnessSmm.h"
#include "HobCopy.h"
#include "PcdWrapper.h"
#include "ServiceWrappers.h"
#include "efi/QemuPorts.h"
#include "binding/Status.h"

namespace harness {

namespace {

// Set to 1 by the rig's debugger once it holds the loaded image.
volatile UINT8 mReleased = 0;

UINTN Length(const char *Text) {
  UINTN N = 0;
  while (Text[N] != '\0') N++;
  return N;
}

}  // namespace

void BeginRun(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, VOID(EFIAPI *ReportAfterStop)()) {
  gSt = SystemTable;
  gBs = SystemTable->BootServices;
  gHarnessImage = ImageHandle;
  Emit(out::Begin{reinterpret_cast<UINT64>(ReportAfterStop)});
}

void InstallStandIns(const Input &In) {
  if (In.Services.DebugPrint != 0) Emit(out::ServiceInstalled{out::Service::DebugPrint, InstallDebugPrintService()});
  const UINT64 CommBuffer = In.Services.SmmCommBuffer != 0 ? AllocateCommBuffer() : 0;
  Emit(out::CommBuffer{CommBuffer});
  // A communication protocol the firmware already has is reported and kept; the harness installs
  // its own only when there is none.
  if (VOID *Own = In.Services.SmmCommunication != 0 ? FirmwareSmmCommunication() : nullptr) {
    Emit(out::FirmwareSmmCommunication{reinterpret_cast<UINT64>(Own)});
  } else if (In.Services.SmmCommunication != 0) {
    Emit(out::ServiceInstalled{out::Service::SmmCommunication, InstallSmmCommunication()});
  }
  const EFI_STATUS Pcd = InstallPcdWrapper(In, CommBuffer);
  if (EFI_ERROR(Pcd)) AbortRun("cannot put the PCD protocol in front of the firmware's", Pcd);
  if (const char *Error = PrepareHobCopy(In)) AbortRun(Error, status::kNotFound);
  // The planned failures have to be in place before the wrappers that answer them. The wrappers go
  // in last, so that the set-up above calls the firmware directly.
  calls::TakeFailures(In);
  const EFI_STATUS Recording = InstallRecording();
  Emit(out::Recording{Recording});
  if (EFI_ERROR(Recording)) AbortRun("cannot put the recording wrappers in front of the firmware's services", Recording);
}

void AnnounceLoad(const Input &In, UINTN Number, bool Driver, const EFI_LOADED_IMAGE_PROTOCOL &Loaded,
                  EFI_HANDLE Handle) {
  calls::AddImage(Number, reinterpret_cast<UINT64>(Loaded.ImageBase), Loaded.ImageSize);
  Emit(out::Load{Number, Driver ? out::ImageRole::Driver : out::ImageRole::S3LibraryOnly,
                 reinterpret_cast<UINT64>(Loaded.ImageBase), Loaded.ImageSize, reinterpret_cast<UINT64>(Handle),
                 reinterpret_cast<UINT64>(&mReleased)});
  if (In.Services.WaitForDebugger == 0) return;
  while (mReleased == 0) __asm__ __volatile__("pause" ::: "memory");
  // Cleared for the next load, which waits on the same flag; left at 1, it would let that image
  // run before its breakpoints are set.
  mReleased = 0;
}

void AbortRun(const char *Why, EFI_STATUS Status) {
  Emit(out::Error{Status, {Why, Length(Why)}});
  qemu_ports::DebugExit(kHarnessDoneExit + 1);
}

}  // namespace harness
