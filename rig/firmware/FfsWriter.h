// Writes FFS files and their sections as the PI specification lays them out:
// sections 4-byte aligned, sizes in the common (or extended) headers, the
// file's header and data checksums, and the state bits of a file whose
// header and data are valid (as set bits: a volume of erase polarity 1 stores
// them inverted, which Insert does).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "Bytes.h"
#include "Guid.h"

namespace fw {

// A section: the common header (the extended one from 16 MiB on) and Payload.
Bytes MakeSection(uint8_t Type, ByteView Payload);
// A USER_INTERFACE section holding Name (ASCII) as a NUL-terminated UCS-2 string.
Bytes MakeUserInterfaceSection(std::string_view Name);
// A VERSION section: the build number, then Version as a NUL-terminated UCS-2 string.
Bytes MakeVersionSection(std::string_view Version, uint16_t BuildNumber);

// An FFS file of Type holding Sections in order, with FFS_ATTRIB_CHECKSUM
// and both checksums. Throws InputError when it would pass 16 MiB.
Bytes MakeFile(const Guid &Name, uint8_t Type, std::span<const Bytes> Sections);

// The header checksum of a file header of HeaderSize bytes: the value that
// makes the header sum to zero with State and the data checksum taken as 0.
uint8_t FileHeaderChecksum(ByteView Header, size_t HeaderSize);

struct DriverFile {
  Guid Name;
  uint8_t Type = 0x07;  // DRIVER
  Bytes Depex;          // opcodes; empty: no DXE_DEPEX section
  Bytes Pe32;           // the image, byte for byte
  std::string UiName;
  std::string Version;
  uint16_t BuildNumber = 0;
};

// DXE_DEPEX, PE32, USER_INTERFACE, VERSION (the last two when given).
Bytes MakeDriverFile(const DriverFile &File);

}  // namespace fw
