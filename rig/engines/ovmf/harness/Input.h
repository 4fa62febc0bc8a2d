// The rig's input (HarnessInput.h), checked and parsed.
#pragma once

#include "HarnessInput.h"
#include "HarnessEfi.h"

namespace harness {

struct Span {
  const UINT8 *Data = nullptr;
  UINTN Length = 0;
};

struct Input {
  static constexpr UINTN kMaxPcds = kMaxPcdRecords;
  static constexpr UINTN kMaxHobs = kMaxHobRecords;
  static constexpr UINTN kMaxSteps = kMaxStepRecords;
  static constexpr UINTN kMaxProtocols = kMaxProtocolRecords;
  PcdRecord Pcds[kMaxPcds];
  UINTN PcdCount = 0;
  Span Hobs[kMaxHobs];
  UINTN HobCount = 0;
  Span Dsdt;
  // With names, the firmware's DSDT with those it lacks appended replaces it
  // (NUL-terminated copies of the record's names).
  CHAR8 WindowNames[kMaxWindowNames][kWindowNameSize + 1] = {};
  UINTN WindowNameCount = 0;
  StepRecord Steps[kMaxSteps];
  UINTN StepCount = 0;
  static constexpr UINTN kMaxFailures = kMaxFailureRecords;
  FailureRecord Failures[kMaxFailures];
  UINTN FailureCount = 0;
  ServicesRecord Services = {1, 1, 1, 0, 0, {}};
  SymbolsRecord Symbols = {0, 0};
  bool Dispatched = false;  // a DispatchFiles record: OVMF's dispatcher runs the images
  DispatchRecord Dispatch = {};
  EFI_GUID Protocols[kMaxProtocols] = {};
  UINTN ProtocolCount = 0;
};

// Parses Bytes into Out; on malformed input returns a static text that says
// what is wrong, else NULL. Out points into Bytes.
const char *ParseInput(const UINT8 *Bytes, UINTN Size, Input *Out);

}  // namespace harness
