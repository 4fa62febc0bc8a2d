// GUID helpers for the platform model.
#pragma once

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "uefi/UefiBaseType.h"

namespace sim {

// The fields fill all 16 bytes (4 + 2 + 2 + 8) with no padding, so comparing raw bytes compares
// exactly the fields.
inline bool GuidEqual(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

inline std::string GuidText(const EFI_GUID &G) {
  // The text takes 36 characters and a terminating NUL, 37 bytes in all.
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return Text;
}

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
std::optional<EFI_GUID> ParseGuid(std::string_view Text);

}  // namespace sim
