// The harness's record on the debug console (harness/Console.h), parsed:
// only lines that begin "DXH " count, the firmware's own messages around them
// are passed over. A line that does not parse is kept as a problem, never
// guessed at.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ovmf {

struct GcdDescriptor {
  uint64_t Base = 0, Length = 0, Capabilities = 0, Attributes = 0;
  uint32_t Type = 0;
  uint64_t Owner = 0;
};

struct HarnessLoad {
  unsigned Number = 0;
  bool Driver = false;
  uint64_t Base = 0, Size = 0, Handle = 0, ReleaseFlag = 0;
  std::optional<uint64_t> EntryStatus;  // none: StartImage never returned
  uint64_t HobPublished = 0, HobRestored = 0;
};

struct HarnessStep {
  uint32_t Kind = 0;  // harness::StepKind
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

struct HarnessSmmReceipt {
  uint32_t Command = 0;
  uint64_t PrivateData = 0;
  std::vector<uint64_t> Fields;  // Locked, Closed, Table, Signature, TableSize, NextOffset as far as read
  std::optional<uint16_t> EndMarker;
  std::optional<uint32_t> BoundaryMarker;
};

struct HarnessHeapBuffer {
  uint64_t Node = 0;
  std::vector<uint8_t> Header;  // HeapBufferHeader
  uint32_t MemoryType = 0;
};

struct HarnessTableRead {
  uint64_t Address = 0;
  std::vector<uint8_t> Bytes;
  uint32_t MemoryType = 0;
  std::optional<std::vector<uint8_t>> Boundary, End;  // s3-table markers
};

// A call our images made into the firmware, as the recording wrappers saw it.
struct HarnessCall {
  uint64_t Sequence = 0;
  std::string Service;  // "Table.Member" of rig/sim/ServiceList.def
  unsigned Depth = 0;   // calls running around it (a notify run inside a call)
  unsigned Load = 0;    // the load whose image called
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
  std::map<std::string, uint64_t> Services;  // "debug-print", "smm-communication" -> install status
  uint64_t CommBuffer = 0;
  std::optional<uint64_t> PcdWrapperStatus, PcdRestoredStatus;
  std::optional<uint64_t> HobOriginal, HobCopy;
  uint64_t HobBytesAdded = 0, HobsLeftToFirmware = 0;  // GUID HOBs of names the firmware's list carries
  std::optional<std::vector<uint64_t>> DsdtSwap;  // uninstall, install, old DSDT, FADT Dsdt, X_Dsdt
  std::vector<GcdDescriptor> GcdBefore, GcdAfter;
  std::optional<uint64_t> GcdBeforeStatus, GcdAfterStatus;
  std::optional<std::pair<uint64_t, std::vector<uint8_t>>> DsdtBefore, DsdtAfter;
  // The firmware's own DSDT, when the harness appended window names to it.
  std::optional<std::pair<uint64_t, std::vector<uint8_t>>> DsdtFirmware;
  std::vector<HarnessLoad> Loads;
  std::optional<uint64_t> RecordingStatus, RecordingRemoved;  // the wrappers put in place, and taken away
  std::vector<HarnessCall> Calls;                            // in the order they were made
  std::vector<HarnessStep> Steps;
  std::vector<HarnessMessage> Messages;
  std::vector<HarnessSmmCall> SmmCalls;
  std::vector<HarnessSmmReceipt> Receipts;
  std::optional<uint64_t> HeapStatus;
  uint64_t HeapInstances = 0, HeapProtocol = 0;
  std::optional<uint64_t> HeapVersion;
  std::vector<HarnessHeapBuffer> HeapBuffers;
  std::optional<uint64_t> HeapBroken;
  std::map<uint32_t, uint64_t> Pcds;
  std::optional<HarnessTableRead> S3Record, S3Table;
  std::map<unsigned, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> WindowTables;  // load -> entries, count
  std::vector<std::string> Problems;  // lines that did not parse
};

// Parses everything written so far; a line still being written (no newline
// yet) is left for a later call.
HarnessLog ParseHarnessLog(const std::string &Debugcon);

// Where the harness reports in place of a stop's display ("DXH begin <entry>").
std::optional<uint64_t> StopReportEntry(const std::string &Debugcon);

// The "DXH load" lines complete so far, for the rig to hold each image as it loads.
std::vector<HarnessLoad> LoadsAnnounced(const std::string &Debugcon, size_t From, size_t *Next);

}  // namespace ovmf
