// The values the platform, the driver's peers and the tests bind to beyond
// statuses and GUIDs: the driver's contract (docs/integration.md) and the
// ACPI fields the platform lays down for it, written here as numbers apart
// from the driver's own headers. The platform model serves, lays down and
// reads these, so a wrong value in the driver shows in every boot instead of
// changing the platform with it.
#pragma once

#include "uefi/UefiBaseType.h"

namespace binding {

// The S3 save library's dynamic PCDs, by token number.
inline constexpr UINTN kPcdKelS3LibPrivateDataPtr = 762;
inline constexpr UINTN kPcdKelS3LibTablePtr = 648;
inline constexpr UINTN kPcdKelS3LibTableSize = 702;
inline constexpr UINTN kPcdKelS3SaveSmmCommBufferPtr = 715;
inline constexpr UINTN kS3Pcds[] = {kPcdKelS3LibPrivateDataPtr, kPcdKelS3LibTablePtr, kPcdKelS3LibTableSize,
                                    kPcdKelS3SaveSmmCommBufferPtr};

// The FADT fields the driver's DSDT locator reads.
inline constexpr UINTN kFadtDsdtOffset = 40;    // UINT32
inline constexpr UINTN kFadtXDsdtOffset = 140;  // UINT64
inline constexpr UINTN kAcpiHeaderSize = 36;

// A heap buffer in its GUIDed HOB, and the heap buffer list it is copied to.
inline constexpr UINT32 kHeapBufferSignature = 0x50414548;  // "HEAP"
inline constexpr UINTN kHeapBufferHobHeaderOffset = 0x18;   // the 16-byte HeapBufferHeader
inline constexpr UINTN kHeapBufferHobPayloadOffset = 0x28;
inline constexpr UINT8 kHeapBufferLifetimeRuntime = 8;  // copied to EfiRuntimeServicesData pool
inline constexpr UINT8 kHeapBufferActive = 1;
inline constexpr UINTN kHeapBufferNodeDataOffset = 32;  // a node's payload copy
inline UINT8 *HeapBufferNodeData(const void *Node) {
  return static_cast<UINT8 *>(const_cast<void *>(Node)) + kHeapBufferNodeDataOffset;
}
inline constexpr UINTN kHeapBufferListOffset = 8;  // the protocol instance's BufferList
inline constexpr UINTN kHeapBufferFound = 0;       // FindHeapBuffer's answers
inline constexpr UINTN kHeapBufferNotFound = 2;

// The window source buffer: the payload of heap buffer 0xA029.
inline constexpr UINT32 kWindowSourceHandle = 0xA029;
inline constexpr UINTN kWindowSourceRecordsOffset = 0x2C0;  // eight records of Base, Length, ...
inline constexpr UINTN kWindowSourceRecordSize = 0x58;
inline constexpr UINTN kWindowSourceRecordCount = 8;
inline constexpr UINTN kWindowSourceSecondWindowEnableOffset = 0x590;
inline constexpr UINTN kWindowSourceSecondWindowSelectOffset = 0x592;
inline constexpr UINTN kWindowSourceMinimumSize = 0x593;

// The register path's processors: CPUID 0x80000001 EAX under the signature
// mask, and EBX bits 31:28.
inline constexpr UINT32 kProcessorSignatureMask = 0x0FFF0F00;
inline constexpr UINT32 kRegisterPathEax = 0x00660F00;
inline constexpr UINT32 kRegisterPathEbxMask = 0xF0000000;
inline constexpr UINT32 kRegisterPathEbx = 0x20000000;

// The S3 save table, the shared record and the SMM close message.
inline constexpr UINT32 kS3TableSignature = 0x54335341;  // "AS3T"
inline constexpr UINT32 kS3TableBoundaryMarker = 0x01558844;
inline constexpr UINT64 kS3TableDefaultSize = 0x4000;
inline constexpr UINT32 kS3SmmCommandClose = 1;
inline constexpr UINTN kS3CloseMessageLength = 40;

// Stop codes on the POST-code port.
inline constexpr UINT32 kStopHeapRuntimePool = 0x00080211;
inline constexpr UINT32 kStopHeapBootPool = 0x00080214;
inline constexpr UINT32 kStopHeapProtocolInstall = 0x00080302;
inline constexpr UINT32 kStopS3TableSignature = 0x000A0706;
inline constexpr UINT32 kStopS3TableBoundary = 0x000A0711;
inline constexpr UINT32 kStopS3NoCommBuffer = 0x000A0826;
inline constexpr UINT32 kStopS3NoSmmCommunication = 0x000A0840;
inline constexpr UINT32 kStopS3MmcfgDisabled = 0x000A0876;
inline constexpr UINT32 kStopS3PrivateDataAlloc = 0x000A0882;
inline constexpr UINT32 kStopS3LockEvent = 0x000A0905;
inline constexpr UINT32 kStopS3CloseEvent = 0x000A0922;
inline constexpr UINT32 kStopS3LockEventClose = 0x000A0970;
inline constexpr UINT32 kStopS3CloseEventClose = 0x000A0975;

// The fatal stop's display: the ring on port 0x80 (32-bit writes) and the
// marker word on port 0xE0 (16-bit writes).
inline constexpr UINT16 kPostCodePort = 0x80;
inline constexpr UINT16 kHaltMarkerPort = 0xE0;
inline constexpr UINT16 kHaltMarker = 0xDEAD;

// The level mask of every message the driver prints.
inline constexpr UINT64 kDebugLevelDeviceWindow = 0x0004000000000000ull;

}  // namespace binding
