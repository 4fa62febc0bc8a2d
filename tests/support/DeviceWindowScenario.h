// Scenario pieces for the device-window tests: a window source buffer shared
// through a heap buffer list that another image installed, a DSDT installed
// with an FADT that points at it, and a reader of the DSDT's named integers
// that does not rely on the driver's own patcher.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HeapBufferList.h"
#include "MmioWindowTable.h"
#include "sim/Platform.h"
#include "binding/Contract.h"
#include "binding/Guids.h"

namespace dwtest {

using Bytes = std::vector<uint8_t>;

struct SourceRecord {
  uint64_t Base = 0;
  uint64_t Length = 0;
};

// The window source buffer: eight records, the enable byte and the selector.
struct WindowSource {
  std::array<SourceRecord, 8> Records{};
  uint8_t Enable = 0;
  uint8_t Select = 0;
  uint32_t Size = binding::kWindowSourceMinimumSize;
};

inline Bytes WindowSourceBytes(const WindowSource &Source) {
  Bytes Out(Source.Size, 0xA5);  // bytes the driver does not interpret
  auto Put = [&](size_t Offset, const void *Value, size_t Size) {
    if (Offset + Size <= Out.size()) std::memcpy(Out.data() + Offset, Value, Size);
  };
  for (size_t K = 0; K < Source.Records.size(); K++) {
    const size_t At = binding::kWindowSourceRecordsOffset + K * binding::kWindowSourceRecordSize;
    Put(At, &Source.Records[K].Base, 8);
    Put(At + 8, &Source.Records[K].Length, 8);
  }
  Put(binding::kWindowSourceSecondWindowEnableOffset, &Source.Enable, 1);
  Put(binding::kWindowSourceSecondWindowSelectOffset, &Source.Select, 1);
  return Out;
}

// Another image's heap buffer list, installed before the driver loads, so the
// driver joins it and finds the buffers there.
inline void InstallHeapBuffers(sim::Platform &P, const std::vector<std::pair<uint32_t, Bytes>> &Buffers) {
  auto &Memory = P.GetArena();
  auto *Protocol = sim::Arena::At<HeapBufferListProtocol>(Memory.CarvePlatform(sizeof(HeapBufferListProtocol), 8));
  LIST_ENTRY *Head = &Protocol->BufferList;
  Head->ForwardLink = Head->BackLink = Head;
  for (const auto &[Handle, Payload] : Buffers) {
    auto *Node = sim::Arena::At<HeapBufferNode>(Memory.CarvePlatform(sizeof(HeapBufferNode) + Payload.size(), 8));
    Node->Header = {binding::kHeapBufferSignature, Handle, static_cast<uint32_t>(Payload.size()), 0,
                    binding::kHeapBufferActive,    {}};
    if (!Payload.empty()) std::memcpy(binding::HeapBufferNodeData(Node), Payload.data(), Payload.size());
    Node->Link.ForwardLink = Head;
    Node->Link.BackLink = Head->BackLink;
    Head->BackLink->ForwardLink = &Node->Link;
    Head->BackLink = &Node->Link;
  }
  const EFI_GUID Guid = binding::kHeapBufferListProtocolGuid;
  P.InstallProtocol(Guid, sim::Arena::AddressOf(Protocol));
}

inline void InstallWindowSource(sim::Platform &P, const WindowSource &Source) {
  InstallHeapBuffers(P, {{binding::kWindowSourceHandle, WindowSourceBytes(Source)}});
}

inline Bytes ReadAml(const std::string &Fixture) {
  const auto Path = std::filesystem::path(DWDXE_AML_DIR) / (Fixture + ".aml");
  std::ifstream In(Path, std::ios::binary);
  EXPECT_TRUE(In.good()) << "missing compiled fixture " << Path;
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

// Installs the table as the DSDT (whatever its signature says) and an FADT
// that points at it; returns the table's address.
inline uint64_t InstallDsdt(sim::Platform &P, const Bytes &Table) {
  const uint64_t Address = P.GetAcpi().Install(Table, sim::kAcpiDefaultVersionMask);
  P.GetAcpi().InstallFadt({sim::FadtLayout::Acpi20, static_cast<uint32_t>(Address), Address},
                          sim::kAcpiDefaultVersionMask);
  return Address;
}

inline Bytes TableAt(uint64_t Address, size_t Size) {
  const auto *Start = sim::Arena::At<uint8_t>(Address);
  return Bytes(Start, Start + Size);
}

// The integer of the first `Name (NAME, value)` in a table body, decoded
// from its AML encoding; nullopt when the name is not declared.
inline std::optional<uint64_t> NamedInteger(const Bytes &Table, const char *Name) {
  for (size_t I = 36; I + 5 < Table.size(); I++) {
    if (Table[I] != 0x08 || std::memcmp(&Table[I + 1], Name, 4) != 0) continue;
    const size_t V = I + 5;
    const std::map<uint8_t, size_t> Widths = {{0x0A, 1}, {0x0B, 2}, {0x0C, 4}, {0x0E, 8}};
    if (Table[V] == 0x00) return 0;
    if (Table[V] == 0x01) return 1;
    if (Table[V] == 0xFF) return ~0ull;
    auto W = Widths.find(Table[V]);
    if (W == Widths.end() || V + W->second >= Table.size()) return std::nullopt;
    uint64_t Value = 0;
    std::memcpy(&Value, &Table[V + 1], W->second);
    return Value;
  }
  return std::nullopt;
}

struct Published {
  std::optional<uint64_t> Xmwa, Lena, Xmwb, Lenb;
  bool operator==(const Published &) const = default;
};
inline Published ReadWindows(const Bytes &Table) {
  return {NamedInteger(Table, "XMWA"), NamedInteger(Table, "LENA"), NamedInteger(Table, "XMWB"),
          NamedInteger(Table, "LENB")};
}
inline std::ostream &operator<<(std::ostream &Out, const Published &W) {
  auto Show = [&](const char *Name, const std::optional<uint64_t> &V) {
    Out << Name << "=";
    if (V) {
      Out << "0x" << std::hex << *V << std::dec;
    } else {
      Out << "absent";
    }
    Out << " ";
  };
  Show("XMWA", W.Xmwa);
  Show("LENA", W.Lena);
  Show("XMWB", W.Xmwb);
  Show("LENB", W.Lenb);
  return Out;
}

// The windows the driver added to the memory map, in call order.
inline std::vector<SourceRecord> AddedWindows(sim::Platform &P) {
  std::vector<SourceRecord> Windows;
  for (const auto &Call : P.Log().CallsTo("AddMemorySpace")) Windows.push_back({Call.Args[1], Call.Args[2]});
  return Windows;
}
inline bool operator==(const SourceRecord &A, const SourceRecord &B) {
  return A.Base == B.Base && A.Length == B.Length;
}
inline std::ostream &operator<<(std::ostream &Out, const SourceRecord &R) {
  return Out << std::hex << "{0x" << R.Base << ", 0x" << R.Length << "}" << std::dec;
}

// Machine settings that choose the register path.
inline sim::MachineConfig RegisterPathMachine(uint32_t Eax = 0x00660F00) {
  sim::MachineConfig M;
  M.SignatureEax = Eax;
  M.SignatureEbx = 0x20000000;
  return M;
}

}  // namespace dwtest
