/*
 * Turns the bytes of a PE32+ file into a checked PeImage and then lays that image out in memory at
 * a chosen address. ParsePeImage runs the header, kind, section, entry and relocation steps in
 * that order and stops at the first failure, since later steps rely on ranges proved by earlier
 * ones. PlacePeImage works from the resulting description, so it needs the same file bytes again.
 * It checks file ranges anew but takes the section addresses and fixups in the PeImage as already
 * checked.
 */
#include "PeImage.h"

#include "Hex.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <sstream>
#include <optional>

namespace support {
namespace {

// Offsets inside the headers of a PE32+ file.
constexpr size_t DosHeaderSize = 64;
// The field's four bytes are the last of the 64-byte DOS header, so the size check on that header
// covers reading it.
constexpr size_t DosLfanew = 0x3C;
constexpr size_t CoffHeaderSize = 20;
constexpr size_t OptionalFixedSize = 112;  // up to and including NumberOfRvaAndSizes
constexpr size_t SectionHeaderSize = 40;
// Sixteen entries of 8 bytes after the fixed 112 make 240 bytes, the usual size of a PE32+
// optional header.
constexpr uint32_t MaxDirectories = 16;

Error Fail(std::string Message) { return Error{"PE image: " + std::move(Message)}; }

// Numbers come out in decimal, so callers pass addresses through Hex first. A uint8_t would print
// as a character.
template <class... Parts>
std::string Cat(const Parts &...P) {
  std::ostringstream Out;
  (Out << ... << P);
  return Out.str();
}

// Little-endian reads that fail instead of reading past the file.
class Bytes {
 public:
  explicit Bytes(std::span<const uint8_t> Data) : Data(Data) {}
  bool Has(uint64_t Offset, uint64_t Length) const {
    // Comparing against the remaining length avoids a sum that could wrap. In a 100-byte file,
    // offset 96 with length 8 fails because only 4 bytes remain.
    return Offset <= Data.size() && Length <= Data.size() - Offset;
  }
  template <class T>
  T At(size_t Offset) const {  // callers check Has() first
    T Value;
    // Fields may lie at unaligned offsets, hence the copy. The bytes are taken in host order, so
    // the host must be little-endian.
    std::memcpy(&Value, Data.data() + Offset, sizeof(T));
    return Value;
  }
  size_t Size() const { return Data.size(); }

 private:
  std::span<const uint8_t> Data;
};

// File offsets of the header parts; Coff points just past the 4-byte PE signature.
struct Headers {
  size_t Coff = 0;
  size_t Optional = 0;
  size_t SectionTable = 0;
  uint16_t NumberOfSections = 0;
  uint16_t SizeOfOptionalHeader = 0;
};

// Proves that the COFF header, the optional header and the section table lie within the file, so
// the later readers can use At() on them without further checks.
Result<Headers> LocateHeaders(const Bytes &File) {
  if (!File.Has(0, DosHeaderSize))
    return Fail(Cat("file too small for a DOS header (", File.Size(), " bytes)"));
  if (File.At<uint16_t>(0) != 0x5A4D) return Fail("no MZ signature");
  uint32_t Lfanew = File.At<uint32_t>(DosLfanew);
  if (!File.Has(Lfanew, 4 + CoffHeaderSize))
    return Fail(Cat("PE header offset ", Hex(Lfanew), " lies beyond the file"));
  if (File.At<uint32_t>(Lfanew) != 0x00004550) return Fail("no PE signature");
  Headers H;
  H.Coff = Lfanew + 4;
  H.NumberOfSections = File.At<uint16_t>(H.Coff + 2);
  H.SizeOfOptionalHeader = File.At<uint16_t>(H.Coff + 16);
  H.Optional = H.Coff + CoffHeaderSize;
  // The table follows the declared optional header size, not the fixed part. With the PE signature
  // at 0x80, Coff is 0x84 and Optional 0x98; a size of 0xF0 then puts the table at 0x188.
  H.SectionTable = H.Optional + H.SizeOfOptionalHeader;
  if (H.SizeOfOptionalHeader < OptionalFixedSize || !File.Has(H.Optional, H.SizeOfOptionalHeader))
    return Fail("optional header truncated");
  if (!File.Has(H.SectionTable, uint64_t{H.NumberOfSections} * SectionHeaderSize))
    return Fail("section table lies beyond the file");
  return H;
}

std::optional<Error> ReadOptionalHeader(const Bytes &File, const Headers &H, PeImage &Image) {
  size_t O = H.Optional;
  // The magic comes first because the field offsets below hold for PE32+ only; PE32 has a 4-byte
  // image base and a different layout.
  uint16_t Magic = File.At<uint16_t>(O);
  if (Magic != pe::MagicPe32Plus)
    return Fail(Cat("not PE32+ (optional header magic ", Hex(Magic), ")"));
  Image.EntryRva = File.At<uint32_t>(O + 16);
  Image.ImageBase = File.At<uint64_t>(O + 24);
  Image.SectionAlignment = File.At<uint32_t>(O + 32);
  Image.FileAlignment = File.At<uint32_t>(O + 36);
  Image.SizeOfImage = File.At<uint32_t>(O + 56);
  Image.SizeOfHeaders = File.At<uint32_t>(O + 60);
  Image.Subsystem = File.At<uint16_t>(O + 68);
  Image.DllCharacteristics = File.At<uint16_t>(O + 70);
  uint32_t Count = File.At<uint32_t>(O + 108);
  // A count of 16 needs 112 + 128 = 240 bytes of optional header; a smaller header must declare
  // fewer directories.
  if (Count > MaxDirectories || OptionalFixedSize + uint64_t{Count} * 8 > H.SizeOfOptionalHeader)
    return Fail(Cat(Count, " data directories do not fit the optional header"));
  for (uint32_t I = 0; I < Count; ++I) {
    size_t D = O + OptionalFixedSize + I * 8;
    Image.Directories.push_back({File.At<uint32_t>(D), File.At<uint32_t>(D + 4)});
  }
  return std::nullopt;
}

std::optional<Error> CheckKind(const PeImage &Image, bool AcceptApplication) {
  if (Image.Machine != pe::MachineAmd64)
    return Fail(Cat("machine ", Hex(Image.Machine), " is not AMD64"));
  const bool Application = AcceptApplication && Image.Subsystem == pe::SubsystemEfiApplication;
  if (Image.Subsystem != pe::SubsystemEfiBootServiceDriver && !Application) {
    return Fail(Cat("subsystem ", Image.Subsystem, AcceptApplication ? " is neither EFI_APPLICATION (10) nor" : " is not",
                    " EFI_BOOT_SERVICE_DRIVER (11)"));
  }
  // Nothing here resolves imports, so an image that has them could not run after placement.
  if (Image.HasDirectory(pe::DirectoryImport)) return Fail("imports present (import directory)");
  if (Image.HasDirectory(pe::DirectoryDelayImport))
    return Fail("imports present (delay-load import directory)");
  if (Image.SectionAlignment == 0 || Image.SizeOfImage == 0)
    return Fail("section alignment or image size is zero");
  // PlacePeImage copies SizeOfHeaders bytes into a destination that may be only SizeOfImage long.
  if (Image.SizeOfHeaders > Image.SizeOfImage)
    return Fail("headers are larger than the image");
  return std::nullopt;
}

std::optional<Error> ReadSections(const Bytes &File, const Headers &H, PeImage &Image) {
  if (H.SectionTable + size_t{H.NumberOfSections} * SectionHeaderSize > Image.SizeOfHeaders)
    return Fail("section table lies outside the headers");
  for (uint16_t I = 0; I < H.NumberOfSections; ++I) {
    size_t S = H.SectionTable + I * SectionHeaderSize;
    PeSection Section;
    // An 8-character name has no terminator in the file; the ninth byte stays zero and supplies
    // it.
    char Name[9] = {};
    for (int C = 0; C < 8; ++C) Name[C] = static_cast<char>(File.At<uint8_t>(S + C));
    Section.Name = Name;
    Section.VirtualSize = File.At<uint32_t>(S + 8);
    Section.VirtualAddress = File.At<uint32_t>(S + 12);
    Section.RawSize = File.At<uint32_t>(S + 16);
    Section.RawOffset = File.At<uint32_t>(S + 20);
    Section.Characteristics = File.At<uint32_t>(S + 36);
    // A section without raw data, such as zero-initialized data, may carry any file offset, as no
    // bytes are read from it.
    if (Section.RawSize != 0 && !File.Has(Section.RawOffset, Section.RawSize))
      return Fail(Cat("section ", Section.Name, " lies beyond the file"));
    // The sum is 64-bit because 0xFFFFF000 + 0x2000 would wrap to 0x1000 in 32 bits and pass the
    // check.
    uint64_t End = uint64_t{Section.VirtualAddress} + Section.LoadedSize();
    if (Section.VirtualAddress < Image.SizeOfHeaders || End > Image.SizeOfImage)
      return Fail(Cat("section ", Section.Name, " lies outside the image"));
    Image.Sections.push_back(std::move(Section));
  }
  // Sorting pointers leaves Image.Sections in file order. They stay valid because the vector no
  // longer grows.
  std::vector<const PeSection *> Order;
  for (const PeSection &S : Image.Sections) Order.push_back(&S);
  std::sort(Order.begin(), Order.end(),
            [](auto *A, auto *B) { return A->VirtualAddress < B->VirtualAddress; });
  // Once sorted, comparing neighbours is enough. Sections may touch: one covering 0x1000 to 0x2000
  // can be followed by one at 0x2000.
  for (size_t I = 1; I < Order.size(); ++I)
    if (uint64_t{Order[I - 1]->VirtualAddress} + Order[I - 1]->LoadedSize() > Order[I]->VirtualAddress)
      return Fail(Cat("sections ", Order[I - 1]->Name, " and ", Order[I]->Name, " overlap"));
  return std::nullopt;
}

// An entry RVA of zero is refused too, since ReadSections lets no section start inside the
// headers.
std::optional<Error> CheckEntry(const PeImage &Image) {
  for (const PeSection &S : Image.Sections)
    if (S.IsCode() && Image.EntryRva >= S.VirtualAddress &&
        Image.EntryRva < uint64_t{S.VirtualAddress} + S.LoadedSize())
      return std::nullopt;
  return Fail(Cat("entry point ", Hex(Image.EntryRva), " is not in a code section"));
}

// The file offset of [Rva, Rva + Length) when it is backed by one section's raw data.
std::optional<size_t> FileOffsetOf(const PeImage &Image, uint32_t Rva, uint32_t Length) {
  for (const PeSection &S : Image.Sections) {
    // Raw data past the loaded size is never mapped, and loaded bytes past the raw data are not in
    // the file. For a section at RVA 0x3000 with raw offset 0x2200, RVA 0x3010 gives 0x2210.
    uint32_t Backed = std::min(S.RawSize, S.LoadedSize());
    if (Rva >= S.VirtualAddress && uint64_t{Rva} + Length <= uint64_t{S.VirtualAddress} + Backed)
      return size_t{S.RawOffset} + (Rva - S.VirtualAddress);
  }
  return std::nullopt;
}

// The caller has checked that the block lies in the file. Image and Out are the same object there;
// only the fixup list changes while the sizes are read.
std::optional<Error> ReadBlock(const Bytes &File, const PeImage &Image, size_t At, uint32_t Page,
                               uint32_t Count, PeImage &Out) {
  for (uint32_t I = 0; I < Count; ++I) {
    // The top 4 bits are the type and the low 12 the offset in the page: entry 0xA018 in page
    // 0x2000 is type 10 at 0x2018.
    uint16_t Entry = File.At<uint16_t>(At + 8 + I * 2);
    unsigned Type = Entry >> 12;
    uint64_t Target = uint64_t{Page} + (Entry & 0xFFF);
    // Absolute entries are padding that fills a block up to its alignment.
    if (Type == pe::RelBasedAbsolute) continue;
    if (Type != pe::RelBasedDir64)
      return Fail(Cat("relocation type ", Type, " at ", Hex(Target), " is not DIR64"));
    // The whole 8-byte field must lie past the headers and inside the image; this also makes the
    // narrowing to 32 bits lossless.
    if (Target < Image.SizeOfHeaders || Target + 8 > Image.SizeOfImage)
      return Fail(Cat("relocation target ", Hex(Target), " lies outside the image"));
    Out.Dir64Fixups.push_back(static_cast<uint32_t>(Target));
  }
  return std::nullopt;
}

std::optional<Error> ReadRelocations(const Bytes &File, PeImage &Image) {
  if (!Image.HasDirectory(pe::DirectoryBaseReloc)) return std::nullopt;
  auto [Rva, Size] = Image.Directories[pe::DirectoryBaseReloc];
  if (Size == 0) return std::nullopt;
  // The whole directory must sit in one section's raw data. ReadSections has placed that data
  // within the file, so the loop can read without asking Has() again.
  auto Start = FileOffsetOf(Image, Rva, Size);
  if (!Start) return Fail("relocation directory is not inside a section's data");
  for (uint32_t Offset = 0; Offset < Size;) {
    if (Size - Offset < 8) return Fail(Cat("relocation block at ", Hex(Rva + Offset), " truncated"));
    uint32_t Page = File.At<uint32_t>(*Start + Offset);
    uint32_t BlockSize = File.At<uint32_t>(*Start + Offset + 4);
    // The minimum of 8 also keeps the loop moving, as a size of zero would never advance Offset. A
    // size of 12 leaves (12 - 8) / 2 = 2 entries.
    if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > Size - Offset)
      return Fail(Cat("relocation block at ", Hex(Rva + Offset), " has a bad size ", BlockSize));
    if (auto E = ReadBlock(File, Image, *Start + Offset, Page, (BlockSize - 8) / 2, Image)) return E;
    ++Image.RelocationBlocks;
    Offset += BlockSize;
  }
  return std::nullopt;
}

}  // namespace

Result<PeImage> ParsePeImage(std::span<const uint8_t> Data, bool AcceptApplication) {
  Bytes File(Data);
  auto H = LocateHeaders(File);
  if (!H) return Error{H.Message()};
  PeImage Image;
  Image.Machine = File.At<uint16_t>(H->Coff);
  Image.FileCharacteristics = File.At<uint16_t>(H->Coff + 18);
  // The optional header supplies the image and header sizes that bound the sections, and the
  // sections in turn locate the entry point and the relocation data.
  if (auto E = ReadOptionalHeader(File, *H, Image)) return *E;
  if (auto E = CheckKind(Image, AcceptApplication)) return *E;
  if (Image.SizeOfHeaders > File.Size()) return Fail("headers lie beyond the file");
  if (auto E = ReadSections(File, *H, Image)) return *E;
  if (auto E = CheckEntry(Image)) return *E;
  if (auto E = ReadRelocations(File, Image)) return *E;
  return Image;
}

Result<PlacedImage> PlacePeImage(const PeImage &Image, std::span<const uint8_t> File,
                                 std::span<uint8_t> Destination, uint64_t LoadAddress) {
  if (Destination.size() < Image.SizeOfImage)
    return Fail(Cat(Destination.size(), " bytes do not hold an image of ", Image.SizeOfImage, " bytes"));
  // Unsigned wraparound makes a downward move work: from base 0x140000000 to 0x100000, a field
  // holding 0x140001000 becomes 0x101000.
  uint64_t Delta = LoadAddress - Image.ImageBase;
  if (Delta != 0 && Image.RelocsStripped())
    return Fail("relocations stripped: the image cannot move from its base " + Hex(Image.ImageBase));
  if (File.size() < Image.SizeOfHeaders) return Fail("file is shorter than its headers");
  // Gaps between sections and the tail of a section beyond its raw data must read as zero,
  // whatever the buffer held.
  std::fill(Destination.begin(), Destination.begin() + Image.SizeOfImage, 0);
  std::memcpy(Destination.data(), File.data(), Image.SizeOfHeaders);
  PlacedImage Placed{LoadAddress, Image.SizeOfImage, LoadAddress + Image.EntryRva, {}};
  for (const PeSection &S : Image.Sections) {
    // Raw data is often padded to the file alignment: with RawSize 0x200 and VirtualSize 0x123,
    // just 0x123 bytes are copied.
    uint32_t Copy = std::min(S.RawSize, S.LoadedSize());
    if (Copy != 0 && (S.RawOffset > File.size() || Copy > File.size() - S.RawOffset))
      return Fail(Cat("section ", S.Name, " lies beyond the file"));
    std::memcpy(Destination.data() + S.VirtualAddress, File.data() + S.RawOffset, Copy);
    if (S.IsCode())
      Placed.Code.push_back({LoadAddress + S.VirtualAddress, LoadAddress + S.VirtualAddress + S.LoadedSize()});
  }
  // Runs after the copies, because it patches the fields in place; a copy made later would bring
  // back the unrelocated values.
  for (uint32_t Rva : Image.Dir64Fixups) {
    uint64_t Value;
    std::memcpy(&Value, Destination.data() + Rva, 8);
    Value += Delta;
    std::memcpy(Destination.data() + Rva, &Value, 8);
  }
  return Placed;
}

}  // namespace support
