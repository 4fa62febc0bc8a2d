#include "DispatchWatch.h"

#include "efi/DxePlatform.h"
#include "harness/Console.h"
#include "harness/DsdtSwap.h"
#include "harness/StandIn.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace platform {

namespace {

using harness::gBs;
using harness::Emit;
namespace out = harness::out;
using harness::StepKind;

const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID kReadyToLockGuid = binding::kDxeSmmReadyToLockProtocolGuid;
const EFI_GUID kReadyToBootGuid = binding::kEventReadyToBootGuid;
const EFI_GUID kEndOfDxeGuid = EFI_END_OF_DXE_EVENT_GROUP_GUID;
constexpr UINTN kMaxLoads = 8;

const harness::Input *mIn = nullptr;
bool mStepTaken[harness::kMaxStepRecords] = {};
harness::LoadedDriver mLoads[kMaxLoads];
UINTN mLoadCount = 0;
VOID *mImageRegistration = nullptr;
VOID *mLockRegistration = nullptr;

// The scenario's first step of this kind not yet taken, as the step this
// event of the firmware stands for; a firmware-step record (false) when the
// timeline has none left.
bool BeginStep(StepKind Kind) {
  for (UINTN Index = 0; Index < mIn->StepCount; Index++) {
    if (mStepTaken[Index] || mIn->Steps[Index].Kind != static_cast<UINT32>(Kind)) continue;
    mStepTaken[Index] = true;
    Emit(out::Step{Index, 0, static_cast<UINT32>(Kind)});
    return true;
  }
  Emit(out::FirmwareStep{static_cast<UINT32>(Kind)});
  return false;
}

// The name in the first node of Path when it is a PIWG node of SubType.
const EFI_GUID *PiwgName(const VOID *Path, UINT8 SubType) {
  const auto *Node = static_cast<const efi::PiwgNode *>(Path);
  if (Node == nullptr || Node->Header.Type != efi::kMediaDevicePath || Node->Header.SubType != SubType ||
      efi::NodeLength(&Node->Header) != sizeof(efi::PiwgNode)) {
    return nullptr;
  }
  return &Node->Name;
}

const EFI_GUID *VolumeOf(EFI_HANDLE Device) {
  VOID *Path = nullptr;
  if (Device == nullptr || EFI_ERROR(gBs->HandleProtocol(Device, &kDevicePathGuid, &Path))) return nullptr;
  return PiwgName(Path, efi::kMediaPiwgFirmwareVolume);
}

out::Bytes Guid(const EFI_GUID *Name) { return {Name, Name != nullptr ? sizeof *Name : 0}; }

// Our image among those the core loads: its dispatch record, the step it
// stands for, and the hold before its entry.
void HoldOurs(EFI_HANDLE Handle, const EFI_LOADED_IMAGE_PROTOCOL &Loaded, bool Driver) {
  if (mLoadCount == kMaxLoads) return;
  if (mLoadCount == 0) harness::ReportGcdMap(out::GcdPhase::Before);
  if (!BeginStep(Driver ? StepKind::LoadDriver : StepKind::LoadS3LibraryOnly)) return;
  const UINTN Number = mLoadCount + 1;
  Emit(out::Dispatch{Number, Guid(PiwgName(Loaded.FilePath, efi::kMediaPiwgFirmwareFile)), Guid(VolumeOf(Loaded.DeviceHandle)),
                     reinterpret_cast<UINT64>(Loaded.ParentHandle)});
  mLoads[mLoadCount++] = harness::LoadedDriver{Handle, reinterpret_cast<UINT64>(Loaded.ImageBase), Driver, true};
  harness::AnnounceLoad(*mIn, Number, Driver, Loaded, Handle);
}

// Every image the core loads is recorded, for the driver's place among them.
void ImageLoaded(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBs->HandleProtocol(Handle, &kLoadedImageGuid, &Interface))) return;
  const auto *Loaded = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  const EFI_GUID *File = PiwgName(Loaded->FilePath, efi::kMediaPiwgFirmwareFile);
  Emit(out::Image{Guid(File)});
  if (File == nullptr) return;
  if (harness::SameGuid(*File, mIn->Dispatch.DriverFile)) HoldOurs(Handle, *Loaded, true);
  if (harness::SameGuid(*File, mIn->Dispatch.S3LibraryFile)) HoldOurs(Handle, *Loaded, false);
}

VOID EFIAPI OnImages(EFI_EVENT, VOID *) {
  for (;;) {
    EFI_HANDLE Handle = nullptr;
    UINTN Size = sizeof Handle;
    if (EFI_ERROR(efi::LocateHandle(gBs)(ByRegisterNotify, nullptr, mImageRegistration, &Size, &Handle))) return;
    ImageLoaded(Handle);
  }
}

// The boot option the boot manager is starting, and its description.
void ReportBootCurrent() {
  const EFI_GUID Global = EFI_GLOBAL_VARIABLE_GUID;
  UINT16 Current = 0;
  UINTN Size = sizeof Current;
  if (EFI_ERROR(efi::GetVariable(harness::gSt->RuntimeServices)(u"BootCurrent", &Global, nullptr, &Size, &Current))) {
    Emit(out::BootCurrent{{}, {}});
    return;
  }
  CHAR16 Name[] = u"Boot0000";
  for (UINTN Digit = 0; Digit < 4; Digit++) Name[7 - Digit] = u"0123456789ABCDEF"[(Current >> (4 * Digit)) & 0xF];
  static UINT8 Option[512];  // EFI_LOAD_OPTION: Attributes, FilePathListLength, Description...
  Size = sizeof Option - 2;
  gBs->SetMem(Option, sizeof Option, 0);
  const bool Read = !EFI_ERROR(efi::GetVariable(harness::gSt->RuntimeServices)(Name, &Global, nullptr, &Size, Option));
  CHAR8 Text[80] = {};
  UINTN Length = 0;
  for (UINTN At = 6; Read && At + 1 < sizeof Option && Option[At] != 0 && Length < sizeof Text; At += 2) Text[Length++] = Option[At];
  Emit(out::BootCurrent{{true, Current}, {Text, Length}});
}

VOID EFIAPI OnReadyToBoot(EFI_EVENT, VOID *) {
  if (BeginStep(StepKind::SignalReadyToBoot)) Emit(out::ReadyToBoot{status::kSuccess});
  ReportBootCurrent();
}

// The boot manager's ready-to-lock: QEMU's ACPI tables are in by now, so the
// scenario's DSDT replaces the firmware's before anything reads it at
// ready-to-boot. The ready-to-boot notification is created here, after the
// driver's, so that it runs before the driver's of the same level.
VOID EFIAPI OnReadyToLock(EFI_EVENT Event, VOID *) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBs->LocateProtocol(&kReadyToLockGuid, nullptr, &Interface))) return;
  gBs->CloseEvent(Event);
  if (BeginStep(StepKind::InstallReadyToLock)) Emit(out::ReadyToLock{out::ReadyToLockBy::Firmware, {}});
  const EFI_STATUS Dsdt = harness::SwapDsdt(*mIn);
  if (EFI_ERROR(Dsdt)) harness::AbortRun("cannot install the DSDT in place of the firmware's", Dsdt);
  harness::ReportDsdt(out::DsdtPhase::Before);
  EFI_EVENT ReadyToBoot = nullptr;
  const EFI_STATUS Status =
      gBs->CreateEventEx(EVT_NOTIFY_SIGNAL, efi::kTplNotify, OnReadyToBoot, nullptr, &kReadyToBootGuid, &ReadyToBoot);
  if (EFI_ERROR(Status)) harness::AbortRun("cannot watch the boot manager's ready-to-boot", Status);
}

VOID EFIAPI OnEndOfDxe(EFI_EVENT Event, VOID *) {
  gBs->CloseEvent(Event);
  Emit(out::EndOfDxe{});
}

EFI_STATUS Notify(const EFI_GUID &Protocol, EFI_TPL Tpl, EFI_EVENT_NOTIFY Function, VOID **Registration) {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = gBs->CreateEvent(EVT_NOTIFY_SIGNAL, Tpl, Function, nullptr, &Event);
  if (!EFI_ERROR(Status)) Status = gBs->RegisterProtocolNotify(&Protocol, Event, Registration);
  return Status;
}

}  // namespace

EFI_STATUS WatchDispatch(const harness::Input &In) {
  mIn = &In;
  EFI_STATUS Status = Notify(kLoadedImageGuid, efi::kTplCallback, OnImages, &mImageRegistration);
  if (!EFI_ERROR(Status)) Status = Notify(kReadyToLockGuid, efi::kTplCallback, OnReadyToLock, &mLockRegistration);
  EFI_EVENT EndOfDxe = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = gBs->CreateEventEx(EVT_NOTIFY_SIGNAL, efi::kTplCallback, OnEndOfDxe, nullptr, &kEndOfDxeGuid, &EndOfDxe);
  }
  return Status;
}

const harness::LoadedDriver *DispatchedLoads(UINTN *Count) {
  for (UINTN Index = 0; Index < mLoadCount; Index++) {
    VOID *Interface = nullptr;
    mLoads[Index].Loaded = !EFI_ERROR(gBs->HandleProtocol(mLoads[Index].Handle, &kLoadedImageGuid, &Interface));
  }
  *Count = mLoadCount;
  return mLoads;
}

}  // namespace platform
