/*
 * Numbers calls, tracks their nesting, applies planned failures and emits a record for each call
 * as it ends. AddImage and TakeFailures set up the tables first; then each Begin is paired with an
 * End that gets the frame Begin returned. Nested calls therefore come out innermost first, and
 * Sequence tells the order in which they began. All state is in plain globals without locking.
 */
#include "CallRecorder.h"

#include "Console.h"
#include "binding/Status.h"

namespace harness::calls {

namespace {

struct Image {
  UINTN Load;
  UINT64 Base, Size;
};
constexpr UINTN kMaxImages = 64;
Image mImages[kMaxImages];
UINTN mImageCount = 0;

struct Running {
  UINT64 Sequence;
  UINTN Depth;
  CallIn Call;
  bool HasGuid;
  EFI_GUID Guid;
};
constexpr UINTN kMaxDepth = 16;
Running mRunning[kMaxDepth];
UINTN mDepth = 0;
UINT64 mSequence = 0;

FailureRecord mFailures[Input::kMaxFailures];
UINTN mFailureCount = 0;
UINT32 mCalls[slots::kSlotCount];
constexpr UINT32 kPoolTypes = 16;
UINT32 mPoolAllocations[kPoolTypes];

void Write(const Running &R, out::CallEnd How, bool HasResult, UINT64 Result, bool HasOutput, UINT64 Output) {
  out::Call Record{R.Sequence, R.Call.Slot, R.Depth, R.Call.Load, R.Call.Site, How, {},
                   {R.Call.Args, R.Call.Arity * sizeof(UINT64)}, {}, {}};
  if (HasResult) Record.Result = out::Maybe<UINT64>::Of(Result);
  if (R.HasGuid) Record.Guid = out::Maybe<out::Layout<EFI_GUID>>::Of({R.Guid});
  if (HasOutput) Record.Output = out::Maybe<UINT64>::Of(Output);
  Emit(Record);
}

// Nth 0 means every call; Nth 3 holds when Count is 3 and at no other count.
bool Due(UINT32 Nth, UINT32 Count) { return Nth == 0 || Nth == Count; }

// A pool type's failure: the nth AllocatePool of the type (its first argument).
bool PoolFails(const CallIn &Call) {
  if (Call.Slot != slots::Slot::BootServices_AllocatePool || Call.Args[0] >= kPoolTypes) return false;
  const UINT32 Count = ++mPoolAllocations[Call.Args[0]];
  for (UINTN Index = 0; Index < mFailureCount; Index++) {
    const FailureRecord &F = mFailures[Index];
    if (F.PoolType == Call.Args[0] && Due(F.Nth, Count)) return true;
  }
  return false;
}

// Counts the call, then takes the first matching entry. An entry for the slot goes before one for
// a pool type, and when it applies PoolFails does not run, so the type's own count stays put.
Planned Check(const CallIn &Call) {
  const UINT32 Count = ++mCalls[static_cast<UINTN>(Call.Slot)];
  for (UINTN Index = 0; Index < mFailureCount; Index++) {
    const FailureRecord &F = mFailures[Index];
    if (F.PoolType == kAnyPoolType && F.Slot == static_cast<UINT16>(Call.Slot) && Due(F.Nth, Count)) {
      return Planned{true, true, F.Answer};
    }
  }
  if (PoolFails(Call)) return Planned{true, false, status::kOutOfResources};
  return Planned{};
}

}  // namespace

void AddImage(UINTN Load, UINT64 Base, UINT64 Size) {
  if (mImageCount < kMaxImages) mImages[mImageCount++] = Image{Load, Base, Size};
}

UINTN LoadAt(const VOID *Address, UINT64 *Offset) {
  const UINT64 At = reinterpret_cast<UINT64>(Address);
  for (UINTN Index = mImageCount; Index > 0; Index--) {
    const Image &I = mImages[Index - 1];
    // Once At is known to be at least Base, the subtraction cannot wrap, as Base + Size could. For
    // Base 0x1000 and Size 0x200, address 0x11FF gives offset 0x1FF and 0x1200 is outside.
    if (At < I.Base || At - I.Base >= I.Size) continue;
    *Offset = At - I.Base;
    return I.Load;
  }
  return 0;
}

void TakeFailures(const Input &In) {
  mFailureCount = In.FailureCount;
  CopyBytes(mFailures, In.Failures, sizeof(FailureRecord) * In.FailureCount);
}

UINTN Begin(const CallIn &Call, Planned *Out) {
  *Out = Check(Call);
  // Depths from 16 on share the last slot, which keeps the index in range; mDepth still counts the
  // true nesting.
  const UINTN Frame = mDepth < kMaxDepth ? mDepth : kMaxDepth - 1;
  Running &R = mRunning[Frame];
  R = Running{mSequence++, mDepth, Call, Call.Guid != nullptr, {}};
  // Copied now because the record is written when the call ends, by which time the caller's GUID
  // may have changed.
  if (Call.Guid != nullptr) CopyBytes(&R.Guid, Call.Guid, sizeof R.Guid);
  R.Call.Guid = nullptr;
  mDepth++;
  return Frame;
}

void End(UINTN Frame, bool HasResult, UINT64 Result, bool HasOutput, UINT64 Output, bool Injected) {
  if (mDepth > 0) mDepth--;
  Write(mRunning[Frame], Injected ? out::CallEnd::Injected : out::CallEnd::Returned, HasResult, Result, HasOutput, Output);
}

// Unwinds from the innermost call outwards and leaves mDepth at 0, so a second run writes nothing.
void EndAllStopped() {
  while (mDepth > 0) {
    mDepth--;
    Write(mRunning[mDepth < kMaxDepth ? mDepth : kMaxDepth - 1], out::CallEnd::StoppedInside, false, 0, false, 0);
  }
}

}  // namespace harness::calls
