// The conformance probe: an EFI application that exercises the services the
// simulated platform models and prints one line per fact,
//
//   <key> = <value>
//
// Keys name the area and the case ("gcd.memory.add.type[7]"); keys under
// "platform." are content facts (the platform's own maps, tables, processor
// answers), every other key is a behaviour fact that must read the same on any
// platform. Values are status names, "yes"/"no", decimal or 0x-hex numbers;
// an address that differs from platform to platform is marked with '@'
// ("@0x7F8E1000") so comparisons can set it aside; a case not run on real
// firmware because it would corrupt it reads "unprobed".
//
// Each area is one table of cases (ProbeCase) in its own file; a new rule of
// the platform model gets its case in its area's table in the same change.
#pragma once

#include "uefi/UefiSpec.h"

namespace probe {

// A line of text built in place (no heap); too long a line is cut.
class Text {
 public:
  Text &Add(const char *S);
  Text &Dec(UINT64 Value);
  Text &Hex(UINT64 Value);
  Text &Address(UINT64 Value);  // "@0x..."
  Text &Status(EFI_STATUS Status);
  Text &YesNo(bool Value) { return Add(Value ? "yes" : "no"); }
  Text &Index(UINT64 Value) { return Add("[").Dec(Value).Add("]"); }
  const char *Get() const { return Buffer; }

 private:
  char Buffer[200] = {};
  UINTN Length = 0;
};

// Where the lines go: the platform's debug print service when it has one,
// else the debug console port (real firmware under QEMU).
void OpenOutput();
bool OnRealFirmware();
void Emit(const char *Key, const char *Value);
void Emit(const Text &Key, const Text &Value);

// One-value helpers: Key is "<prefix><name>".
void Fact(const char *Key, const Text &Value);
void StatusFact(const char *Key, EFI_STATUS Status);
void YesNoFact(const char *Key, bool Value);
void HexFact(const char *Key, UINT64 Value);
void DecFact(const char *Key, UINT64 Value);
// For a case that real firmware cannot take without harm.
void Unprobed(const char *Key);

struct ProbeCase {
  const char *Name;
  void (*Run)();
};

struct ProbeArea {
  const char *Name;
  const ProbeCase *Cases;
  UINTN Count;
};

// The areas, in the order they run; defined beside each area's cases.
extern const ProbeArea kPlatformContentArea;
extern const ProbeArea kEventArea;
extern const ProbeArea kProtocolArea;
extern const ProbeArea kPoolArea;
extern const ProbeArea kConfigurationTableArea;
extern const ProbeArea kGcdMemoryArea;
extern const ProbeArea kGcdIoArea;
extern const ProbeArea kAcpiArea;
extern const ProbeArea kHobArea;
extern const ProbeArea kCpuArea;
extern const ProbeArea kPcdArea;

// The debug-exit value the probe ends real firmware with once all ran.
inline constexpr UINT32 kProbeDoneExit = 0x10;

}  // namespace probe

#define PROBE_AREA(Variable, AreaName, CaseTable) \
  const probe::ProbeArea Variable = {AreaName, CaseTable, sizeof(CaseTable) / sizeof(CaseTable[0])}
