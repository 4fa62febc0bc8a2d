// PE32+ images as UEFI loads them: parse and check the headers of a boot
// service driver, then place a copy at a load address and apply its DIR64
// base relocations. Every offset in the file is bounds-checked; malformed
// input is refused with a message, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Result.h"

namespace support {

namespace pe {
inline constexpr uint16_t MachineAmd64 = 0x8664;
inline constexpr uint16_t MagicPe32Plus = 0x20B;
inline constexpr uint16_t SubsystemEfiApplication = 10;
inline constexpr uint16_t SubsystemEfiBootServiceDriver = 11;
inline constexpr uint16_t FileRelocsStripped = 0x0001;
inline constexpr uint16_t FileExecutableImage = 0x0002;
inline constexpr uint16_t DllDynamicBase = 0x0040;
inline constexpr uint32_t SectionCode = 0x00000020;
inline constexpr uint32_t SectionMemExecute = 0x20000000;
inline constexpr unsigned DirectoryImport = 1;
inline constexpr unsigned DirectoryBaseReloc = 5;
inline constexpr unsigned DirectoryDelayImport = 13;
inline constexpr unsigned RelBasedAbsolute = 0;
inline constexpr unsigned RelBasedDir64 = 10;
}  // namespace pe

struct PeDataDirectory {
  uint32_t VirtualAddress = 0;
  uint32_t Size = 0;
};

struct PeSection {
  std::string Name;
  uint32_t VirtualAddress = 0;
  uint32_t VirtualSize = 0;
  uint32_t RawOffset = 0;
  uint32_t RawSize = 0;
  uint32_t Characteristics = 0;

  bool IsCode() const { return (Characteristics & (pe::SectionCode | pe::SectionMemExecute)) != 0; }
  // The span the section occupies once loaded.
  uint32_t LoadedSize() const { return VirtualSize != 0 ? VirtualSize : RawSize; }
};

// What the headers say, after every check has passed.
struct PeImage {
  uint16_t Machine = 0;
  uint16_t FileCharacteristics = 0;
  uint16_t Subsystem = 0;
  uint16_t DllCharacteristics = 0;
  uint64_t ImageBase = 0;
  uint32_t EntryRva = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  std::vector<PeDataDirectory> Directories;
  std::vector<PeSection> Sections;
  // RVAs of the 64-bit fields the DIR64 relocations patch, in file order.
  std::vector<uint32_t> Dir64Fixups;
  uint32_t RelocationBlocks = 0;

  bool HasDirectory(unsigned Index) const {
    return Index < Directories.size() &&
           (Directories[Index].VirtualAddress != 0 || Directories[Index].Size != 0);
  }
  bool RelocsStripped() const { return (FileCharacteristics & pe::FileRelocsStripped) != 0; }
};

// Checks and describes a PE32+ EFI boot service driver for x86-64 (or an EFI
// application, where the caller accepts one: it runs the same way).
Result<PeImage> ParsePeImage(std::span<const uint8_t> File, bool AcceptApplication = false);

struct AddressRange {
  uint64_t Begin = 0;
  uint64_t End = 0;  // one past the last byte
  bool Contains(uint64_t Address) const { return Address >= Begin && Address < End; }
};

struct PlacedImage {
  uint64_t Base = 0;
  uint64_t Size = 0;
  uint64_t Entry = 0;
  std::vector<AddressRange> Code;
};

// Copies headers and sections into `Destination` (zero-filled, at least
// SizeOfImage bytes) as they lie at `LoadAddress`, the guest address of
// `Destination`, and applies the relocations for the move from ImageBase.
Result<PlacedImage> PlacePeImage(const PeImage &Image, std::span<const uint8_t> File,
                                 std::span<uint8_t> Destination, uint64_t LoadAddress);

}  // namespace support
