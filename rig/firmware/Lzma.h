// LZMA streams in EDK II's GUIDed section form, through liblzma: 5 property
// bytes (lc/lp/pb, dictionary size), the uncompressed size as 8 bytes, then
// the raw stream. The x86 variant runs the stream through liblzma's x86
// branch converter as well.
#pragma once

#include <optional>
#include <string>

#include "Bytes.h"

namespace fw {

inline constexpr size_t kLzmaHeaderSize = 13;
// The most a stream may declare before the tool refuses to open it.
inline constexpr uint64_t kLzmaMaxDecodedSize = 512ull << 20;

struct LzmaDecoded {
  std::optional<Bytes> Data;
  std::string Problem;  // why Data is empty
};

// Decodes Stream; an end marker after the declared size is accepted.
LzmaDecoded LzmaDecode(ByteView Stream, bool X86);

// How hard the encoder looks for matches: Fast (liblzma's level 1: a hash
// chain, about a fifth of the time on a DXE volume, the stream some 9% larger)
// or Thorough (level 6, a binary tree). Either is a plain LZMA1 stream of the
// same properties, which any decoder of them reads.
enum class LzmaEffort { Fast, Thorough };

// Encodes Data with the 5 property bytes of Properties (those of the stream
// it replaces), writing the real size and no end marker. Throws
// std::runtime_error when liblzma fails.
Bytes LzmaEncode(ByteView Data, ByteView Properties, bool X86, LzmaEffort Effort = LzmaEffort::Thorough);

// The CRC-32 of EDK II's CRC32 GUIDed sections (liblzma's).
uint32_t Crc32(ByteView Data);

}  // namespace fw
