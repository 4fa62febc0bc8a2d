// The debug print service another firmware component publishes: it formats
// what the driver's messages use and records every (level, text).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uefi/UefiBaseType.h"

namespace sim {

class Platform;

struct DebugMessage {
  uint64_t Level;
  std::string Format;
  std::string Text;
};

class DebugPrintService {
 public:
  explicit DebugPrintService(Platform &Owner) : P(Owner) {}

  // Marker is the caller's MS x64 va_list: the address of the 8-byte slot of
  // the first variable argument.
  UINTN Print(UINT64 ErrorLevel, const CHAR8 *Format, const uint64_t *Marker);

  bool Present = true;
  UINTN Result = 0;  // what Print answers
  void Publish();
  const std::vector<DebugMessage> &Messages() const { return Log; }
  std::vector<std::string> Texts() const;

  std::string Format(const char *Format, const uint64_t *Marker);

 private:
  // A %a or %s argument: read up to its NUL within the memory the driver
  // reaches and before any byte it must not touch; a fault otherwise.
  std::string StringArgument(char Conversion, uint64_t Address);

  Platform &P;
  uint64_t Interface = 0;
  std::vector<DebugMessage> Log;
};

}  // namespace sim
