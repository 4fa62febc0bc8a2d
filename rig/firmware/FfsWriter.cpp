/*
 * Builds FFS files from the inside out: payloads are wrapped in sections, the sections are joined
 * behind a file header, and the header's size and checksums are filled in last, once the contents
 * are final. MakeDriverFile picks the sections for a driver and leaves the layout to MakeFile.
 * Each function returns a new buffer.
 */
#include "FfsWriter.h"

#include "FirmwareErrors.h"
#include "Pi.h"

namespace fw {

namespace {

using namespace pi;

// Each char becomes one code unit with a zero high byte: "A" gives 41 00 00 00, terminator
// included.
Bytes Ucs2(std::string_view Text) {
  Bytes Out;
  for (char C : Text) {
    Out.push_back(static_cast<uint8_t>(C));
    Out.push_back(0);
  }
  Out.insert(Out.end(), {0, 0});
  return Out;
}

}  // namespace

Bytes MakeSection(uint8_t Type, ByteView Payload) {
  // The comparison includes equality because a 24-bit size of kSectionSizeExtended is the marker
  // for the extended header, not a size.
  const bool Extended = Payload.size() + kSectionHeaderSize >= kSectionSizeExtended;
  const size_t HeaderSize = Extended ? kSectionHeader2Size : kSectionHeaderSize;
  const uint64_t Size = HeaderSize + Payload.size();
  if (Size > UINT32_MAX) throw InputError("a section of " + std::to_string(Size) + " bytes is larger than 4 GiB");
  Bytes Out(HeaderSize);
  PutLe(Out, kSectionSize, 3, Extended ? kSectionSizeExtended : Size);
  Out[kSectionType] = Type;
  if (Extended) PutLe(Out, kSectionExtendedSize, 4, Size);
  Out.insert(Out.end(), Payload.begin(), Payload.end());
  return Out;
}

Bytes MakeUserInterfaceSection(std::string_view Name) { return MakeSection(kSectionUserInterface, Ucs2(Name)); }

Bytes MakeVersionSection(std::string_view Version, uint16_t BuildNumber) {
  Bytes Payload(kVersionString);
  PutLe(Payload, kVersionBuildNumber, 2, BuildNumber);
  const Bytes Text = Ucs2(Version);
  Payload.insert(Payload.end(), Text.begin(), Text.end());
  return MakeSection(kSectionVersion, Payload);
}

// The three fields are subtracted, so their present contents do not matter. If the other bytes sum
// to 0x30, the result is 0xD0.
uint8_t FileHeaderChecksum(ByteView Header, size_t HeaderSize) {
  const uint8_t Sum = static_cast<uint8_t>(Sum8(Header.first(HeaderSize)) - Header[kFileHeaderChecksum] -
                                           Header[kFileDataChecksum] - Header[kFileState]);
  return static_cast<uint8_t>(-Sum);
}

Bytes MakeFile(const Guid &Name, uint8_t Type, std::span<const Bytes> Sections) {
  Bytes Out(kFileHeaderSize);
  for (const Bytes &Section : Sections) {
    // Alignment counts from the start of the file, header included; the gap is zero-filled and the
    // last section gets no padding.
    Out.resize(AlignUp(Out.size(), kSectionAlignment));
    Out.insert(Out.end(), Section.begin(), Section.end());
  }
  if (Out.size() > kFileMaxSize) {
    throw InputError("an FFS file of " + std::to_string(Out.size()) + " bytes does not fit the 24-bit size field");
  }
  std::copy(Name.Bytes.begin(), Name.Bytes.end(), Out.begin() + kFileName);
  Out[kFileType] = Type;
  Out[kFileAttributes] = kFileAttribChecksum;
  PutLe(Out, kFileSize, 3, Out.size());
  Out[kFileState] = kFileStateValid;
  // Covers everything after the header, alignment gaps included.
  Out[kFileDataChecksum] = static_cast<uint8_t>(-Sum8(ByteView(Out).subspan(kFileHeaderSize)));
  Out[kFileHeaderChecksum] = FileHeaderChecksum(Out, kFileHeaderSize);
  return Out;
}

Bytes MakeDriverFile(const DriverFile &File) {
  std::vector<Bytes> Sections;
  if (!File.Depex.empty()) Sections.push_back(MakeSection(kSectionDxeDepex, File.Depex));
  Sections.push_back(MakeSection(kSectionPe32, File.Pe32));
  if (!File.UiName.empty()) Sections.push_back(MakeUserInterfaceSection(File.UiName));
  // Without a version string the build number is not stored either.
  if (!File.Version.empty()) Sections.push_back(MakeVersionSection(File.Version, File.BuildNumber));
  return MakeFile(File.Name, File.Type, Sections);
}

}  // namespace fw
