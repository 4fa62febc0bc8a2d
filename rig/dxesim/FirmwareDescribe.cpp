// The descriptions of firmware nodes that the text and the JSON forms share.
#include "FirmwareReport.h"
#include "firmware/KnownGuids.h"
#include "Numbers.h"
#include "firmware/Pi.h"

namespace dxesim {

namespace {

// Gives "GUID (name)" for a known GUID and the bare GUID otherwise.
std::string GuidWithName(const fw::Guid &G) {
  const std::optional<std::string> Name = fw::NameOfGuid(G);
  return G.Text() + (Name ? " (" + *Name + ")" : "");
}

}  // namespace

std::string InputKindText(fw::InputKind Kind) {
  switch (Kind) {
    case fw::InputKind::Volume: return "firmware volume";
    case fw::InputKind::FfsFile: return "FFS file";
    // Leaving the switch here instead of using a default label lets the compiler warn when a new
    // kind is not handled.
    case fw::InputKind::FlashImage: break;
  }
  return "flash image";
}

std::string FileSystemText(const fw::VolumeInfo &Volume) {
  if (Volume.FileSystem == fw::pi::kFfs2FileSystem) return "FFS2";
  if (Volume.FileSystem == fw::pi::kFfs3FileSystem) return "FFS3";
  return "file system " + Volume.FileSystem.Text();
}

std::string VolumeAttributesText(uint32_t Attributes) {
  // The field holds the exponent of a power of two: 4 gives 1 << 4, an alignment of 16. The shift
  // below is done in 64 bits so that large exponents do not overflow an int.
  const unsigned Alignment = (Attributes & fw::pi::kFvbAlignmentMask) >> fw::pi::kFvbAlignmentShift;
  return std::string("erase polarity ") + ((Attributes & fw::pi::kFvbErasePolarity) ? "1" : "0") + ", alignment " +
         std::to_string(uint64_t{1} << Alignment);
}

std::string FileStateText(uint8_t State) {
  static const char *const kStates[] = {"header under construction", "header valid, data not", "valid",
                                        "marked for update", "deleted", "header invalid"};
  // State bits add up over a file's life, so the highest one set decides: 0x07 has bits 0 to 2 and
  // reads "valid", 0x0F reads "marked for update". Bits 6 and 7 are ignored, and with none of the
  // six set the file is "erased".
  for (int Bit = 5; Bit >= 0; Bit--) {
    if (State & (1u << Bit)) return kStates[Bit];
  }
  return "erased";
}

std::string SectionDetailText(const fw::Node &N) {
  const fw::SectionInfo &S = N.Section;
  switch (S.Type) {
    case fw::pi::kSectionUserInterface: return "\"" + S.Text + "\"";
    case fw::pi::kSectionVersion: return "\"" + S.Text + "\" build " + std::to_string(S.BuildNumber);
    case fw::pi::kSectionDxeDepex:
    case fw::pi::kSectionPeiDepex:
    case fw::pi::kSectionMmDepex: return fw::DepexText(S.Depex, fw::NameOfGuid);
    case fw::pi::kSectionFreeformSubtypeGuid: return S.Definition ? "subtype " + S.Definition->Text() : "";
  }
  // Section types without a case above arrive here, and the text is built from whatever the
  // section has: the definition GUID, the encoding, then the decoded size. A section with none of
  // them gives an empty string, which NodeLine leaves out.
  std::string Text = S.Definition ? GuidWithName(*S.Definition) : "";
  if (!S.Encoding.empty()) Text += (Text.empty() ? "" : ", ") + S.Encoding;
  if (N.Decoded) Text += ", " + Hex(S.DecodedSize) + " bytes decoded";
  return Text;
}

}  // namespace dxesim
