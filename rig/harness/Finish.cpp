/*
 * Ends a run by printing a last "done" or "error" line before the debug exit, whose value is one
 * higher for an error.
 */
#include "Finish.h"

#include "Console.h"
#include "QemuPorts.h"

namespace harness {

namespace {

UINTN Length(const char *Text) {
  UINTN N = 0;
  while (Text[N] != '\0') N++;
  return N;
}

}  // namespace

void FinishRun(const Input &, const TimelineResult &) {
  Line("done");
  qemu_ports::DebugExit(kHarnessDoneExit);
}

void AbortRun(const char *Why, EFI_STATUS Status) {
  Line("error").Hex(Status).Escaped(Why, Length(Why));
  qemu_ports::DebugExit(kHarnessDoneExit + 1);
}

}  // namespace harness
