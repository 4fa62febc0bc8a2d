// Facts every engine's filler works out the same way from what it read: the
// path the signature chooses, a DSDT's window names and checksums, the
// POST-code writes and the processor's undefined MSRs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "BootRecord.h"
#include "MmioWindowTable.h"
#include "sim/CallLog.h"
#include "sim/Machine.h"

namespace report {

// A DSDT as an engine saw it before and after the boot.
struct DsdtState {
  std::string Source;
  uint64_t Address = 0;
  uint32_t Length = 0;
  std::vector<uint8_t> Before, After;
  std::vector<std::string> Warnings;  // the scenario's own
};

PathFacts PathFor(uint32_t SignatureEax, uint32_t SignatureEbx);
// A window name's data object in a table; none where it is not found.
std::optional<NameObject> NameIn(std::span<const uint8_t> Table, const std::string &Name);
DsdtTableFacts DsdtTableFor(const DsdtState &State);
// Every write to ports 0x80 and 0xE0 with its meaning; HaltAnswer is what the
// halt probe answered (0: stops were not intercepted).
std::vector<PostCodeFacts> PostCodesOf(const std::vector<sim::MachineAccess> &Accesses, uint16_t HaltAnswer);
// A driver load's window table as its module data holds it.
LiveWindowTable LiveTable(std::span<const MmioWindowEntry> Entries, uint64_t Count);
// One call of the SMM communication protocol, its bytes read as an S3 save message where they hold one.
SmmMessageFacts SmmMessageOf(uint64_t Buffer, std::optional<uint64_t> Size, uint64_t Result, const std::vector<uint8_t> &Bytes);
// Reads and writes of MSRs the scenario does not define.
std::vector<FaultFacts> MsrFaultsOf(const sim::Machine &Machine);
// A platform call in the trace's form, from the simulated platform's log or
// from the calls the OVMF engine's wrappers recorded: the GUID argument
// (sim::GuidArgument) named by what it pointed at when the call was made.
TraceCallFacts TraceCallOf(const sim::CallRecord &Call);
// The functions of our images a report names (notify functions, entries).
const std::vector<const char *> &NamedFunctions();

}  // namespace report
