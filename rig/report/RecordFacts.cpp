/*
 * Derives report facts from raw data: register values, table bytes, logged port accesses, window
 * entries and recorded platform calls. The functions keep no state between calls, and what can't
 * be read becomes an empty optional. The DSDT part is the deepest: DsdtTableFor looks each window
 * name up in the bytes before and after the boot, through helpers that hold the search within the
 * length the table's header claims.
 */
#include "RecordFacts.h"

#include <algorithm>
#include <cstring>

#include "dxesim/AmlFile.h"
#include "dxesim/AmlInspect.h"
#include "dxesim/Numbers.h"
#include "dxesim/StopCodeNames.h"
#include "KelS3Lib.h"
#include "RegisterPath.h"
#include "sim/GuidUtil.h"
#include "binding/Guids.h"
#include "binding/Contract.h"

namespace report {

using dxesim::Hex;

PathFacts PathFor(uint32_t Eax, uint32_t Ebx) {
  PathFacts P;
  P.CpuidEax = Eax;
  P.CpuidEbx = Ebx;
  // Bits outside the masks have no say in the choice, and both registers must match for the
  // register path. The reason text gives the raw value, the mask and the masked result of each, so
  // a reader can redo the comparison by hand.
  P.EaxMatches = (Eax & binding::kProcessorSignatureMask) == binding::kRegisterPathEax;
  P.EbxMatches = (Ebx & binding::kRegisterPathEbxMask) == binding::kRegisterPathEbx;
  P.Register = P.EaxMatches && P.EbxMatches;
  P.Reason = "CPUID 0x80000001 EAX " + Hex(Eax, 8) + " & " + Hex(binding::kProcessorSignatureMask, 8) + " = " +
             Hex(Eax & binding::kProcessorSignatureMask, 8) + (P.EaxMatches ? " equals " : " differs from ") +
             Hex(binding::kRegisterPathEax, 8) + "; EBX " + Hex(Ebx, 8) + " & " + Hex(binding::kRegisterPathEbxMask, 8) +
             " = " + Hex(Ebx & binding::kRegisterPathEbxMask, 8) + (P.EbxMatches ? " equals " : " differs from ") +
             Hex(binding::kRegisterPathEbx, 8);
  return P;
}

namespace {

// The length a table's header gives, within its bytes; none below a header.
std::optional<uint32_t> HeaderLength(std::span<const uint8_t> Table) {
  // The size check must come first, since the length field is read from bytes 4 to 7 of the
  // header.
  if (Table.size() < dxesim::kAcpiHeaderSize) return std::nullopt;
  // A header may claim more than the bytes at hand: a claim of 0x2000 over 0x1800 bytes gives
  // 0x1800. A claim smaller than the header itself is turned down below.
  const uint32_t Length = std::min<uint32_t>(dxesim::Read32(Table, 4), static_cast<uint32_t>(Table.size()));
  if (Length < dxesim::kAcpiHeaderSize) return std::nullopt;
  return Length;
}

std::optional<NameObject> NameOf(const dxesim::NameInspection &N) {
  if (!N.Found) return std::nullopt;
  return NameObject{static_cast<uint32_t>(N.DataObjectOffset), N.Encoding, N.Value};
}

}  // namespace

std::optional<NameObject> NameIn(std::span<const uint8_t> Table, const std::string &Name) {
  const std::optional<uint32_t> Length = HeaderLength(Table);
  if (!Length) return std::nullopt;
  return NameOf(dxesim::InspectName(Table, *Length, Name));
}

namespace {

// The name in the table before the boot, its warnings added to Out: one
// inspection of the whole table where its header claims all of it.
std::optional<NameObject> NameBefore(std::span<const uint8_t> Table, const std::string &Name, std::vector<std::string> &Out) {
  if (Table.size() < dxesim::kAcpiHeaderSize) return std::nullopt;
  // The whole buffer is inspected, whatever the header claims, so the warnings cover bytes past
  // the claimed length too.
  const dxesim::NameInspection Whole = dxesim::InspectName(Table, static_cast<uint32_t>(Table.size()), Name);
  Out.insert(Out.end(), Whole.Warnings.begin(), Whole.Warnings.end());
  // The result must still come from within the header's length, so a second inspection runs when
  // that is shorter than the buffer; its warnings are dropped. An empty HeaderLength compares
  // unequal to the size, and NameIn then returns none.
  return HeaderLength(Table) == Table.size() ? NameOf(Whole) : NameIn(Table, Name);
}

}  // namespace

DsdtTableFacts DsdtTableFor(const DsdtState &State) {
  DsdtTableFacts D;
  D.Source = State.Source;
  D.At = {State.Address};
  D.Length = State.Length;
  D.Warnings = State.Warnings;
  D.BytesBefore = State.Before;
  D.BytesAfter = State.After;
  for (const std::string &Name : dxesim::kWindowNames) {
    // Only the look at the bytes before the boot adds warnings; they follow the scenario's own, in
    // the order of the names.
    std::optional<NameObject> Before = NameBefore(State.Before, Name, D.Warnings);
    DsdtNameFacts N{Name, std::move(Before), NameIn(State.After, Name), false};
    const auto ValueOf = [](const std::optional<NameObject> &O) { return O ? O->Value : std::nullopt; };
    // Compares values alone: an object that moved or took another encoding but holds the same
    // value is unchanged. A name not found also equals one found without a value, as both give
    // none.
    N.Changed = ValueOf(N.Before) != ValueOf(N.After);
    D.Names.push_back(N);
  }
  // Counts differing bytes over the length both copies share; a tail that just one of them has is
  // not counted.
  for (size_t Index = 0; Index < State.After.size() && Index < State.Before.size(); Index++) {
    D.BytesChanged += State.After[Index] != State.Before[Index];
  }
  // Both sums run over all the bytes held, not over State.Length or the length in the header.
  D.ChecksumOkBefore = dxesim::AcpiChecksumValid(State.Before, static_cast<uint32_t>(State.Before.size()));
  D.ChecksumOkAfter = dxesim::AcpiChecksumValid(State.After, static_cast<uint32_t>(State.After.size()));
  return D;
}

std::vector<PostCodeFacts> PostCodesOf(const std::vector<sim::MachineAccess> &Accesses, uint16_t HaltAnswer) {
  // Writes, Widths and the meanings below run in parallel, one element per matching access, and
  // are joined by index at the end. The widths are kept apart because DescribePostCodes takes just
  // port and value.
  std::vector<std::pair<uint16_t, uint32_t>> Writes;
  std::vector<unsigned> Widths;
  for (const sim::MachineAccess &A : Accesses) {
    if (A.Kind == sim::AccessKind::IoWrite && (A.Address == 0x80 || A.Address == 0xE0)) {
      Writes.emplace_back(static_cast<uint16_t>(A.Address), static_cast<uint32_t>(A.Value));
      Widths.push_back(A.Width);
    }
  }
  // Takes the whole sequence at once and must give one meaning per write, in the same order.
  std::vector<std::string> Meanings = dxesim::DescribePostCodes(Writes);
  if (HaltAnswer != 0) {
    // Every stop is offered to the halt probe right after its code is shown.
    for (std::string &Meaning : Meanings) {
      // A search held to position 0 is a prefix test, so a meaning that mentions a stop code
      // further on is left alone. The wording must stay in step with what DescribePostCodes
      // writes.
      if (Meaning.rfind("stop code ", 0) == 0) {
        Meaning += " -- intercepted (the halt probe answered " + Hex(HaltAnswer) + "): the stop returned and the driver went on";
      }
    }
  }
  std::vector<PostCodeFacts> Out;
  for (size_t Index = 0; Index < Writes.size(); Index++) {
    Out.push_back({Writes[Index].first, Widths[Index], Writes[Index].second, Meanings[Index]});
  }
  return Out;
}

LiveWindowTable LiveTable(std::span<const MmioWindowEntry> Entries, uint64_t Count) {
  // Count is kept as given, beside the entries, and is not checked against their number.
  LiveWindowTable T{Count, {}};
  for (const MmioWindowEntry &E : Entries) T.Entries.push_back({E.Base, E.Length, E.GcdType, E.Attributes});
  return T;
}

SmmMessageFacts SmmMessageOf(uint64_t Buffer, std::optional<uint64_t> Size, uint64_t Result, const std::vector<uint8_t> &Bytes) {
  SmmMessageFacts M{{Buffer}, Size, {Result}, std::nullopt};
  // With too few bytes for the structure, the buffer, size and result are still reported, and the
  // missing body marks the message as unread. Bytes past the structure are ignored.
  if (Bytes.size() < sizeof(KelS3SaveSmmCommBuffer)) return M;
  KelS3SaveSmmCommBuffer Message;
  // Copied out because a byte vector promises no alignment or object of this type.
  std::memcpy(&Message, Bytes.data(), sizeof Message);
  M.Body = SmmMessageBody{Message.HeaderGuid, sim::GuidEqual(Message.HeaderGuid, binding::kKelS3SaveSmmHandlerGuid),
                          Message.MessageLength, Message.Message.Command, {Message.Message.PrivateData}};
  return M;
}

std::vector<FaultFacts> MsrFaultsOf(const sim::Machine &Machine) {
  std::vector<FaultFacts> Out;
  // All reads come before all writes, so the list does not show how the two were interleaved.
  for (uint32_t Msr : Machine.UndefinedMsrReads()) {
    Out.push_back({"rdmsr", "MSR " + Hex(Msr, 8) + " is not defined by the scenario; it read as 0"});
  }
  for (uint32_t Msr : Machine.UndefinedMsrWrites()) {
    Out.push_back({"wrmsr", "MSR " + Hex(Msr, 8) + " is not defined by the scenario; the write was dropped"});
  }
  return Out;
}

namespace {

// How a service's result reads: an EFI_STATUS for most, a value for the
// PCD getters, RaiseTPL and Print, nothing for the services that return none.
TraceResult::Kind ResultKind(std::string_view Service) {
  // The order of the tests matters. A name such as GetMemoryMap starts with "Get" but returns a
  // status, so the "Map" test sends it past the value case; "Descriptor" does the same for the
  // descriptor getters. A service that fits no case is read as a status, so a new one that returns
  // a value or nothing must be added here.
  if (Service == "RestoreTPL" || Service == "CopyMem" || Service == "SetMem") return TraceResult::Kind::Nothing;
  if (Service.substr(0, 3) == "Get" && Service != "GetAcpiTable" && Service.find("Descriptor") == std::string_view::npos &&
      Service.find("Map") == std::string_view::npos) {
    return TraceResult::Kind::Value;
  }
  if (Service == "RaiseTPL" || Service == "Print") return TraceResult::Kind::Value;
  return TraceResult::Kind::Status;
}

}  // namespace

const std::vector<const char *> &NamedFunctions() {
  // Built at the first call and kept for the whole run, so callers may hold on to the reference.
  static const std::vector<const char *> kFunctions = {
      "PublishRegisterWindowCallBack", "PublishWindowTableCallBack", "KelS3SaveBootScriptLockCallBack",
      "KelS3SaveCloseTableCallBack", "DeviceWindowEntryPoint", "KelS3SaveLibImageEntry"};
  return kFunctions;
}

TraceCallFacts TraceCallOf(const sim::CallRecord &Call) {
  const std::string_view Service = sim::GetServiceInfo(Call.Id).Name;
  const std::optional<size_t> GuidAt = sim::GuidArgument(Call.Id);
  TraceCallFacts C{Call.Sequence, Call.Depth, Call.Name(), {}, {}, Call.Injected, Call.Unsupported, {}, {}};
  for (size_t Index = 0; Index < Call.Args.size(); Index++) {
    // Just the argument at the GUID position carries the recorded GUID; the others, and all of
    // them when the service has no such position, carry the number alone.
    C.Arguments.push_back({Call.Args[Index], GuidAt && *GuidAt == Index ? Call.Guid : std::nullopt});
  }
  // A call that never completed is marked as stopped inside, whatever its service; the stored
  // result is passed along but is not an answer from the service.
  C.Result = {Call.Completed ? ResultKind(Service) : TraceResult::Kind::StoppedInside, Call.Result};
  return C;
}

}  // namespace report
