/*
 * Builds ACPI tables as byte vectors, copies them into memory from the allocator and answers
 * lookups by position. BuildAcpiTable makes the header, BuildFadt patches its pointers in and sums
 * the table again, and Install copies the bytes out and appends a record to Tables_, whose order
 * is the index GetAcpiTable takes. Install checks only the size and the Length field, so a table
 * without a standard header or a matching checksum can be listed too.
 */
#include "AcpiTables.h"

#include <cstring>
#include <stdexcept>

#include "uefi/IndustryStandard/Acpi.h"
#include "binding/Contract.h"
#include "binding/Status.h"

namespace sim {
namespace {

constexpr size_t kSignatureAndLength = 8;
constexpr uint8_t kFadtRevision10B = 1;
constexpr uint8_t kFadtRevision20 = 3;

// Copies bytes, so Offset need not be aligned for T. Nothing checks bounds here: the caller keeps
// Offset + sizeof(T) within the vector.
template <typename T>
void Put(std::vector<uint8_t> &Bytes, size_t Offset, T Value) {
  std::memcpy(Bytes.data() + Offset, &Value, sizeof(Value));
}

uint32_t Get32(const uint8_t *Bytes, size_t Offset) {
  uint32_t Value;
  std::memcpy(&Value, Bytes + Offset, sizeof(Value));
  return Value;
}

}  // namespace

void SetAcpiChecksum(std::span<uint8_t> Table) {
  if (Table.size() < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) {
    throw std::invalid_argument("an ACPI table with a checksum needs a 36-byte header");
  }
  const uint32_t Length = Get32(Table.data(), offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length));
  // Length comes from the table itself, so it must be filled in before the checksum is set. Bytes
  // after Length stay out of the sum.
  if (Length < sizeof(EFI_ACPI_DESCRIPTION_HEADER) || Length > Table.size()) {
    throw std::invalid_argument("ACPI table Length " + std::to_string(Length) + " does not fit its " +
                                std::to_string(Table.size()) + " bytes");
  }
  uint8_t &Checksum = Table[offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum)];
  // The old checksum must not count towards the new one, or a second call on the same table would
  // give a wrong result.
  Checksum = 0;
  uint8_t Sum = 0;
  for (uint32_t Index = 0; Index < Length; Index++) Sum = static_cast<uint8_t>(Sum + Table[Index]);
  // The negated sum brings the total to zero modulo 256: if the other bytes add up to 0xF0, the
  // checksum is 0x10.
  Checksum = static_cast<uint8_t>(-Sum);
}

std::vector<uint8_t> BuildAcpiTable(std::string_view Signature, uint32_t Length, uint8_t Revision) {
  if (Signature.size() != 4) {
    throw std::invalid_argument("an ACPI signature has four characters, not \"" + std::string(Signature) + "\"");
  }
  if (Length < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) {
    throw std::invalid_argument("an ACPI table is at least 36 bytes long");
  }
  std::vector<uint8_t> Bytes(Length, 0);
  std::memcpy(Bytes.data(), Signature.data(), 4);
  Put(Bytes, offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length), Length);
  Bytes[offsetof(EFI_ACPI_DESCRIPTION_HEADER, Revision)] = Revision;
  std::memcpy(Bytes.data() + offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemId), "DWDXE ", 6);
  std::memcpy(Bytes.data() + offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemTableId), "SIMTABLE", 8);
  SetAcpiChecksum(Bytes);
  return Bytes;
}

std::vector<uint8_t> BuildFadt(const FadtContents &Contents) {
  const bool Legacy = Contents.Layout == FadtLayout::Acpi10B;
  // The 1.0B table ends at 116 bytes, so a write at offset 140 would land outside the vector.
  if (Legacy && Contents.XDsdt != 0) {
    throw std::invalid_argument("a 1.0B FADT has no X_Dsdt field");
  }
  std::vector<uint8_t> Bytes = BuildAcpiTable("FACP", Legacy ? EFI_ACPI_1_0_FADT_SIZE : EFI_ACPI_2_0_FADT_SIZE,
                                              Legacy ? kFadtRevision10B : kFadtRevision20);
  Put(Bytes, binding::kFadtDsdtOffset, Contents.Dsdt);
  if (!Legacy) Put(Bytes, binding::kFadtXDsdtOffset, Contents.XDsdt);
  // BuildAcpiTable summed the table while these fields were still zero, so the sum has to be made
  // again.
  SetAcpiChecksum(Bytes);
  return Bytes;
}

Acpi::Acpi(Allocator Allocate) : Allocate_(std::move(Allocate)) {
  if (!Allocate_) throw std::invalid_argument("the ACPI table store needs an allocator");
}

uint64_t Acpi::Install(std::span<const uint8_t> Bytes, EFI_ACPI_TABLE_VERSION Version) {
  // Less than a full header is accepted because a FACS has a signature and Length but no standard
  // header with a checksum.
  if (Bytes.size() < kSignatureAndLength) {
    throw std::invalid_argument("an ACPI table needs at least a signature and a Length (8 bytes), got " +
                                std::to_string(Bytes.size()));
  }
  const uint32_t Length = Get32(Bytes.data(), 4);
  if (Length < kSignatureAndLength || Length > Bytes.size()) {
    throw std::invalid_argument("ACPI table Length " + std::to_string(Length) + " does not fit its " +
                                std::to_string(Bytes.size()) + " bytes");
  }
  const uint64_t Address = Allocate_(Bytes.size(), 16);
  std::memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(Address)), Bytes.data(), Bytes.size());
  // Keys start at 1 and do not equal indices: the first table has index 0 and key 1.
  Tables_.push_back({Address, Get32(Bytes.data(), 0), Length, Version, NextKey_++});
  return Address;
}

uint64_t Acpi::InstallFadt(const FadtContents &Contents, EFI_ACPI_TABLE_VERSION Version) {
  return Install(BuildFadt(Contents), Version);
}

EFI_STATUS Acpi::GetAcpiTable(UINTN Index, EFI_ACPI_SDT_HEADER **Table, EFI_ACPI_TABLE_VERSION *Version,
                              UINTN *TableKey) {
  // Recorded before the checks, so rejected calls and the final one past the end show up as well.
  Requested_.push_back(Index);
  if (Table == nullptr || Version == nullptr || TableKey == nullptr) {
    // The reference driver only asserts these; a release build writes through them.
    if (Fault_) Fault_("GetAcpiTable called with a NULL out pointer");
    return status::kInvalidParameter;
  }
  if (Index >= Tables_.size()) return status::kNotFound;
  const InstalledAcpiTable &Entry = Tables_[Index];
  *Table = reinterpret_cast<EFI_ACPI_SDT_HEADER *>(static_cast<uintptr_t>(Entry.Address));
  *Version = Entry.Version;
  *TableKey = Entry.TableKey;
  return status::kSuccess;
}

}  // namespace sim
