// Throughput of the AML name scan next to glibc memmem over the same bytes:
// a 1 MiB body in which the name never occurs, and a DSDT-sized body of
// generated AML whose four window declarations sit at its end, patched the
// way the ready-to-boot publication does (four independent searches).
#include <benchmark/benchmark.h>
#include <string.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Library/AmlPatchLib.h"
#include "binding/Status.h"

namespace {

constexpr size_t kHeaderSize = 36;
const char *const kWindowNames[] = {"XMWA", "LENA", "XMWB", "LENB"};

// Generated AML in the proportions real tables have: devices with their
// identification objects, operation regions with long field lists, methods
// full of stores, comparisons and references, strings and small buffers.
class AmlGenerator {
 public:
  explicit AmlGenerator(uint32_t Seed) : Random(Seed) {}

  std::vector<uint8_t> Body(size_t Size) {
    Out.clear();
    while (Out.size() < Size) {
      switch (Pick(6)) {
        case 0: Device(); break;
        case 1: case 2: FieldList(); break;
        case 3: case 4: Method(); break;
        default: NameInteger(RandomName()); break;
      }
    }
    Out.resize(Size);
    return Out;
  }

 private:
  unsigned Pick(unsigned Count) { return std::uniform_int_distribution<unsigned>(0, Count - 1)(Random); }

  // Four-character names drawn from the shapes real tables use, near misses
  // of the window names included; never one of the window names itself.
  std::string RandomName() {
    static const char *const Pool[] = {"_HID", "_UID", "_ADR", "_STA", "_CRS", "_PRS", "_SB_", "PCI0", "LPCB",
                                       "XHCI", "XDCI", "LNKA", "LNKB", "LENC", "XMWC", "LEN0", "XMW_", "GPE0",
                                       "EC0_", "BAT0", "PS2K", "HPET", "SBRG", "TMR_", "RTC_", "PEG0"};
    if (Pick(3) != 0) return Pool[Pick(sizeof(Pool) / sizeof(Pool[0]))];
    std::string Name(4, 'A');
    for (char &C : Name) C = "ABCDEFGHIJKMNOPQRSTUVWYZ0123456789_"[Pick(35)];
    return Name;
  }
  void Put(std::initializer_list<uint8_t> Bytes) { Out.insert(Out.end(), Bytes); }
  void Put(const std::string &Name) { Out.insert(Out.end(), Name.begin(), Name.end()); }
  void PkgLength(unsigned Length) {
    if (Length < 0x40) {
      Put({static_cast<uint8_t>(Length)});
    } else {
      Put({static_cast<uint8_t>(0x40 | (Length & 0x0F)), static_cast<uint8_t>(Length >> 4)});
    }
  }
  void NameInteger(const std::string &Name) {
    Put({0x08});
    Put(Name);
    switch (Pick(5)) {
      case 0: Put({0x00}); break;
      case 1: Put({0x0A, static_cast<uint8_t>(Pick(256))}); break;
      case 2: Put({0x0B, static_cast<uint8_t>(Pick(256)), static_cast<uint8_t>(Pick(256))}); break;
      default: Put({0x0C, 0x00, 0x00, static_cast<uint8_t>(Pick(256)), 0xFE}); break;
    }
  }
  void Device() {
    Put({0x5B, 0x82});
    PkgLength(40 + Pick(40));
    Put(RandomName());
    Put({0x08});
    Put("_HID");
    Put({0x0C, 0x41, 0xD0, 0x0C, static_cast<uint8_t>(Pick(256))});
    NameInteger("_UID");
    Put({0x08});
    Put("_STR");
    Put({0x0D});
    Put("Generic platform device");
    Put({0x00});
  }
  void FieldList() {
    const std::string Region = RandomName();
    Put({0x5B, 0x80});
    Put(Region);
    Put({0x00, 0x0C, 0x00, 0x00, 0xC0, 0xFE, 0x0B, 0x00, 0x01});
    const unsigned Fields = 8 + Pick(24);
    Put({0x5B, 0x81});
    PkgLength(6 + Fields * 5);
    Put(Region);
    Put({0x01});
    for (unsigned Index = 0; Index < Fields; Index++) {
      Put(RandomName());
      Put({static_cast<uint8_t>(1 + Pick(32))});
    }
  }
  void Method() {
    const unsigned Statements = 4 + Pick(12);
    Put({0x14});
    PkgLength(6 + Statements * 11);
    Put(RandomName());
    Put({static_cast<uint8_t>(Pick(8))});
    for (unsigned Index = 0; Index < Statements; Index++) {
      switch (Pick(4)) {
        case 0: Put({0x70}); Put(RandomName()); Put({0x60}); break;                        // Store (NAME, Local0)
        case 1: Put({0xA0, 0x0A, 0x93}); Put(RandomName()); Put({0x0A, 0x01}); break;      // If (NAME == 1)
        case 2: Put({0x72, 0x60}); Put(RandomName()); Put({0x61}); break;                  // Local1 = Local0 + NAME
        default: Put({0xA4}); Put(RandomName()); break;                                    // Return (NAME)
      }
    }
  }

  std::mt19937 Random;
  std::vector<uint8_t> Out;
};

// A table: 36 header bytes, the generated body, then the four declarations.
std::vector<uint8_t> DsdtSizedTable(size_t BodySize) {
  std::vector<uint8_t> Table(kHeaderSize, 0x20);
  std::vector<uint8_t> Body = AmlGenerator(7).Body(BodySize);
  Table.insert(Table.end(), Body.begin(), Body.end());
  for (const char *Name : kWindowNames) {
    Table.push_back(0x08);
    Table.insert(Table.end(), Name, Name + 4);
    Table.insert(Table.end(), {0x0C, 0x00, 0x00, 0x80, 0xFD});
  }
  return Table;
}

// A 1 MiB body behind a header, with no occurrence of XMWA at all.
std::vector<uint8_t> NoMatchTable() {
  std::vector<uint8_t> Table(kHeaderSize, 0x20);
  std::vector<uint8_t> Body = AmlGenerator(11).Body(1 << 20);
  Table.insert(Table.end(), Body.begin(), Body.end());
  return Table;
}

const std::vector<uint8_t> &NoMatch() {
  static const std::vector<uint8_t> Table = NoMatchTable();
  return Table;
}

const std::vector<uint8_t> &Dsdt() {
  static const std::vector<uint8_t> Table = DsdtSizedTable(60 * 1024);
  return Table;
}

void BM_ScanNoMatch(benchmark::State &State) {
  const std::vector<uint8_t> &Table = NoMatch();
  const size_t Size = Table.size() - kHeaderSize;
  for (auto _ : State) {
    UINT8 *DataObject = nullptr;
    EFI_STATUS Status = FindAmlNameObject(Table.data() + kHeaderSize, Size, "XMWA", &DataObject);
    benchmark::DoNotOptimize(Status);
    if (Status != status::kNotFound) State.SkipWithError("the body must not contain the name");
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Size));
}
BENCHMARK(BM_ScanNoMatch);

void BM_MemmemNoMatch(benchmark::State &State) {
  const std::vector<uint8_t> &Table = NoMatch();
  const size_t Size = Table.size() - kHeaderSize;
  for (auto _ : State) {
    const void *Hit = memmem(Table.data() + kHeaderSize, Size, "XMWA", 4);
    benchmark::DoNotOptimize(Hit);
    if (Hit != nullptr) State.SkipWithError("the body must not contain the name");
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Size));
}
BENCHMARK(BM_MemmemNoMatch);

// The four patches of one publication, on a fresh copy each time.
void BM_PatchFourNamesDsdt(benchmark::State &State) {
  std::vector<uint8_t> Table = Dsdt();
  const size_t Size = Table.size() - kHeaderSize;
  for (auto _ : State) {
    for (const char *Name : kWindowNames) {
      EFI_STATUS Status = PatchAmlNameInteger(Table.data() + kHeaderSize, Size, Name, 0xFD800000);
      benchmark::DoNotOptimize(Status);
      if (Status != status::kSuccess) State.SkipWithError("every window name must be patched");
    }
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Size * 4));
}
BENCHMARK(BM_PatchFourNamesDsdt);

void BM_MemmemFourNamesDsdt(benchmark::State &State) {
  const std::vector<uint8_t> &Table = Dsdt();
  const size_t Size = Table.size() - kHeaderSize;
  for (auto _ : State) {
    for (const char *Name : kWindowNames) {
      const void *Hit = memmem(Table.data() + kHeaderSize, Size, Name, 4);
      benchmark::DoNotOptimize(Hit);
      if (Hit == nullptr) State.SkipWithError("every window name must be present");
    }
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Size * 4));
}
BENCHMARK(BM_MemmemFourNamesDsdt);

}  // namespace

BENCHMARK_MAIN();
