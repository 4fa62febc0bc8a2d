/*
 * Explains writes to the POST-code ports in words. A table maps stop codes to names and
 * conditions, and DescribePostCodes walks the writes in order with a small state: the 0xDEAD
 * marker arms it, the next write to another port is the stop code, and later values are matched
 * against that stop's scrolling display. What fits none of these is looked up as a stop code and
 * otherwise called a POST code.
 */
#include "StopCodeNames.h"

#include "Numbers.h"
#include "binding/Contract.h"

namespace dxesim {

namespace {

struct StopCodeEntry {
  uint32_t Code;
  const char *Name;
  const char *Meaning;
};

const StopCodeEntry kStopCodes[] = {
    {binding::kStopHeapRuntimePool, "STOP_HEAP_RUNTIME_POOL",
     "heap buffer list: no EfiRuntimeServicesData pool for a heap buffer copy"},
    {binding::kStopHeapBootPool, "STOP_HEAP_BOOT_POOL",
     "heap buffer list: no EfiBootServicesData pool for a heap buffer copy"},
    {binding::kStopHeapProtocolInstall, "STOP_HEAP_PROTOCOL_INSTALL",
     "heap buffer list: installing the heap buffer list protocol did not return EFI_SUCCESS"},
    {binding::kStopS3TableSignature, "STOP_S3_TABLE_SIGNATURE", "S3 save library: S3 save table signature mismatch"},
    {binding::kStopS3TableBoundary, "STOP_S3_TABLE_BOUNDARY",
     "S3 save library: S3 save table boundary marker mismatch"},
    {binding::kStopS3NoCommBuffer, "STOP_S3_NO_COMM_BUFFER",
     "S3 save library: no SMM communication buffer at close (PcdKelS3SaveSmmCommBufferPtr is 0)"},
    {binding::kStopS3NoSmmCommunication, "STOP_S3_NO_SMM_COMMUNICATION",
     "S3 save library: locating the SMM communication protocol failed at close"},
    {binding::kStopS3MmcfgDisabled, "STOP_S3_MMCFG_DISABLED",
     "S3 save library: bit 0 of MSR 0xC0010058 (configuration window enable) clear in the constructor"},
    {binding::kStopS3PrivateDataAlloc, "STOP_S3_PRIVATE_DATA_ALLOC",
     "S3 save library: the private data record could not be allocated"},
    {binding::kStopS3LockEvent, "STOP_S3_LOCK_EVENT", "S3 save library: the BootScriptLock event was not created"},
    {binding::kStopS3CloseEvent, "STOP_S3_CLOSE_EVENT",
     "S3 save library: creating the CloseTable event did not return EFI_SUCCESS"},
    {binding::kStopS3LockEventClose, "STOP_S3_LOCK_EVENT_CLOSE",
     "S3 save library: closing the BootScriptLock event failed in the destructor"},
    {binding::kStopS3CloseEventClose, "STOP_S3_CLOSE_EVENT_CLOSE",
     "S3 save library: closing the CloseTable event failed in the destructor"},
};

// The pointer refers to the static table, so it stays valid; an unknown code gives nullptr, which
// both public lookups turn into nullopt.
const StopCodeEntry *Find(uint32_t Code) {
  for (const StopCodeEntry &Entry : kStopCodes) {
    if (Entry.Code == Code) return &Entry;
  }
  return nullptr;
}

// Bits must lie between 1 and 63, since a shift by 64 is undefined.
uint64_t RotateLeft(uint64_t Value, unsigned Bits) { return (Value << Bits) | (Value >> (64 - Bits)); }

// The display step (1 to 6) at which the ring of a stop shows Value, if any.
std::optional<unsigned> DisplayStep(uint32_t StopCode, uint32_t Value) {
  // The ring is 64 bits: 0xDEAD, the stop code, then 16 zero bits. Each step turns it left by one
  // byte and shows the low 32 bits. For a stop code of 0x12345678 the steps show 0x780000DE,
  // 0x0000DEAD, 0x00DEAD12, 0xDEAD1234, 0xAD123456 and 0x12345678.
  uint64_t Ring = (0xDEADull << 48) | (uint64_t{StopCode} << 16);
  for (unsigned Step = 1; Step <= 6; Step++) {
    Ring = RotateLeft(Ring, 8);
    // The earliest matching step wins if a code makes two steps show the same value.
    if (static_cast<uint32_t>(Ring) == Value) return Step;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> StopCodeMeaning(uint32_t StopCode) {
  const StopCodeEntry *Entry = Find(StopCode);
  if (Entry == nullptr) return std::nullopt;
  return std::string(Entry->Meaning);
}

std::optional<std::string> StopCodeName(uint32_t StopCode) {
  const StopCodeEntry *Entry = Find(StopCode);
  if (Entry == nullptr) return std::nullopt;
  return std::string(Entry->Name);
}

// Adds exactly one string per write, so the result has the same indexes as Writes.
std::vector<std::string> DescribePostCodes(const std::vector<std::pair<uint16_t, uint32_t>> &Writes) {
  std::vector<std::string> Out;
  std::optional<uint32_t> Stop;  // the stop whose display is running
  bool Armed = false;            // 0xDEAD was written to port 0xE0
  for (const auto &[Port, Value] : Writes) {
    if (Port == 0xE0) {
      // Another value on this port disarms a marker that is still waiting for its code. Stop is
      // left alone, so an earlier display can still be recognised.
      Armed = Value == 0xDEAD;
      Out.push_back(Armed ? "fatal stop begins (0xDEAD on port 0xE0)" : "value on port 0xE0 (not the stop marker)");
      continue;
    }
    if (Armed) {
      Armed = false;
      // The value is kept even when the table does not know it, so the display steps of an unknown
      // stop are recognised too.
      Stop = Value;
      const std::optional<std::string> Meaning = StopCodeMeaning(Value);
      Out.push_back("stop code " + Hex(Value, 8) + ": " + (Meaning ? *Meaning : "not a stop code of this driver"));
      continue;
    }
    // This must come before the table lookup: step 6 shows the stop code itself and would
    // otherwise be reported as a new stop.
    if (Stop) {
      if (std::optional<unsigned> Step = DisplayStep(*Stop, Value)) {
        Out.push_back("display step " + std::to_string(*Step) + " of stop " + Hex(*Stop, 8));
        continue;
      }
    }
    // A known stop code is named even when no marker came before it.
    const std::optional<std::string> Meaning = StopCodeMeaning(Value);
    Out.push_back(Meaning ? "stop code " + Hex(Value, 8) + ": " + *Meaning : "POST code");
  }
  return Out;
}

}  // namespace dxesim
