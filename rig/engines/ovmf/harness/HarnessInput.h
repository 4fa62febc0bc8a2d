// What the rig hands the harness, in one file of QEMU's fw_cfg (kFwCfgInputName):
// a header, then records of a tag, a length and a payload, little-endian, each
// payload padded to 8 bytes. The rig writes it (rig/dxesim) and the harness
// reads it; both take the layout from here.
#pragma once

#include "uefi/UefiBaseType.h"

namespace harness {

inline constexpr UINT32 kInputMagic = 0x49485844u;  // "DXHI"
inline constexpr UINT32 kInputVersion = 1;
inline constexpr UINT32 kMaxInputSize = 16u << 20;
// Records of each kind the harness holds.
inline constexpr UINT32 kMaxPcdRecords = 64;
inline constexpr UINT32 kMaxHobRecords = 256;
inline constexpr UINT32 kMaxStepRecords = 64;
// Images the harness's timeline loads (a step's count included).
inline constexpr UINT32 kMaxLoads = 64;
inline constexpr UINT32 kMaxWindowNames = 8;
inline constexpr UINT32 kMaxProtocolRecords = 32;
inline constexpr UINT32 kMaxFailureRecords = 64;
inline constexpr UINT32 kWindowNameSize = 4;

struct InputHeader {
  UINT32 Magic;
  UINT32 Version;
  UINT32 Size;  // the whole file, header included
  UINT32 Records;
};
static_assert(sizeof(InputHeader) == 16, "InputHeader");

enum class InputTag : UINT16 {
  Pcd = 1,            // PcdRecord: a token the harness answers
  Hob = 2,            // one HOB, its bytes as they go into the list
  Dsdt = 3,           // the DSDT installed in place of the firmware's
  Step = 4,           // StepRecord, in timeline order
  Services = 5,       // ServicesRecord
  ModuleSymbols = 6,  // SymbolsRecord: module data of the driver image
  WindowNames = 7,    // four-byte names: the firmware's own DSDT, with those it lacks appended, replaces it
  DispatchFiles = 8,  // DispatchRecord: the files OVMF's dispatcher runs (--dispatch dxe; the platform driver)
  Protocol = 9,       // an EFI_GUID a depex of those files names, looked for when the boot option hands over
  Failure = 10,       // FailureRecord: a planned failure of a call the images make
};

struct RecordHeader {
  UINT16 Tag;
  UINT16 Reserved;
  UINT32 Length;  // payload bytes, without the padding
};
static_assert(sizeof(RecordHeader) == 8, "RecordHeader");

struct PcdRecord {
  UINT32 Token;
  UINT32 Reserved;
  UINT64 Value;
};
static_assert(sizeof(PcdRecord) == 16, "PcdRecord");

enum class StepKind : UINT32 { LoadDriver = 1, LoadS3LibraryOnly = 2, InstallReadyToLock = 3, SignalReadyToBoot = 4 };

struct StepRecord {
  UINT32 Kind;
  UINT32 Count;
};
static_assert(sizeof(StepRecord) == 8, "StepRecord");

struct ServicesRecord {
  UINT8 DebugPrint;
  UINT8 SmmCommunication;
  UINT8 SmmCommBuffer;    // the harness provides the 40-byte buffer behind token 715
  UINT8 WaitForDebugger;  // each load waits until the rig's debugger releases it
  UINT8 StartOs;          // after the timeline, the operating system starts (rig/os)
  UINT8 Reserved[3];
};
static_assert(sizeof(ServicesRecord) == 8, "ServicesRecord");

// The nth call the images make of a slot (efi/ServiceSlots.h) answers Answer
// without reaching the firmware (Nth 0: every call); with a pool type, the
// nth AllocatePool of that type answers EFI_OUT_OF_RESOURCES.
inline constexpr UINT32 kAnyPoolType = 0xFFFFFFFFu;
struct FailureRecord {
  UINT16 Slot;
  UINT16 Reserved;
  UINT32 Nth;
  UINT64 Answer;
  UINT32 PoolType;  // kAnyPoolType: a failure of the slot
  UINT32 Reserved2;
};
static_assert(sizeof(FailureRecord) == 24, "FailureRecord");

struct SymbolsRecord {
  UINT32 WindowTableRva;  // mMmioWindowTable
  UINT32 WindowCountRva;  // mMmioWindowCount
};
static_assert(sizeof(SymbolsRecord) == 8, "SymbolsRecord");

// --dispatch dxe: the FFS files of the images in the firmware's DXE volume,
// by name (all zero: not put in). The platform driver knows the images
// OVMF's dispatcher loads by their FvFile(<name>) file path.
struct DispatchRecord {
  EFI_GUID DriverFile;
  EFI_GUID S3LibraryFile;
};
static_assert(sizeof(DispatchRecord) == 32, "DispatchRecord");

// The files the rig hands the harness through QEMU's fw_cfg: the input (also
// the platform driver's, --dispatch dxe) and the images the timeline loads.
inline constexpr const char *kFwCfgInputName = "opt/dxesim/input";
inline constexpr const char *kFwCfgDriverName = "opt/dxesim/driver.efi";
inline constexpr const char *kFwCfgS3LibName = "opt/dxesim/s3lib.efi";

// A machine booted to be saved at the harness's start has this header, and
// nothing after it, in place of each of those files: the harness, finding it
// in place of its input, writes kWaitingLine on the debug console (no record
// of its own: a machine resumed from there writes its records as a boot from
// reset does) and reads the input again until a real one is there.
inline constexpr UINT32 kPlaceholderMagic = 0x57485844u;  // "DXHW"
inline constexpr InputHeader kPlaceholder = {kPlaceholderMagic, kInputVersion, sizeof(InputHeader), 0};
inline constexpr char kWaitingLine[] = "dxesim harness: waiting for its input in fw_cfg\n";

inline constexpr UINT32 kCommBufferSize = 40;
// The value the harness writes to QEMU's debug-exit port when it is done.
inline constexpr UINT32 kHarnessDoneExit = 0x21;

}  // namespace harness
