// The root of the installed ACPI tables as the ACPI table driver publishes it
// in the configuration table: an RSDP (revision 2) naming an RSDT and an XSDT
// that list every installed table but the FACS and the DSDT, which the FADT
// points at instead.
#include <cstring>

#include "AcpiTables.h"

namespace sim {
namespace {

constexpr uint32_t kFacs = 0x53434146;  // "FACS"
constexpr uint32_t kDsdt = 0x54445344;  // "DSDT"
constexpr size_t kHeader = 36;
constexpr size_t kRsdpSize = 36;
constexpr size_t kRsdpV1Size = 20;

uint8_t Sum(const uint8_t *Bytes, size_t Length) {
  uint8_t Total = 0;
  for (size_t Index = 0; Index < Length; Index++) Total = static_cast<uint8_t>(Total + Bytes[Index]);
  return Total;
}

// A root table: the header, then one pointer of Width bytes per table.
std::vector<uint8_t> RootTable(const char *Signature, const std::vector<uint64_t> &Entries, size_t Width) {
  std::vector<uint8_t> Bytes = BuildAcpiTable(Signature, static_cast<uint32_t>(kHeader + Entries.size() * Width), 1);
  for (size_t Index = 0; Index < Entries.size(); Index++) {
    std::memcpy(Bytes.data() + kHeader + Index * Width, &Entries[Index], Width);
  }
  SetAcpiChecksum(Bytes);
  return Bytes;
}

}  // namespace

uint64_t Acpi::BuildRsdp() {
  if (Tables_.empty()) return 0;
  std::vector<uint64_t> Entries;
  for (const InstalledAcpiTable &Table : Tables_) {
    if (Table.Signature != kFacs && Table.Signature != kDsdt) Entries.push_back(Table.Address);
  }
  auto Place = [this](const std::vector<uint8_t> &Bytes) {
    const uint64_t Address = Allocate_(Bytes.size(), 16);
    std::memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(Address)), Bytes.data(), Bytes.size());
    return Address;
  };
  const uint64_t Rsdt = Place(RootTable("RSDT", Entries, 4));
  const uint64_t Xsdt = Place(RootTable("XSDT", Entries, 8));
  std::vector<uint8_t> Rsdp(kRsdpSize, 0);
  std::memcpy(Rsdp.data(), "RSD PTR ", 8);
  std::memcpy(Rsdp.data() + 9, "DWDXE ", 6);
  Rsdp[15] = 2;  // revision: ACPI 2.0 and later
  std::memcpy(Rsdp.data() + 16, &Rsdt, 4);
  const uint32_t Length = kRsdpSize;
  std::memcpy(Rsdp.data() + 20, &Length, 4);
  std::memcpy(Rsdp.data() + 24, &Xsdt, 8);
  Rsdp[8] = static_cast<uint8_t>(-Sum(Rsdp.data(), kRsdpV1Size));
  Rsdp[32] = static_cast<uint8_t>(-Sum(Rsdp.data(), kRsdpSize));
  return Place(Rsdp);
}

}  // namespace sim
