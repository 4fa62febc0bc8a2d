// The names every form of the report gives the record's values: step
// actions, GUIDs, memory and GCD types, memory attributes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "BootRecord.h"

namespace report {

// "load driver", "load s3_library_only", "install ready_to_lock", "signal ready_to_boot".
const char *StepActionText(StepAction Action);
// Our names for the GUIDs the driver uses, else the GUID's text.
std::string GuidName(const EFI_GUID &Guid);
// EfiRuntimeServicesData and EfiBootServicesData by name; "" for the others.
std::string MemoryTypeName(uint32_t Type);
const char *GcdTypeName(uint32_t Type);
// "UC|RUNTIME"-style text of EFI memory attributes.
std::string AttributeText(uint64_t Attributes);
// The memory type a heap buffer's pool or pages have, named where we name it.
std::string PoolTypeText(uint32_t Type);
// "the driver (load 1)", "the DXE core", "image handle 0x...".
std::string OwnerText(const Owner &O);
// What the memory behind an S3 buffer is: "live EfiRuntimeServicesData buffer of 0x4004 bytes".
std::string MemoryText(const MemoryState &M);
// An entry's status by name, or "did not return".
std::string EntryText(const std::optional<Status> &S);
// How the machine started: "resumed from the state saved at the harness's
// start (made ..., by this boot)" or "booted from reset", with the note.
std::string MachineStartText(const MachineStartFacts &M);
// A traced call's result: a status by name, a value, or why there is none.
std::string TraceResultText(const TraceResult &R);

}  // namespace report
