// The volume-level steps of Insert: files added after the last file, a file
// replaced in its place, pad files.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "Tree.h"

namespace fw::detail {

struct PlacedFile {
  std::string Source;
  Bytes Data;     // the file as given
  uint8_t State;  // its state as set bits
  Guid Name;
};

// The volume's bytes with Files after its last file. Files whose GUID the
// volume holds are refused, or with Replace taken out (their labels go to
// Replaced): the last files give their space back, others become pad files.
Bytes AddToVolume(const Node &Volume, ByteView Own, std::span<const PlacedFile> Files, bool Replace,
                  std::vector<std::string> &Replaced);

// The volume's bytes with File replaced by NewFile, which may be larger or
// smaller; the files after it stay where they are.
Bytes ReplaceFileInVolume(const Node &Volume, ByteView Own, const Node &File, ByteView NewFile);

}  // namespace fw::detail
