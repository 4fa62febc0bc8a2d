#include "StopCodeNames.h"

#include "Numbers.h"
#include "StopCodes.h"

namespace dxesim {

namespace {

struct StopCodeEntry {
  uint32_t Code;
  const char *Name;
  const char *Meaning;
};

const StopCodeEntry kStopCodes[] = {
    {STOP_HEAP_RUNTIME_POOL, "STOP_HEAP_RUNTIME_POOL", "heap buffer list: no EfiRuntimeServicesData pool for a heap buffer copy"},
    {STOP_HEAP_BOOT_POOL, "STOP_HEAP_BOOT_POOL", "heap buffer list: no EfiBootServicesData pool for a heap buffer copy"},
    {STOP_HEAP_PROTOCOL_INSTALL, "STOP_HEAP_PROTOCOL_INSTALL", "heap buffer list: installing the heap buffer list protocol did not return EFI_SUCCESS"},
    {STOP_S3_TABLE_SIGNATURE, "STOP_S3_TABLE_SIGNATURE", "S3 save library: S3 save table signature mismatch"},
    {STOP_S3_TABLE_BOUNDARY, "STOP_S3_TABLE_BOUNDARY", "S3 save library: S3 save table boundary marker mismatch"},
    {STOP_S3_NO_COMM_BUFFER, "STOP_S3_NO_COMM_BUFFER", "S3 save library: no SMM communication buffer at close (PcdKelS3SaveSmmCommBufferPtr is 0)"},
    {STOP_S3_NO_SMM_COMMUNICATION, "STOP_S3_NO_SMM_COMMUNICATION", "S3 save library: locating the SMM communication protocol failed at close"},
    {STOP_S3_MMCFG_DISABLED, "STOP_S3_MMCFG_DISABLED", "S3 save library: bit 0 of MSR 0xC0010058 (configuration window enable) clear in the constructor"},
    {STOP_S3_PRIVATE_DATA_ALLOC, "STOP_S3_PRIVATE_DATA_ALLOC", "S3 save library: the private data record could not be allocated"},
    {STOP_S3_LOCK_EVENT, "STOP_S3_LOCK_EVENT", "S3 save library: the BootScriptLock event was not created"},
    {STOP_S3_CLOSE_EVENT, "STOP_S3_CLOSE_EVENT", "S3 save library: creating the CloseTable event did not return EFI_SUCCESS"},
    {STOP_S3_LOCK_EVENT_CLOSE, "STOP_S3_LOCK_EVENT_CLOSE", "S3 save library: closing the BootScriptLock event failed in the destructor"},
    {STOP_S3_CLOSE_EVENT_CLOSE, "STOP_S3_CLOSE_EVENT_CLOSE", "S3 save library: closing the CloseTable event failed in the destructor"},
};

const StopCodeEntry *Find(uint32_t Code) {
  for (const StopCodeEntry &Entry : kStopCodes) {
    if (Entry.Code == Code) return &Entry;
  }
  return nullptr;
}

uint64_t RotateLeft(uint64_t Value, unsigned Bits) { return (Value << Bits) | (Value >> (64 - Bits)); }

// The display step (1 to 6) at which the ring of a stop shows Value, if any.
std::optional<unsigned> DisplayStep(uint32_t StopCode, uint32_t Value) {
  uint64_t Ring = (0xDEADull << 48) | (uint64_t{StopCode} << 16);
  for (unsigned Step = 1; Step <= 6; Step++) {
    Ring = RotateLeft(Ring, 8);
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

std::vector<std::string> DescribePostCodes(const std::vector<std::pair<uint16_t, uint32_t>> &Writes) {
  std::vector<std::string> Out;
  std::optional<uint32_t> Stop;  // the stop whose display is running
  bool Armed = false;            // 0xDEAD was written to port 0xE0
  for (const auto &[Port, Value] : Writes) {
    if (Port == 0xE0) {
      Armed = Value == 0xDEAD;
      Out.push_back(Armed ? "fatal stop begins (0xDEAD on port 0xE0)" : "value on port 0xE0 (not the stop marker)");
      continue;
    }
    if (Armed) {
      Armed = false;
      Stop = Value;
      const std::optional<std::string> Meaning = StopCodeMeaning(Value);
      Out.push_back("stop code " + Hex(Value, 8) + ": " + (Meaning ? *Meaning : "not a stop code of this driver"));
      continue;
    }
    if (Stop) {
      if (std::optional<unsigned> Step = DisplayStep(*Stop, Value)) {
        Out.push_back("display step " + std::to_string(*Step) + " of stop " + Hex(*Stop, 8));
        continue;
      }
    }
    const std::optional<std::string> Meaning = StopCodeMeaning(Value);
    Out.push_back(Meaning ? "stop code " + Hex(Value, 8) + ": " + *Meaning : "POST code");
  }
  return Out;
}

}  // namespace dxesim
