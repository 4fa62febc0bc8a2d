// The firmware volume, FFS file and section layouts of the PI
// specification's Volume 3, and the DXE dependency expression opcodes:
// offsets, sizes, bits and GUIDs, defined once for every reader and writer.
#pragma once

#include <cstdint>
#include <string>

#include "Guid.h"

namespace fw::pi {

// EFI_FIRMWARE_VOLUME_HEADER
inline constexpr size_t kFvFileSystemGuid = 16;
inline constexpr size_t kFvLength = 32;
inline constexpr size_t kFvSignature = 40;
inline constexpr size_t kFvAttributes = 44;
inline constexpr size_t kFvHeaderLength = 48;
inline constexpr size_t kFvChecksum = 50;
inline constexpr size_t kFvExtHeaderOffset = 52;
inline constexpr size_t kFvRevision = 55;
inline constexpr size_t kFvBlockMap = 56;
inline constexpr size_t kFvBlockMapEntry = 8;             // NumBlocks, Length
inline constexpr uint32_t kFvSignatureValue = 0x4856465F;  // "_FVH"
inline constexpr uint8_t kFvRevisionValue = 2;
// EFI_FIRMWARE_VOLUME_EXT_HEADER: FvName, ExtHeaderSize
inline constexpr size_t kFvExtName = 0;
inline constexpr size_t kFvExtSize = 16;
inline constexpr size_t kFvExtHeaderSize = 20;
// EFI_FVB_ATTRIBUTES_2
inline constexpr uint32_t kFvbErasePolarity = 0x00000800;
inline constexpr uint32_t kFvbAlignmentMask = 0x001F0000;
inline constexpr unsigned kFvbAlignmentShift = 16;

// EFI_FFS_FILE_HEADER and EFI_FFS_FILE_HEADER2
inline constexpr size_t kFileName = 0;
inline constexpr size_t kFileHeaderChecksum = 16;
inline constexpr size_t kFileDataChecksum = 17;
inline constexpr size_t kFileType = 18;
inline constexpr size_t kFileAttributes = 19;
inline constexpr size_t kFileSize = 20;
inline constexpr size_t kFileState = 23;
inline constexpr size_t kFileExtendedSize = 24;
inline constexpr size_t kFileHeaderSize = 24;
inline constexpr size_t kFileHeader2Size = 32;
inline constexpr size_t kFileAlignment = 8;  // every file starts 8-byte aligned in its volume
inline constexpr uint32_t kFileMaxSize = 0xFFFFFF;
// EFI_FFS_FILE_ATTRIBUTES
inline constexpr uint8_t kFileAttribLargeFile = 0x01;
inline constexpr uint8_t kFileAttribDataAlignment2 = 0x02;
inline constexpr uint8_t kFileAttribFixed = 0x04;
inline constexpr uint8_t kFileAttribDataAlignment = 0x38;
inline constexpr uint8_t kFileAttribChecksum = 0x40;
inline constexpr uint8_t kFileFixedChecksum = 0xAA;
// EFI_FFS_FILE_STATE, as set bits (a volume with erase polarity 1 stores them inverted)
inline constexpr uint8_t kFileHeaderConstruction = 0x01;
inline constexpr uint8_t kFileHeaderValid = 0x02;
inline constexpr uint8_t kFileDataValid = 0x04;
inline constexpr uint8_t kFileMarkedForUpdate = 0x08;
inline constexpr uint8_t kFileDeleted = 0x10;
inline constexpr uint8_t kFileHeaderInvalid = 0x20;
inline constexpr uint8_t kFileStateValid = kFileHeaderConstruction | kFileHeaderValid | kFileDataValid;
// EFI_FV_FILETYPE
inline constexpr uint8_t kFileTypeRaw = 0x01;
inline constexpr uint8_t kFileTypeFreeform = 0x02;
inline constexpr uint8_t kFileTypeDxeCore = 0x05;
inline constexpr uint8_t kFileTypeDriver = 0x07;
inline constexpr uint8_t kFileTypeApplication = 0x09;
inline constexpr uint8_t kFileTypeFirmwareVolumeImage = 0x0B;
inline constexpr uint8_t kFileTypePad = 0xF0;

// EFI_COMMON_SECTION_HEADER and EFI_COMMON_SECTION_HEADER2
inline constexpr size_t kSectionSize = 0;
inline constexpr size_t kSectionType = 3;
inline constexpr size_t kSectionExtendedSize = 4;
inline constexpr size_t kSectionHeaderSize = 4;
inline constexpr size_t kSectionHeader2Size = 8;
inline constexpr size_t kSectionAlignment = 4;
inline constexpr uint32_t kSectionSizeExtended = 0xFFFFFF;  // the size is in ExtendedSize
// EFI_SECTION_TYPE
inline constexpr uint8_t kSectionCompression = 0x01;
inline constexpr uint8_t kSectionGuidDefined = 0x02;
inline constexpr uint8_t kSectionDisposable = 0x03;
inline constexpr uint8_t kSectionPe32 = 0x10;
inline constexpr uint8_t kSectionPic = 0x11;
inline constexpr uint8_t kSectionTe = 0x12;
inline constexpr uint8_t kSectionDxeDepex = 0x13;
inline constexpr uint8_t kSectionVersion = 0x14;
inline constexpr uint8_t kSectionUserInterface = 0x15;
inline constexpr uint8_t kSectionCompatibility16 = 0x16;
inline constexpr uint8_t kSectionFirmwareVolumeImage = 0x17;
inline constexpr uint8_t kSectionFreeformSubtypeGuid = 0x18;
inline constexpr uint8_t kSectionRaw = 0x19;
inline constexpr uint8_t kSectionPeiDepex = 0x1B;
inline constexpr uint8_t kSectionMmDepex = 0x1C;
// EFI_GUID_DEFINED_SECTION (after the common header)
inline constexpr size_t kGuidedDefinition = 0;
inline constexpr size_t kGuidedDataOffset = 16;
inline constexpr size_t kGuidedAttributes = 18;
inline constexpr size_t kGuidedHeaderSize = 20;
inline constexpr uint16_t kGuidedProcessingRequired = 0x01;
inline constexpr uint16_t kGuidedAuthStatusValid = 0x02;
inline constexpr size_t kGuidedCrc32Size = 4;  // the CRC32 section's value after its GUIDed header
// EFI_COMPRESSION_SECTION (after the common header)
inline constexpr size_t kCompressionUncompressedLength = 0;
inline constexpr size_t kCompressionType = 4;
inline constexpr size_t kCompressionHeaderSize = 5;
inline constexpr uint8_t kCompressionNone = 0x00;
inline constexpr uint8_t kCompressionStandard = 0x01;
// EFI_VERSION_SECTION: BuildNumber, then the string
inline constexpr size_t kVersionBuildNumber = 0;
inline constexpr size_t kVersionString = 2;

// Dependency expression opcodes
inline constexpr uint8_t kDepexBefore = 0x00;
inline constexpr uint8_t kDepexAfter = 0x01;
inline constexpr uint8_t kDepexPush = 0x02;
inline constexpr uint8_t kDepexAnd = 0x03;
inline constexpr uint8_t kDepexOr = 0x04;
inline constexpr uint8_t kDepexNot = 0x05;
inline constexpr uint8_t kDepexTrue = 0x06;
inline constexpr uint8_t kDepexFalse = 0x07;
inline constexpr uint8_t kDepexEnd = 0x08;
inline constexpr uint8_t kDepexSor = 0x09;

// File systems and GUIDed section definitions
extern const Guid kFfs2FileSystem;   // 8C8CE578-8A3D-4F1C-9935-896185C32DD3
extern const Guid kFfs3FileSystem;   // 5473C07A-3DCB-4DCA-BD6F-1E9689E7349A
extern const Guid kLzmaSection;      // EE4E5898-3914-4259-9D6E-DC7BD79403CF
extern const Guid kLzmaF86Section;   // D42AE6BD-1352-4BFB-909A-CA72A6EAE889
extern const Guid kCrc32Section;     // FC1BCDB0-7D31-49AA-936A-A4600D9DD083
// Files of these names hold no UI section: the dispatchers' apriori lists and
// the file at the top of the reset volume.
extern const Guid kDxeAprioriFile;   // FC510EE7-FFDC-11D4-BD41-0080C73C8881
extern const Guid kPeiAprioriFile;   // 1B45CC0A-156A-428A-AF62-49864DA0E6E6
extern const Guid kVolumeTopFile;    // 1BA0062E-C779-4582-8566-336AE8F78F09

// The PI names of file and section types ("DRIVER", "PE32"), or the number in hex.
std::string FileTypeName(uint8_t Type);
std::string SectionTypeName(uint8_t Type);
// Whether files of this type hold sections.
bool FileTypeHoldsSections(uint8_t Type);

}  // namespace fw::pi
