// The simulated platform's ACPI table store and its GetAcpiTable service.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/AcpiTables.h"
#include "binding/Status.h"

namespace {

// Host memory standing in for the platform arena.
struct TestMemory {
  // Each block is its own allocation, so when the vector grows only the pointers move and the
  // addresses already handed out stay valid. The blocks live as long as this object, which the
  // tests therefore declare before the Acpi that uses it.
  std::vector<std::unique_ptr<uint8_t[]>> Blocks;
  sim::Acpi::Allocator Allocator() {
    // The lambda keeps a pointer to this object, which must not be moved or destroyed while the
    // allocator is in use. The second argument is ignored, and the memory is not cleared.
    return [this](uint64_t Size, uint64_t) {
      Blocks.emplace_back(new uint8_t[Size]);
      return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Blocks.back().get()));
    };
  }
};

// Copies the value out because table fields need not be aligned for T, such as the 64-bit one at
// offset 140. The caller must know that the table reaches past Offset + sizeof(T).
template <typename T>
T Field(const void *Table, size_t Offset) {
  T Value;
  std::memcpy(&Value, static_cast<const uint8_t *>(Table) + Offset, sizeof(Value));
  return Value;
}

// The sum is cut to its low 8 bits, so 0 means that the ACPI checksum is right.
uint8_t ByteSum(const std::vector<uint8_t> &Table) {
  return static_cast<uint8_t>(std::accumulate(Table.begin(), Table.end(), 0u));
}

TEST(AcpiTest, ListsTablesInInstallationOrderThenNotFound) {
  TestMemory Memory;
  sim::Acpi Acpi(Memory.Allocator());
  const uint64_t Dsdt = Acpi.Install(sim::BuildAcpiTable("DSDT", 40, 2), 0x3E);
  const uint64_t Fadt = Acpi.InstallFadt({sim::FadtLayout::Acpi20, 0x1234, Dsdt}, 0x1C);
  const uint64_t Apic = Acpi.Install(sim::BuildAcpiTable("APIC", 44, 4), 0x20);

  struct Expected {
    uint64_t Address;
    uint32_t Signature;
    EFI_ACPI_TABLE_VERSION Version;
  };
  // Signatures are the four characters read as a little-endian number: "DSDT" is 44 53 44 54 in
  // memory and so 0x54445344. The FADT's signature is "FACP", which gives 0x50434146.
  const Expected Listed[] = {{Dsdt, 0x54445344, 0x3E}, {Fadt, 0x50434146, 0x1C}, {Apic, 0x43495041, 0x20}};
  std::vector<UINTN> Keys;
  for (UINTN Index = 0; Index < 3; Index++) {
    EFI_ACPI_SDT_HEADER *Table = nullptr;
    EFI_ACPI_TABLE_VERSION Version = 0;
    UINTN Key = 0;
    ASSERT_EQ(Acpi.GetAcpiTable(Index, &Table, &Version, &Key), status::kSuccess);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Table), Listed[Index].Address);
    EXPECT_EQ(Table->Signature, Listed[Index].Signature);
    EXPECT_EQ(Version, Listed[Index].Version);
    Keys.push_back(Key);
  }
  EXPECT_NE(Keys[0], Keys[1]);
  EXPECT_NE(Keys[1], Keys[2]);

  EFI_ACPI_SDT_HEADER *Table = nullptr;
  EFI_ACPI_TABLE_VERSION Version = 0;
  UINTN Key = 0;
  EXPECT_EQ(Acpi.GetAcpiTable(3, &Table, &Version, &Key), status::kNotFound);
  // The index that was not found is recorded as well, so the list shows how far a caller went.
  EXPECT_EQ(Acpi.RequestedIndices(), (std::vector<UINTN>{0, 1, 2, 3}));
}

// The 32-bit DSDT address is at offset 40 and the 64-bit one at 140. The older layout ends at 116
// bytes and has no room for the second, which is why asking for it throws. 0x123456789A lies above
// 4 GiB, so it would not survive in the 32-bit field.
TEST(AcpiTest, FadtLayoutsCarryTheFieldsAsTold) {
  const std::vector<uint8_t> Legacy = sim::BuildFadt({sim::FadtLayout::Acpi10B, 0xBEEF0000, 0});
  ASSERT_EQ(Legacy.size(), 116u);
  EXPECT_EQ(Field<uint32_t>(Legacy.data(), 4), 116u);
  EXPECT_EQ(Legacy[8], 1);
  EXPECT_EQ(Field<uint32_t>(Legacy.data(), 40), 0xBEEF0000u);
  EXPECT_EQ(ByteSum(Legacy), 0);

  const std::vector<uint8_t> Modern = sim::BuildFadt({sim::FadtLayout::Acpi20, 0, 0x123456789A});
  ASSERT_EQ(Modern.size(), 244u);
  EXPECT_EQ(std::memcmp(Modern.data(), "FACP", 4), 0);
  EXPECT_EQ(Modern[8], 3);
  EXPECT_EQ(Field<uint32_t>(Modern.data(), 40), 0u);
  EXPECT_EQ(Field<uint64_t>(Modern.data(), 140), 0x123456789Aull);
  EXPECT_EQ(ByteSum(Modern), 0);

  EXPECT_THROW(sim::BuildFadt({sim::FadtLayout::Acpi10B, 0, 1}), std::invalid_argument);
}

TEST(AcpiTest, RsdpNamesEveryTableButFacsAndDsdtThroughTheXsdt) {
  TestMemory Memory;
  sim::Acpi Acpi(Memory.Allocator());
  EXPECT_EQ(Acpi.BuildRsdp(), 0u) << "no tables, no root";
  // The FACS is made by hand because it has no standard table header: after the signature comes
  // its length, here 64, and it carries no checksum.
  std::vector<uint8_t> Facs(64, 0);
  std::memcpy(Facs.data(), "FACS", 4);
  Facs[4] = 64;
  Acpi.Install(Facs, 0x3E);
  Acpi.Install(sim::BuildAcpiTable("DSDT", 40, 1), 0x3E);
  const uint64_t Fadt = Acpi.InstallFadt({}, 0x3E);
  const uint64_t Apic = Acpi.Install(sim::BuildAcpiTable("APIC", 44, 1), 0x3E);
  const auto *Rsdp = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(Acpi.BuildRsdp()));
  ASSERT_NE(Rsdp, nullptr);
  EXPECT_EQ(std::memcmp(Rsdp, "RSD PTR ", 8), 0);
  EXPECT_EQ(Rsdp[15], 2);
  EXPECT_EQ(Field<uint32_t>(Rsdp, 20), 36u);
  // The RSDP has two checksums: one over the first 20 bytes and one over all 36. The second covers
  // the first, so the builder has to fill them in that order.
  EXPECT_EQ(ByteSum({Rsdp, Rsdp + 20}), 0) << "the ACPI 1.0 checksum";
  EXPECT_EQ(ByteSum({Rsdp, Rsdp + 36}), 0) << "the extended checksum";
  const auto *Xsdt = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(Field<uint64_t>(Rsdp, 24)));
  EXPECT_EQ(std::memcmp(Xsdt, "XSDT", 4), 0);
  // A 36-byte header and two 8-byte addresses make 52 bytes, with the entries at 36 and 44. The
  // length is asserted before the reads below depend on it. The FACS and DSDT are absent because
  // the FADT is what points to them.
  ASSERT_EQ(Field<uint32_t>(Xsdt, 4), 36u + 2 * 8);
  EXPECT_EQ(ByteSum({Xsdt, Xsdt + 52}), 0);
  EXPECT_EQ(Field<uint64_t>(Xsdt, 36), Fadt);
  EXPECT_EQ(Field<uint64_t>(Xsdt, 44), Apic);
  EXPECT_EQ(Acpi.Tables().size(), 4u) << "the root tables are not listed by GetAcpiTable";
}

TEST(AcpiTest, RefusesBytesThatAreNoTable) {
  TestMemory Memory;
  sim::Acpi Acpi(Memory.Allocator());
  // Seven bytes end inside the Length field, which occupies offsets 4 to 7, so the size cannot
  // even be read.
  std::vector<uint8_t> Short(7, 0);
  EXPECT_THROW(Acpi.Install(Short, 0x3E), std::invalid_argument);
  std::vector<uint8_t> LongerThanBytes = sim::BuildAcpiTable("SSDT", 40, 2);
  // The table was built with 40 bytes and loses its last, so its stated length runs one byte past
  // the data.
  LongerThanBytes.resize(39);
  EXPECT_THROW(Acpi.Install(LongerThanBytes, 0x3E), std::invalid_argument);
  EXPECT_TRUE(Acpi.Tables().empty());
}

TEST(AcpiTest, NullOutPointerIsAFaultOfTheCaller) {
  TestMemory Memory;
  sim::Acpi Acpi(Memory.Allocator());
  std::vector<std::string> Faults;
  Acpi.SetFaultSink([&](std::string Message) { Faults.push_back(std::move(Message)); });
  Acpi.Install(sim::BuildAcpiTable("DSDT", 36, 2), 0x3E);
  EFI_ACPI_TABLE_VERSION Version = 0;
  UINTN Key = 0;
  // Index 0 exists and the other two pointers are valid, so the null table pointer is the only
  // reason for the refusal. The call must both return an error and report exactly one fault.
  EXPECT_EQ(Acpi.GetAcpiTable(0, nullptr, &Version, &Key), status::kInvalidParameter);
  EXPECT_EQ(Faults.size(), 1u);
}

}  // namespace
