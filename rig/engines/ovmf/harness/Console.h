// The harness's record on QEMU's debug console (port 0x402): each record of
// HarnessOutput.h written as its line.
#pragma once

#include "HarnessOutput.h"

namespace harness {

struct ConsoleSink {
  void Put(CHAR8 C);
};

// Text that is no record, as it is.
void WriteText(const char *Text);

template <class R>
void Emit(const R &Record) {
  ConsoleSink Sink;
  out::Write(Sink, Record);
}

}  // namespace harness
