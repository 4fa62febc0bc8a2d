// The harness: an EFI application booted as \EFI\BOOT\BOOTX64.EFI that stands
// in, on a real DXE core, for what the platform gives the driver and the
// firmware lacks, runs the scenario's timeline with the unmodified images and
// reports what they did on the debug console.
#include "Console.h"
#include "HarnessDebugPrint.h"
#include "DsdtSwap.h"
#include "Finish.h"
#include "HobCopy.h"
#include "PcdWrapper.h"
#include "HarnessSmm.h"
#include "CallRecorder.h"
#include "ServiceWrappers.h"
#include "binding/Status.h"

namespace harness {

EFI_SYSTEM_TABLE *gSt = nullptr;
EFI_BOOT_SERVICES *gBs = nullptr;
EFI_HANDLE gHarnessImage = nullptr;

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  const auto *X = reinterpret_cast<const UINT8 *>(&A);
  const auto *Y = reinterpret_cast<const UINT8 *>(&B);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (X[Index] != Y[Index]) return false;
  }
  return true;
}

VOID *FindConfigurationTable(const EFI_GUID &Guid) {
  for (UINTN Index = 0; Index < gSt->NumberOfTableEntries; Index++) {
    if (SameGuid(gSt->ConfigurationTable[Index].VendorGuid, Guid)) return gSt->ConfigurationTable[Index].VendorTable;
  }
  return nullptr;
}

VOID *AllocateZeroed(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBs->AllocatePool(EfiBootServicesData, Size, &Buffer))) return nullptr;
  gBs->SetMem(Buffer, Size, 0);
  return Buffer;
}

void CopyBytes(VOID *Destination, const VOID *Source, UINTN Length) {
  auto *D = static_cast<UINT8 *>(Destination);
  const auto *S = static_cast<const UINT8 *>(Source);
  for (UINTN Index = 0; Index < Length; Index++) D[Index] = S[Index];
}

namespace {

void ReadImages(const Input &In, Images *Out) {
  bool Driver = false, S3Library = false;
  for (UINTN Index = 0; Index < In.StepCount; Index++) {
    Driver |= In.Steps[Index].Kind == static_cast<UINT32>(StepKind::LoadDriver);
    S3Library |= In.Steps[Index].Kind == static_cast<UINT32>(StepKind::LoadS3LibraryOnly);
  }
  constexpr UINTN kMaxImage = 16u << 20;
  EFI_STATUS Status = Driver ? ReadBootFile(HARNESS_DRIVER_PATH, kMaxImage, &Out->Driver) : status::kSuccess;
  if (EFI_ERROR(Status)) AbortRun("cannot read the driver image from the ESP", Status);
  Status = S3Library ? ReadBootFile(HARNESS_S3LIB_PATH, kMaxImage, &Out->S3LibraryOnly) : status::kSuccess;
  if (EFI_ERROR(Status)) AbortRun("cannot read the S3 save library image from the ESP", Status);
}

// What OVMF lacks, put in place from the scenario before the first load.
void StandIn(const Input &In) {
  if (In.Services.DebugPrint != 0) Emit(out::ServiceInstalled{out::Service::DebugPrint, InstallDebugPrintService()});
  const UINT64 CommBuffer = In.Services.SmmCommBuffer != 0 ? AllocateCommBuffer() : 0;
  Emit(out::CommBuffer{CommBuffer});
  if (VOID *Own = In.Services.SmmCommunication != 0 ? FirmwareSmmCommunication() : nullptr) {
    Emit(out::FirmwareSmmCommunication{reinterpret_cast<UINT64>(Own)});
  } else if (In.Services.SmmCommunication != 0) {
    Emit(out::ServiceInstalled{out::Service::SmmCommunication, InstallSmmCommunication()});
  }
  const EFI_STATUS Pcd = InstallPcdWrapper(In, CommBuffer);
  if (EFI_ERROR(Pcd)) AbortRun("cannot put the PCD protocol in front of the firmware's", Pcd);
  if (const char *Error = PrepareHobCopy(In)) AbortRun(Error, status::kNotFound);
  const EFI_STATUS Dsdt = SwapDsdt(In);
  if (EFI_ERROR(Dsdt)) AbortRun("cannot install the DSDT in place of the firmware's", Dsdt);
  calls::TakeFailures(In);
  const EFI_STATUS Recording = InstallRecording();
  Emit(out::Recording{Recording});
  if (EFI_ERROR(Recording)) AbortRun("cannot put the recording wrappers in front of the firmware's services", Recording);
}

const Input *mInput = nullptr;
TimelineResult *mResult = nullptr;

// What the boot left behind, reported once the timeline has ended or the
// driver has stopped the machine.
[[noreturn]] void ReportAndFinish(bool Stopped) {
  calls::EndAllStopped();
  Emit(out::RecordingRemoved{RemoveRecording()});
  ReportDsdt(out::DsdtPhase::After);
  ReportState(*mInput, mResult->Loads, mResult->LoadCount);
  Emit(out::PcdRestored{RestorePcdProtocol()});
  FinishRun(*mInput, *mResult, Stopped);
}

}  // namespace

// Entered by the rig's debugger in place of a fatal stop's display that has
// run its course: the machine's state is reported as after a completed boot.
extern "C" [[noreturn]] VOID EFIAPI HarnessReportAfterStop() {
  Emit(out::Stopped{});
  ReportAndFinish(true);
}

}  // namespace harness

extern "C" EFI_STATUS EFIAPI HarnessMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  using namespace harness;
  gSt = SystemTable;
  gBs = SystemTable->BootServices;
  gHarnessImage = ImageHandle;
  Emit(out::Begin{reinterpret_cast<UINT64>(&HarnessReportAfterStop)});
  FileBytes File;
  EFI_STATUS Status = ReadBootFile(HARNESS_INPUT_PATH, kMaxInputSize, &File);
  if (EFI_ERROR(Status)) AbortRun("cannot read the harness input from the ESP", Status);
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
  ReportAndFinish(false);
}
