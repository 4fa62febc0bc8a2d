// Puts FFS files into a volume of a firmware image, wherever the volume lies:
// directly in the flash image, or inside volume image, LZMA, CRC32 and other
// encapsulation sections of files of other volumes. Every layer on the way up
// is encoded again (an LZMA stream in EDK II's form with its real size), and
// every size and checksum is set; the image keeps its size. What cannot be
// done (no room, a file GUID the volume holds already, a layout it does not
// understand, an image with problems) is refused before anything is written.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Guid.h"
#include "Tree.h"

namespace fw {

struct FfsInput {
  std::string Source;  // a file name, for messages
  Bytes Data;          // one FFS file, as the build writes it
};

struct InsertOptions {
  std::optional<Guid> Volume;  // the volume's name; none: the volume that holds the DXE core
  bool Replace = false;        // a file of the same GUID is taken out first
};

struct InsertResult {
  Bytes Image;                       // the new image, of the old image's size
  std::vector<std::string> Target;   // the volume and what holds it, innermost first
  uint64_t FreeBefore = 0;
  uint64_t FreeAfter = 0;
  std::vector<std::string> Replaced; // the files taken out
};

// Image is the data T was read from. Throws InputError for an input file
// that is no sound FFS file or a volume GUID no volume has; Refusal for the
// rest.
InsertResult InsertFiles(const Tree &T, ByteView Image, std::span<const FfsInput> Files, const InsertOptions &Options);

// An empty FFS2 volume named Name of Size bytes (a multiple of 4 KiB), erase
// polarity 1, its extended header in a pad file, attributes as EDK II gives a
// DXE volume. Throws InputError for a size it cannot take.
Bytes MakeVolume(const Guid &Name, uint64_t Size);

}  // namespace fw
