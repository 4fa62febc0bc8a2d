// The harness's record on the debug console (harness/HarnessOutput.h),
// parsed: only lines that begin "DXH " count, the firmware's own messages
// around them are passed over. A line that does not hold its record is kept
// as a problem, never guessed at.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engines/ovmf/harness/HarnessOutput.h"

namespace ovmf {

namespace out = harness::out;

struct HarnessLoad {
  unsigned Number = 0;
  bool Driver = false;
  uint64_t Base = 0, Size = 0, Handle = 0, ReleaseFlag = 0;
  std::optional<uint64_t> EntryStatus;  // none: StartImage never returned
  uint64_t HobPublished = 0, HobRestored = 0;
};

struct HarnessStep {
  uint32_t Kind = 0;  // harness::StepKind
  unsigned Index = 0, Repeat = 0;         // the scenario's step and its repetition
  std::optional<unsigned> Load;           // index into HarnessLog::Loads
  std::optional<uint64_t> LoadFailed;     // LoadImage's status
  std::optional<bool> ReadyToLockByFirmware;
  std::optional<uint64_t> Status;         // ready-to-lock install, ready-to-boot signal
  size_t FirstMessage = 0, EndMessage = 0;
  bool Ended = false;  // the next step (or the timeline's end) was reached: the step ran to its end
};

struct HarnessMessage {
  uint64_t Level = 0;
  std::string Text;
};

struct HarnessSmmCall {
  uint64_t Status = 0, Buffer = 0;
  std::optional<uint64_t> Size;
  std::vector<uint8_t> Bytes;
};

// A table the harness read: its address and bytes.
struct HarnessTable {
  uint64_t Address = 0;
  std::vector<uint8_t> Bytes;
};

// --dispatch dxe: one of our images as OVMF's dispatcher loaded it.
struct HarnessDispatch {
  unsigned Number = 0;                 // the load's
  std::vector<uint8_t> File, Volume;   // FvFile and Fv names (empty: not in the path)
  uint64_t Parent = 0;                 // LoadedImage's ParentHandle
  size_t ImagesBefore = 0;             // images from volumes the core loaded before it, as seen
  bool BeforeEndOfDxe = true;
};

// --dispatch dxe: what the platform driver saw of the firmware.
struct HarnessFirmwareRun {
  std::vector<std::vector<uint8_t>> Images;  // FvFile name of each image loaded (empty: another path)
  std::vector<HarnessDispatch> Dispatches;
  std::optional<size_t> EndOfDxeStep;        // steps begun when end of DXE came
  bool BootOption = false;                   // the boot manager started our boot option
  std::vector<uint32_t> UnscheduledSteps;    // harness::StepKind the scenario had no step for
  std::vector<std::pair<std::optional<uint16_t>, std::string>> BootOptions;  // BootCurrent at each ready-to-boot
  std::vector<std::pair<std::vector<uint8_t>, uint64_t>> Protocols;  // depex GUID, LocateProtocol's status
  std::optional<uint64_t> HobPublished;      // the copy published by the platform driver for the boot
};

// A call our images made into the firmware, as the recording wrappers saw it.
struct HarnessCall {
  uint64_t Sequence = 0;
  std::string Service;  // "Table.Member" of rig/sim/ServiceList.def
  unsigned Depth = 0;   // calls running around it (a notify run inside a call)
  unsigned Load = 0;    // the load whose image called
  uint64_t Site = 0;    // its return address, from the image's base
  bool Injected = false, StoppedInside = false;
  std::optional<uint64_t> Result;  // none: the service returns nothing, or it never returned
  std::vector<uint64_t> Args;
  std::optional<std::array<uint8_t, 16>> Guid;  // what its GUID argument pointed at
  std::optional<uint64_t> Output;               // what its T ** argument received
  std::optional<size_t> Step;                   // index into HarnessLog::Steps
};

struct HarnessLog {
  bool Began = false, TimelineBegan = false, TimelineEnded = false, Done = false;
  bool ReportedAfterStop = false;  // the harness reported in place of a stop's display
  bool OsStarting = false;                // the harness went on to start the operating system
  std::optional<uint64_t> OsStartFailed;  // the status with which it could not
  std::optional<std::string> Error;  // the harness gave up: why
  std::map<out::Service, uint64_t> Services;  // install status
  uint64_t CommBuffer = 0;
  std::optional<uint64_t> PcdWrapperStatus, PcdRestoredStatus;
  std::optional<out::HobCopy> HobCopy;
  std::optional<out::DsdtSwap> DsdtSwap;
  std::vector<out::GcdDescriptor> GcdBefore, GcdAfter;
  std::optional<uint64_t> GcdBeforeStatus, GcdAfterStatus;
  std::optional<HarnessTable> DsdtBefore, DsdtAfter;
  // The firmware's own DSDT, when the harness appended window names to it.
  std::optional<HarnessTable> DsdtFirmware;
  std::vector<HarnessLoad> Loads;
  std::optional<uint64_t> RecordingStatus, RecordingRemoved;  // the wrappers put in place, and taken away
  std::vector<HarnessCall> Calls;
  std::optional<uint64_t> FirmwareSmmCommunication;  // the firmware's own protocol, where it has one                            // in the order they were made
  std::vector<HarnessStep> Steps;
  std::vector<HarnessMessage> Messages;
  std::vector<HarnessSmmCall> SmmCalls;
  std::vector<s3receiver::CloseReceipt> Receipts;
  std::optional<out::HeapList> HeapList;
  std::optional<uint64_t> HeapVersion;
  std::vector<out::HeapBuffer> HeapBuffers;
  std::optional<uint64_t> HeapBroken;
  std::map<uint32_t, uint64_t> Pcds;
  std::optional<out::S3Record> S3Record;
  std::optional<out::S3Table> S3Table;
  std::map<unsigned, out::WindowTable> WindowTables;  // by load
  HarnessFirmwareRun Firmware;
  std::vector<std::string> Problems;  // lines that did not parse
};

// Parses everything written so far; a line still being written (no newline
// yet) is left for a later call.
HarnessLog ParseHarnessLog(const std::string &Debugcon);

// Where the harness reports in place of a stop's display (its "begin" record).
std::optional<uint64_t> StopReportEntry(const std::string &Debugcon);

// The "load" records complete so far, for the rig to hold each image as it loads.
std::vector<HarnessLoad> LoadsAnnounced(const std::string &Debugcon, size_t From, size_t *Next);

}  // namespace ovmf
