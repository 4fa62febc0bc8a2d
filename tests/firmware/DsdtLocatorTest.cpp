// LocateDsdt against platforms with different lists of installed tables,
// every call going through the simulated platform's dispatcher.
// Host engine only: the locator is called on its own, from the driver's
// static library, with table lists no whole boot would build; the image
// runs the same routine in the whole-boot suites on both engines.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "DeviceWindowPkg/DeviceWindowDxe/DeviceWindow.h"
#include "HostPlatform.h"
#include "binding/Status.h"

namespace {

// The three addresses differ, so a result shows which field of which table it came from.
// kOtherDsdt64 needs more than 32 bits and is not the expected result of any case.
constexpr uint32_t kDsdt32 = 0x7FF10000;
constexpr uint64_t kDsdt64 = 0x7FF20000;
constexpr uint64_t kOtherDsdt64 = 0x1234567890;
// Preloaded into the output pointer before each call; a failing LocateDsdt must leave it as it is.
VOID *const kUntouched = reinterpret_cast<VOID *>(0x5A5A5A5A);

// Selects the bytes that are built. The version a table is reported under is set separately in
// TableRow, so the two can disagree, as with a ShortFadt reported as 0x02.
enum class Kind { Fadt10B, Fadt20, ShortFadt, Other };

struct TableRow {
  Kind What;
  EFI_ACPI_TABLE_VERSION Version;
  uint32_t Dsdt = 0;
  uint64_t XDsdt = 0;
  const char *Signature = "APIC";
  uint32_t Length = 116;  // of a ShortFadt: the 1.0B FADT's, unless cut shorter
};

struct InjectedFailure {
  // Counts calls from 1: Nth 2 fails the request for index 1.
  unsigned Nth;
  EFI_STATUS Status;
};

struct LocatorCase {
  const char *Title;
  std::vector<TableRow> Tables;
  EFI_STATUS Status;
  uint64_t Dsdt;                   // expected on success
  // Includes the call that ends the walk by failing: three tables read to the end give {0, 1, 2,
  // 3}.
  std::vector<uint64_t> Requested;  // GetAcpiTable indices, in order
  bool SdtPresent = true;
  std::optional<InjectedFailure> Failure = std::nullopt;
};

// A 2.0+ FADT cut to the 1.0B Length (or shorter): its X_Dsdt bytes (and
// its Dsdt bytes) lie behind the table.
std::vector<uint8_t> ShortFadt(const TableRow &Row) {
  std::vector<uint8_t> Bytes = sim::BuildFadt({sim::FadtLayout::Acpi20, Row.Dsdt, Row.XDsdt});
  // Only the Length field at offset 4 of the header changes; the vector keeps its full size. With
  // 116, X_Dsdt at offset 140 still holds a plausible address that a read past Length would pick
  // up. With 43, the four bytes of Dsdt at 40 to 43 lose their last one.
  std::memcpy(Bytes.data() + 4, &Row.Length, sizeof(Row.Length));
  // Comes after the Length patch, because the checksum covers that field too.
  sim::SetAcpiChecksum(Bytes);
  return Bytes;
}

void InstallTable(sim::Acpi &Acpi, const TableRow &Row) {
  switch (Row.What) {
    case Kind::Fadt10B:
      // The 1.0B layout has no X_Dsdt, so the row's XDsdt is not used here.
      Acpi.InstallFadt({sim::FadtLayout::Acpi10B, Row.Dsdt, 0}, Row.Version);
      break;
    case Kind::Fadt20:
      Acpi.InstallFadt({sim::FadtLayout::Acpi20, Row.Dsdt, Row.XDsdt}, Row.Version);
      break;
    case Kind::ShortFadt:
      Acpi.Install(ShortFadt(Row), Row.Version);
      break;
    case Kind::Other: {
      // Not an FADT, but with DSDT-like values where an FADT keeps them.
      std::vector<uint8_t> Bytes = sim::BuildAcpiTable(Row.Signature, 148, 1);
      // Offsets 40 and 140 are those of Dsdt and X_Dsdt in an FADT, and 148 bytes end exactly
      // behind the latter. A locator that skipped the signature check would return one of these
      // values instead of kNotFound. The row's own Dsdt and XDsdt play no part.
      std::memcpy(Bytes.data() + 40, &kDsdt32, sizeof(kDsdt32));
      std::memcpy(Bytes.data() + 140, &kOtherDsdt64, sizeof(kOtherDsdt64));
      sim::SetAcpiChecksum(Bytes);
      Acpi.Install(Bytes, Row.Version);
      break;
    }
  }
}

// These rows are copied into kLocatorCases during initialisation, so they must stay defined above
// it.
const TableRow kFacs{Kind::Other, 0x3E, 0, 0, "FACS"};
const TableRow kApic{Kind::Other, 0x3E, 0, 0, "APIC"};
const TableRow kHpet{Kind::Other, 0x02, 0, 0, "HPET"};

// Versions are bit masks: 0x02 is 1.0B, and 0x1C is 0x04, 0x08 and 0x10 together. The walk stops
// early once separate FADTs have supplied both kinds, as in the first case, where index 2 is the
// last request although two tables follow. A single FADT reported as 0x1E does not stop it.
const LocatorCase kLocatorCases[] = {
    {"1.0B then 2.0 FADT: stops right after the second",
     {kFacs, {Kind::Fadt10B, 0x02, kDsdt32}, {Kind::Fadt20, 0x1C, kDsdt32, kDsdt64}, kApic, kHpet},
     status::kSuccess,
     kDsdt64,
     {0, 1, 2}},
    {"2.0 then 1.0B FADT: stops right after the second",
     {{Kind::Fadt20, 0x04, 0, kDsdt64}, {Kind::Fadt10B, 0x02, kDsdt32}, kApic},
     status::kSuccess,
     kDsdt64,
     {0, 1}},
    {"single FADT reported 0x1E: X_Dsdt after the whole walk",
     {kFacs, {Kind::Fadt20, 0x1E, kDsdt32, kDsdt64}, kApic},
     status::kSuccess,
     kDsdt64,
     {0, 1, 2, 3}},
    {"0x04 with X_Dsdt 0: Dsdt is not taken",
     {{Kind::Fadt20, 0x04, kDsdt32, 0}, kApic},
     status::kNotFound,
     0,
     {0, 1, 2}},
    {"0x20 alone counts for nothing", {{Kind::Fadt20, 0x20, kDsdt32, kDsdt64}}, status::kNotFound, 0, {0, 1}},
    {"only a 1.0B FADT", {kFacs, {Kind::Fadt10B, 0x02, kDsdt32}, kApic}, status::kSuccess, kDsdt32, {0, 1, 2, 3}},
    {"two 2.0+ FADTs: the later wins",
     {{Kind::Fadt20, 0x1C, 0, kOtherDsdt64}, kApic, {Kind::Fadt20, 0x08, 0, kDsdt64}},
     status::kSuccess,
     kDsdt64,
     {0, 1, 2, 3}},
    {"a later zero Dsdt replaces an earlier one",
     {{Kind::Fadt10B, 0x02, kDsdt32}, {Kind::Fadt10B, 0x02, 0}},
     status::kNotFound,
     0,
     {0, 1, 2}},
    {"tables that are not FADTs change nothing",
     {{Kind::Other, 0x02, 0, 0, "APIC"}, {Kind::Other, 0x1C, 0, 0, "DSDT"}},
     status::kNotFound,
     0,
     {0, 1, 2}},
    {"no table at all", {}, status::kNotFound, 0, {0}},
    {"no ACPI SDT service", {{Kind::Fadt20, 0x1E, kDsdt32, kDsdt64}}, status::kNotAvailableYet, 0, {}, false},
    {"first GetAcpiTable fails",
     {{Kind::Fadt20, 0x1E, kDsdt32, kDsdt64}},
     status::kDeviceError,
     0,
     {0},
     true,
     InjectedFailure{1, status::kDeviceError}},
    {"a failing later call ends the walk with what is known",
     {{Kind::Fadt20, 0x1C, 0, kDsdt64}, {Kind::Fadt10B, 0x02, kDsdt32}},
     status::kSuccess,
     kDsdt64,
     {0, 1},
     true,
     InjectedFailure{2, status::kDeviceError}},
    {"X_Dsdt beyond an FADT's Length is not read",
     {{Kind::ShortFadt, 0x1E, kDsdt32, kDsdt64}},
     status::kNotFound,
     0,
     {0, 1}},
    {"Dsdt of a short FADT reported 1.0B still counts",
     {{Kind::ShortFadt, 0x02, kDsdt32, kDsdt64}},
     status::kSuccess,
     kDsdt32,
     {0, 1}},
    {"Dsdt of a 1.0B FADT cut inside the field is not read",
     {{Kind::ShortFadt, 0x02, kDsdt32, kDsdt64, "APIC", 43}},
     status::kNotFound,
     0,
     {0, 1}},
};

TEST(DsdtLocatorTest, TableLists) {
  for (const LocatorCase &Case : kLocatorCases) {
    SCOPED_TRACE(Case.Title);
    // A new platform for each case starts with an empty call log, which the exact counts below
    // rely on.
    HostPlatform P;
    for (const TableRow &Row : Case.Tables) InstallTable(P.GetAcpi(), Row);
    P.GetAcpi().Present = Case.SdtPresent;
    sim::PublishAcpiSdt(P, P.GetAcpi());
    if (Case.Failure) P.Failures().Fail("GetAcpiTable", Case.Failure->Nth, Case.Failure->Status);
    // LocateDsdt is called without the driver's entry, so the test sets the boot services global
    // itself.
    mDeviceWindowBootServices = P.SystemTable()->BootServices;

    VOID *Dsdt = kUntouched;
    EXPECT_EQ(LocateDsdt(&Dsdt), Case.Status);
    if (Case.Status == status::kSuccess) {
      EXPECT_EQ(reinterpret_cast<uint64_t>(Dsdt), Case.Dsdt);
    } else {
      EXPECT_EQ(Dsdt, kUntouched);
    }

    std::vector<uint64_t> Requested;
    for (const sim::CallRecord &Call : P.Log().CallsTo("AcpiSdt.GetAcpiTable")) Requested.push_back(Call.Args[0]);
    EXPECT_EQ(Requested, Case.Requested);
    // The protocol is looked up once, even when it is absent.
    EXPECT_EQ(P.Log().CountOf("BootServices.LocateProtocol"), 1u);
    EXPECT_TRUE(P.Log().Faults().empty());
    // The pointer leads into P, which is destroyed at the end of this iteration. The checks above
    // are EXPECTs, which do not return early, so a failed one still reaches this reset.
    mDeviceWindowBootServices = nullptr;
  }
}

}  // namespace
