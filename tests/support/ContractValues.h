// Contract values several tests state, written once as the numbers the UEFI
// and PI specifications and the processor give them (never taken from the
// driver's or the rig's headers).
#pragma once

#include <cstdint>

#include "uefi/Pi/DxeServices.h"

namespace dwtest {

constexpr uint64_t kRtUc = 0x8000000000000001ull;               // EFI_MEMORY_RUNTIME | EFI_MEMORY_UC
constexpr auto kGcdMmio = static_cast<EFI_GCD_MEMORY_TYPE>(3);  // EfiGcdMemoryTypeMemoryMappedIo
constexpr uint32_t kPStateBase = 0xC0010064;                    // the processor's P-state 0 MSR

}  // namespace dwtest
