/*
 * Runs the scenario's steps in order, writing a console record for each repetition before acting
 * on it. A load enters its image in the TimelineResult and starts it with the HOB list copy
 * published, and ready-to-lock reads the count of those entries to tell whether the firmware has
 * already done that step. Failures go to the console and do not stop the timeline. PrepareHobCopy
 * must have succeeded beforehand, or the images start on the firmware's own HOB list.
 */
#include "HarnessTimeline.h"

#include "Console.h"
#include "HobCopy.h"
#include "StandIn.h"
#include "binding/Guids.h"

namespace harness {

namespace {

const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const EFI_GUID kReadyToLockGuid = binding::kDxeSmmReadyToLockProtocolGuid;
const EFI_GUID kReadyToBootGuid = binding::kEventReadyToBootGuid;

void Load(const Input &In, const FileBytes &File, bool Driver, TimelineResult *Out) {
  // One-based, and it advances only when a load is recorded: after two recorded loads the next is
  // 3, and if that one fails the attempt after it is 3 again.
  const UINTN Number = Out->LoadCount + 1;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = efi::LoadImage(gBs)(FALSE, gHarnessImage, nullptr, File.Data, File.Size, &Handle);
  VOID *Interface = nullptr;
  if (!EFI_ERROR(Status)) Status = gBs->HandleProtocol(Handle, &kLoadedImageGuid, &Interface);
  if (EFI_ERROR(Status) || Out->LoadCount == TimelineResult::kMaxLoads) {
    Emit(out::LoadFailed{Number, Status});
    return;
  }
  const auto *Loaded = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  const UINT64 Base = reinterpret_cast<UINT64>(Loaded->ImageBase);
  LoadedDriver &Record = Out->Loads[Out->LoadCount++];
  // The slot is filled before the image runs, with the flag provisionally true; the result of
  // StartImage settles it below. An image whose entry fails keeps its slot and its number.
  Record = LoadedDriver{Handle, Base, Driver, true};
  AnnounceLoad(In, Number, Driver, *Loaded, Handle);
  const EFI_STATUS Published = PublishHobCopy();
  Status = efi::StartImage(gBs)(Handle, nullptr, nullptr);
  // Done whatever StartImage returned, so a failing entry does not leave the copy published for
  // the steps that follow.
  const EFI_STATUS Restored = RestoreHobList();
  Record.Loaded = !EFI_ERROR(Status);
  Emit(out::Entry{Number, Status, Published, Restored});
}

// Another component's ready-to-lock: OVMF's boot manager has installed the
// protocol before any boot option runs, so a step before the first load has
// been done by the firmware; a later one installs it again.
void ReadyToLock(const TimelineResult &Out) {
  if (Out.LoadCount == 0) {
    Emit(out::ReadyToLock{out::ReadyToLockBy::Firmware, {}});
    return;
  }
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status = gBs->InstallProtocolInterface(&Handle, &kReadyToLockGuid, EFI_NATIVE_INTERFACE, nullptr);
  Emit(out::ReadyToLock{out::ReadyToLockBy::Harness, out::Maybe<UINT64>::Of(Status)});
}

// An EVT_NOTIFY_SIGNAL event must have a notify function, so ReadyToBoot passes this empty one.
VOID EFIAPI Nothing(EFI_EVENT, VOID *) {}

// The boot manager's signal of the ready-to-boot group.
void ReadyToBoot() {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = gBs->CreateEventEx(EVT_NOTIFY_SIGNAL, 8 /* TPL_CALLBACK */, Nothing, nullptr,
                                         &kReadyToBootGuid, &Event);
  if (!EFI_ERROR(Status)) {
    // Signalling one member of an event group signals the whole group, which is how the other
    // listeners are reached; the event itself is needed no longer.
    Status = gBs->SignalEvent(Event);
    gBs->CloseEvent(Event);
  }
  Emit(out::ReadyToBoot{Status});
}

}  // namespace

void RunTimeline(const Input &In, const Images &Files, TimelineResult *Out) {
  for (UINTN Index = 0; Index < In.StepCount; Index++) {
    const StepRecord &Step = In.Steps[Index];
    // A count of 0 skips the step without a record; a count of 3 gives repeats 0, 1 and 2.
    for (UINT32 Repeat = 0; Repeat < Step.Count; Repeat++) {
      Emit(out::Step{Index, Repeat, Step.Kind});
      switch (static_cast<StepKind>(Step.Kind)) {
        case StepKind::LoadDriver: Load(In, Files.Driver, true, Out); break;
        case StepKind::LoadS3LibraryOnly: Load(In, Files.S3LibraryOnly, false, Out); break;
        case StepKind::InstallReadyToLock: ReadyToLock(*Out); break;
        case StepKind::SignalReadyToBoot: ReadyToBoot(); break;
      }
    }
  }
}

}  // namespace harness
