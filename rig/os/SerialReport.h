// What the inspection system reported on the serial console ("dwos: " lines,
// see initramfs/init), read back into the kernel's lines, the DSDT as the OS
// holds it, the memory maps and the resource tree. Everything else on the
// console (firmware output, kernel messages) is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dwos {

struct AddressRange {
  uint64_t Start = 0;
  uint64_t End = 0;  // inclusive, as the kernel prints it
  bool Covers(uint64_t Base, uint64_t Length) const {
    return Length != 0 && Base >= Start && Base - Start <= End - Start && Length - 1 <= End - Base;
  }
  bool Overlaps(uint64_t Base, uint64_t Length) const {
    return Length != 0 && Base <= End && Base + (Length - 1) >= Start;
  }
};

// One entry of the UEFI memory map as the kernel logs it with efi=debug.
struct EfiMemoryEntry {
  AddressRange Range;
  unsigned Index = 0;
  std::string Type;                     // "MMIO", "Conventional", ...
  std::vector<std::string> Attributes;  // "RUN", "UC", ...
  std::string Line;                     // the kernel's line, without its time stamp
  bool Has(const std::string &Attribute) const;
};

struct E820Entry {
  AddressRange Range;
  std::string Type;  // "usable", "reserved", ...
  std::string Line;
};

// A memory window of the PCI root bus: the host bridge's _CRS as the
// kernel's AML interpreter evaluated it.
struct RootBusWindow {
  AddressRange Range;
  std::string Line;
};

struct IomemEntry {
  AddressRange Range;
  unsigned Depth = 0;  // nesting in /proc/iomem, 0 at the top
  std::string Name;
  std::string Line;
};

struct OsReport {
  bool Began = false;  // /init ran
  bool Ended = false;  // /init reported everything
  std::string Kernel;
  std::vector<std::string> AcpiLines;  // without time stamps
  std::optional<std::vector<uint8_t>> Dsdt;  // present only when complete
  std::string DsdtProblem;                   // why Dsdt is absent
  std::string Evaluation;                    // what /init said about evaluating the names
  std::vector<EfiMemoryEntry> MemoryMap;  // the map the kernel received, in its order
  std::vector<E820Entry> E820;
  std::vector<RootBusWindow> RootBus;
  std::vector<IomemEntry> Iomem;
  std::vector<std::string> Problems;  // report lines that could not be read
};

OsReport ParseSerialLog(const std::string &Log);

// The kernel's warning that the DSDT's checksum is wrong, when it gave one.
std::optional<std::string> DsdtChecksumWarning(const OsReport &Report);

}  // namespace dwos
