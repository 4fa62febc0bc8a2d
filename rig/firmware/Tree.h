// A flash image, a firmware volume or an FFS file read into a tree: volumes,
// files, sections and the free space between them. Every size and checksum
// met on the way is checked, and what is wrong is kept as a problem of the
// node it belongs to instead of being trusted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Depex.h"
#include "Guid.h"

namespace fw {

enum class NodeKind { Image, Volume, File, Section, FreeSpace, Gap };

struct VolumeInfo {
  Guid FileSystem;
  std::optional<Guid> Name;           // from the extended header
  std::optional<uint64_t> ExtHeaderOffset;
  uint32_t Attributes = 0;
  uint16_t HeaderLength = 0;
  uint8_t Revision = 0;
  bool ErasePolarity = false;
  bool Ffs3 = false;
  bool KnownFileSystem = false;
  uint64_t FilesStart = 0;            // where the first file may stand
  uint64_t FilesEnd = 0;              // the end of the last file
  uint64_t FreeSpace = 0;
};

struct FileInfo {
  Guid Name;
  uint8_t Type = 0;
  uint8_t Attributes = 0;
  uint8_t StoredState = 0;            // as stored (inverted in a volume of erase polarity 1)
  uint8_t State = 0;                  // as set bits
  std::string UiName;                 // the first user interface section's text
};

struct SectionInfo {
  uint8_t Type = 0;
  std::optional<Guid> Definition;     // a GUIDed section's definition, a freeform section's subtype
  uint16_t GuidedAttributes = 0;
  std::string Text;                   // a user interface or version string
  uint16_t BuildNumber = 0;
  std::vector<DepexOp> Depex;         // a dependency section's opcodes
  std::string Encoding;               // "LZMA", "LZMA with x86 conversion", "CRC32", "EFI compression", ...
  bool Opened = false;                // an encapsulation whose sections were read
  uint64_t DecodedSize = 0;
};

struct Node {
  NodeKind Kind = NodeKind::Image;
  uint64_t Offset = 0;                // in the content of the node that holds it
  uint64_t Size = 0;
  uint64_t HeaderSize = 0;            // where this node's own content starts in its bytes
  std::optional<uint64_t> FlashOffset;  // in the input file, unless inside decoded data
  VolumeInfo Volume;
  FileInfo File;
  SectionInfo Section;
  std::vector<std::string> Problems;
  bool SizeTrusted = true;            // false: what follows this node could not be walked
  std::vector<Node> Children;
  std::shared_ptr<const Bytes> Decoded;  // an encapsulation's decoded content

  // The bytes this node's children lie in, given the node's own bytes.
  ByteView Content(ByteView Own) const {
    return Decoded ? ByteView(*Decoded) : Own.subspan(static_cast<size_t>(HeaderSize));
  }
};

enum class InputKind { FlashImage, Volume, FfsFile };

struct Tree {
  std::string Source;
  InputKind Kind = InputKind::FlashImage;
  Node Root;  // an Image node, or the File node of an FFS file
};

// Reads Data. Throws InputError when it is neither a flash image, a volume
// nor an FFS file.
Tree ReadFirmware(std::string Source, ByteView Data);

// Every problem of the tree, each with the place it belongs to.
std::vector<std::string> AllProblems(const Tree &T);

// A short name of a node for messages: "file 9E21FD93-... (DxeCore)".
std::string NodeLabel(const Node &N);

}  // namespace fw
