/*
 * Gives the GUID constants their values and turns the type bytes of files and sections into text.
 * Both name functions look for a fixed name first and fall back on the number in hex, so an
 * unknown type still yields a label instead of an error. FileTypeHoldsSections decides whether
 * ReadFile walks a file's content as sections.
 */
#include "Pi.h"

#include <cstdio>

namespace fw::pi {

namespace {

// Text must be a GUID that Parse accepts, because the result is dereferenced without a test.
Guid Known(const char *Text) { return *Guid::Parse(Text); }

std::string HexName(const char *Prefix, uint8_t Type) {
  // The longest prefix used here, "DEBUG ", takes 6 + 4 characters and the NUL, 11 of the 16
  // bytes.
  char Text[16];
  std::snprintf(Text, sizeof Text, "%s0x%02X", Prefix, Type);
  return Text;
}

}  // namespace

const Guid kFfs2FileSystem = Known("8C8CE578-8A3D-4F1C-9935-896185C32DD3");
const Guid kFfs3FileSystem = Known("5473C07A-3DCB-4DCA-BD6F-1E9689E7349A");
const Guid kLzmaSection = Known("EE4E5898-3914-4259-9D6E-DC7BD79403CF");
const Guid kLzmaF86Section = Known("D42AE6BD-1352-4BFB-909A-CA72A6EAE889");
const Guid kCrc32Section = Known("FC1BCDB0-7D31-49AA-936A-A4600D9DD083");
const Guid kDxeAprioriFile = Known("FC510EE7-FFDC-11D4-BD41-0080C73C8881");
const Guid kPeiAprioriFile = Known("1B45CC0A-156A-428A-AF62-49864DA0E6E6");
const Guid kVolumeTopFile = Known("1BA0062E-C779-4582-8566-336AE8F78F09");

std::string FileTypeName(uint8_t Type) {
  static const char *const kNames[] = {nullptr,    "RAW",          "FREEFORM",    "SECURITY_CORE", "PEI_CORE",
                                       "DXE_CORE", "PEIM",         "DRIVER",      "COMBINED_PEIM_DRIVER",
                                       "APPLICATION", "MM",        "FIRMWARE_VOLUME_IMAGE", "COMBINED_MM_DXE",
                                       "MM_CORE",  "MM_STANDALONE", "MM_CORE_STANDALONE"};
  // The type itself is the index, so the order of the table matters. Type 0 has a null entry and
  // comes out as "0x00".
  if (Type < sizeof kNames / sizeof kNames[0] && kNames[Type] != nullptr) return kNames[Type];
  if (Type == kFileTypePad) return "PAD";
  if (Type >= 0xC0 && Type <= 0xDF) return HexName("OEM ", Type);
  if (Type >= 0xE0 && Type <= 0xEF) return HexName("DEBUG ", Type);
  return HexName("", Type);
}

std::string SectionTypeName(uint8_t Type) {
  switch (Type) {
    case kSectionCompression: return "COMPRESSION";
    case kSectionGuidDefined: return "GUID_DEFINED";
    case kSectionDisposable: return "DISPOSABLE";
    case kSectionPe32: return "PE32";
    case kSectionPic: return "PIC";
    case kSectionTe: return "TE";
    case kSectionDxeDepex: return "DXE_DEPEX";
    case kSectionVersion: return "VERSION";
    case kSectionUserInterface: return "USER_INTERFACE";
    case kSectionCompatibility16: return "COMPATIBILITY16";
    case kSectionFirmwareVolumeImage: return "FIRMWARE_VOLUME_IMAGE";
    case kSectionFreeformSubtypeGuid: return "FREEFORM_SUBTYPE_GUID";
    case kSectionRaw: return "RAW";
    case kSectionPeiDepex: return "PEI_DEPEX";
    case kSectionMmDepex: return "MM_DEPEX";
  }
  return HexName("", Type);
}

bool FileTypeHoldsSections(uint8_t Type) {
  // True from 0x02 to 0x0F, so type 0, OEM types and pad files get no section children.
  return Type != kFileTypeRaw && Type != kFileTypePad && Type >= kFileTypeFreeform && Type <= 0x0F;
}

}  // namespace fw::pi
