// The readers of each layer of a firmware tree, shared by the files that
// hold them. Each reader gets the content of the node above (the bytes its
// node lies in) and the offset of its node there.
#pragma once

#include <optional>
#include <string>

#include "Tree.h"

namespace fw::detail {

// How deep encapsulations may nest before the reader stops opening them.
inline constexpr int kMaxDepth = 16;

// Where a content lies: the input file's offset of its first byte (none
// inside decoded data) and how deep it is nested.
struct Where {
  std::optional<uint64_t> Base;
  int Depth = 0;

  std::optional<uint64_t> At(uint64_t Offset) const {
    return Base ? std::optional<uint64_t>(*Base + Offset) : std::nullopt;
  }
  // Where the content of Parent, which lies in this content, is.
  Where Inside(const Node &Parent) const {
    const std::optional<uint64_t> Own = At(Parent.Offset);
    return {Parent.Decoded || !Own ? std::nullopt : std::optional<uint64_t>(*Own + Parent.HeaderSize), Depth + 1};
  }
};

std::string Hex(uint64_t Value);

bool LooksLikeVolume(ByteView Content, uint64_t Offset);
Node ReadVolume(ByteView Content, uint64_t Offset, Where W);
Node ReadFile(ByteView Volume, uint64_t Offset, const VolumeInfo &Info, Where W);
// Reads the sections of Content into Parent.Children.
void ReadSections(Node &Parent, ByteView Content, Where W);
void OpenGuided(Node &Section, ByteView Own, Where W);
void OpenCompression(Node &Section, ByteView Own, Where W);
void OpenVolumeImage(Node &Section, ByteView Own, Where W);

// Marks N as broken: its size cannot be trusted, so whatever follows it in
// its container is not read.
void Untrusted(Node &N, uint64_t Available, std::string Problem);

}  // namespace fw::detail
