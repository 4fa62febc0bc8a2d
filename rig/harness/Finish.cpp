#include "Finish.h"

#include "Console.h"

namespace harness {

namespace {

constexpr UINT16 kDebugExitPort = 0xF4;

[[noreturn]] void PowerOff(UINT32 Value) {
  for (;;) {
    __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(kDebugExitPort) : "memory");
    __asm__ __volatile__("hlt");
  }
}

UINTN Length(const char *Text) {
  UINTN N = 0;
  while (Text[N] != '\0') N++;
  return N;
}

}  // namespace

void FinishRun(const Input &, const TimelineResult &) {
  Line("done");
  PowerOff(kHarnessDoneExit);
}

void AbortRun(const char *Why, EFI_STATUS Status) {
  Line("error").Hex(Status).Escaped(Why, Length(Why));
  PowerOff(kHarnessDoneExit + 1);
}

}  // namespace harness
