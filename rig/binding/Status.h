// EFI_STATUS values as the platform model, the harness, the probe and the
// tests give and expect them: the UEFI specification's codes (Appendix D) and
// the one code of the OEM range the driver's contract defines, written here
// as numbers apart from the driver's own headers, so that a wrong value there
// shows in every boot and test instead of changing the platform with it.
#pragma once

#include "uefi/UefiBaseType.h"

namespace status {

inline constexpr EFI_STATUS kSuccess = 0;
inline constexpr EFI_STATUS kLoadError = 0x8000000000000001ull;
inline constexpr EFI_STATUS kInvalidParameter = 0x8000000000000002ull;
inline constexpr EFI_STATUS kUnsupported = 0x8000000000000003ull;
inline constexpr EFI_STATUS kBadBufferSize = 0x8000000000000004ull;
inline constexpr EFI_STATUS kBufferTooSmall = 0x8000000000000005ull;
inline constexpr EFI_STATUS kNotReady = 0x8000000000000006ull;
inline constexpr EFI_STATUS kDeviceError = 0x8000000000000007ull;
inline constexpr EFI_STATUS kWriteProtected = 0x8000000000000008ull;
inline constexpr EFI_STATUS kOutOfResources = 0x8000000000000009ull;
inline constexpr EFI_STATUS kNotFound = 0x800000000000000Eull;
inline constexpr EFI_STATUS kAccessDenied = 0x800000000000000Full;
inline constexpr EFI_STATUS kTimeout = 0x8000000000000012ull;
inline constexpr EFI_STATUS kNotStarted = 0x8000000000000013ull;
inline constexpr EFI_STATUS kAlreadyStarted = 0x8000000000000014ull;
inline constexpr EFI_STATUS kAborted = 0x8000000000000015ull;
inline constexpr EFI_STATUS kSecurityViolation = 0x800000000000001Aull;
inline constexpr EFI_STATUS kWarnUnknownGlyph = 1;
// The driver's: a platform service it needs is missing (error bit, bit 61, 2).
inline constexpr EFI_STATUS kNotAvailableYet = 0xA000000000000002ull;

inline constexpr bool IsError(EFI_STATUS Status) { return (Status >> 63) != 0; }

}  // namespace status
