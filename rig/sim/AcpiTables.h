// The installed ACPI tables of the simulated platform and the GetAcpiTable
// operation of the ACPI system description table service that lists them.
// Tables are copied into memory the platform hands out (the identity-mapped
// arena), so a 32-bit FADT field can hold a table's real address.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ServiceAdapter.h"
#include "uefi/Protocol/AcpiSdt.h"

namespace sim {

// Version mask the reference ACPI driver reports for every table:
// 1.0B | 2.0 | 3.0 | 4.0 | 5.0.
inline constexpr EFI_ACPI_TABLE_VERSION kAcpiDefaultVersionMask = 0x3E;

struct InstalledAcpiTable {
  uint64_t Address = 0;
  uint32_t Signature = 0;
  uint32_t Length = 0;  // the table's own Length field
  EFI_ACPI_TABLE_VERSION Version = 0;
  UINTN TableKey = 0;
};

enum class FadtLayout {
  Acpi10B,  // 116 bytes, revision 1: Dsdt only
  Acpi20,   // 244 bytes, revision 3: Dsdt and X_Dsdt
};

struct FadtContents {
  FadtLayout Layout = FadtLayout::Acpi20;
  uint32_t Dsdt = 0;   // offset 40
  uint64_t XDsdt = 0;  // offset 140; must stay 0 for the 1.0B layout
};

// A table with a standard 36-byte header, a zero body and a valid checksum.
std::vector<uint8_t> BuildAcpiTable(std::string_view Signature, uint32_t Length, uint8_t Revision);
// An FADT of the given layout with its DSDT fields filled as told.
// Throws std::invalid_argument for an X_Dsdt in the 1.0B layout.
std::vector<uint8_t> BuildFadt(const FadtContents &Contents);
// Sets byte 9 so that the bytes of the table's Length sum to zero.
void SetAcpiChecksum(std::span<uint8_t> Table);

class Acpi {
 public:
  // Source of the memory tables are copied to: an address aligned as asked.
  using Allocator = std::function<uint64_t(uint64_t Size, uint64_t Align)>;
  // Told of each misuse of the service by its caller.
  using FaultSink = std::function<void(std::string Message)>;

  explicit Acpi(Allocator Allocate);

  void SetFaultSink(FaultSink Sink) { Fault_ = std::move(Sink); }

  // Whether the platform publishes EFI_ACPI_SDT_PROTOCOL, and the AcpiVersion
  // member it carries. Read when the platform publishes its services.
  bool Present = true;
  EFI_ACPI_TABLE_VERSION ProtocolVersion = kAcpiDefaultVersionMask;
  // The published protocol instance, 0 until published.
  uint64_t Interface = 0;

  // Copies the bytes into platform memory and lists the table after those
  // already installed, reported with Version. Bytes beyond the table's Length
  // field are copied too and lie right behind the table. Returns the table's
  // address. Throws std::invalid_argument when the bytes cannot hold a
  // signature and Length, or when Length is below 8 or beyond the bytes.
  uint64_t Install(std::span<const uint8_t> Bytes, EFI_ACPI_TABLE_VERSION Version);
  uint64_t InstallFadt(const FadtContents &Contents, EFI_ACPI_TABLE_VERSION Version);
  // Lays down the RSDP (revision 2) with an RSDT and an XSDT over the tables
  // installed so far, FACS and DSDT left to the FADT; 0 when there are none.
  uint64_t BuildRsdp();

  // EFI_ACPI_SDT_PROTOCOL.GetAcpiTable: the Index-th installed table (from 0,
  // in installation order), its version and key; EFI_NOT_FOUND past the last.
  EFI_STATUS GetAcpiTable(UINTN Index, EFI_ACPI_SDT_HEADER **Table, EFI_ACPI_TABLE_VERSION *Version,
                          UINTN *TableKey);

  const std::vector<InstalledAcpiTable> &Tables() const { return Tables_; }
  // Every index a caller asked for, in order.
  const std::vector<UINTN> &RequestedIndices() const { return Requested_; }

 private:
  Allocator Allocate_;
  FaultSink Fault_;
  std::vector<InstalledAcpiTable> Tables_;
  std::vector<UINTN> Requested_;
  UINTN NextKey_ = 1;
};

class Platform;
// Installs the platform's EFI_ACPI_SDT_PROTOCOL instance (its members served
// through the dispatcher) on a new handle, once, unless the service is not
// Present. Returns the interface address, 0 when there is none.
uint64_t PublishAcpiSdt(Platform &P, Acpi &Service);
template <>
Acpi &ServiceObject<Acpi>(Platform &P);

}  // namespace sim
