// A test that cannot run here (no QEMU, no kernel, no initramfs) says so:
// skipped with the reason on a developer's machine, failed under CI=true,
// where scripts/setup.sh has installed everything.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#define DWDXE_SKIP_LOUDLY(Reason)                                                     \
  do {                                                                                \
    const char *Ci = std::getenv("CI");                                               \
    if (Ci != nullptr && std::string(Ci) == "true") FAIL() << "cannot run: " << (Reason); \
    GTEST_SKIP() << "cannot run: " << (Reason);                                        \
  } while (0)
