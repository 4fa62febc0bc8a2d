// The record of the calls our images make into the firmware (the wrappers of
// ServiceWrappers.cpp feed it): which image a return address lies in, the
// order and nesting of the calls, the planned failures of the scenario, and
// one "call" record per call on the debug console, written when the call
// returns (or, for the calls a fatal stop never let return, when the harness
// reports after the stop). Freestanding.
#pragma once

#include "Input.h"
#include "efi/ServiceSlots.h"

namespace harness::calls {

inline constexpr UINTN kMaxArgs = 10;

// A call's facts as the wrapper found them before it ran.
struct CallIn {
  slots::Slot Slot = slots::Slot::Count;
  UINTN Load = 0;  // the load whose image called (1-based)
  UINT64 Site = 0;  // the return address, from the image's base
  UINT64 Args[kMaxArgs] = {};
  UINTN Arity = 0;
  const EFI_GUID *Guid = nullptr;  // what the argument that takes a GUID points at
};

// What a planned failure answers in place of the firmware.
struct Planned {
  bool Fails = false;
  bool Injected = false;  // a failure of the call; false: of a pool type (the pool answers)
  UINT64 Answer = 0;
};

// The images whose calls are recorded; a later load over the same range wins.
void AddImage(UINTN Load, UINT64 Base, UINT64 Size);
// The load whose image holds Address (0 when none of ours does), and where
// in it Address lies.
UINTN LoadAt(const VOID *Address, UINT64 *Offset);

void TakeFailures(const Input &In);

// Begins a recorded call; Out says whether a planned failure answers it.
UINTN Begin(const CallIn &Call, Planned *Out);
// Ends call Frame with its result (none: the service returns nothing) and
// the value its output argument received (none: it has none or failed).
void End(UINTN Frame, bool HasResult, UINT64 Result, bool HasOutput, UINT64 Output, bool Injected);
// The calls a fatal stop left running, recorded as stopped inside.
void EndAllStopped();

}  // namespace harness::calls
