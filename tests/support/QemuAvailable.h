// Tests that boot QEMU need it, mtools and OVMF: where they are missing such a
// test says so loudly, and fails under CI (where scripts/setup.sh installs them).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engines/ovmf/QemuSession.h"

#define SKIP_OR_FAIL_WITHOUT_QEMU(Options)                                                   \
  do {                                                                                      \
    const std::vector<std::string> Missing_ = ovmf::MissingPrerequisites(Options);         \
    if (!Missing_.empty()) {                                                                \
      const char *Ci_ = std::getenv("CI");                                                  \
      if (Ci_ != nullptr && std::string(Ci_) == "true") FAIL() << "missing " << Missing_[0]; \
      GTEST_SKIP() << "CANNOT BOOT OVMF HERE: missing " << Missing_[0];                     \
    }                                                                                       \
  } while (0)

namespace dwtest {

// SKIP_OR_FAIL_WITHOUT_QEMU for a boot from an ESP; the caller returns when
// IsSkipped().
inline void SkipOrFailWithoutQemu() {
  ovmf::QemuOptions Needs;
  Needs.Esp = {{"x", "/dev/null"}};
  SKIP_OR_FAIL_WITHOUT_QEMU(Needs);
}

}  // namespace dwtest
