#include "Lzma.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace fw {

namespace {

constexpr size_t kPropertyBytes = 5;
constexpr uint32_t kFastLevel = 1;
constexpr uint32_t kThoroughLevel = 6;

struct StreamGuard {
  lzma_stream Stream = LZMA_STREAM_INIT;
  ~StreamGuard() { lzma_end(&Stream); }
};

// The filter chain of a stream with these properties and uncompressed size:
// [x86,] LZMA1 with an optional end marker.
struct Chain {
  lzma_options_lzma Options{};
  lzma_filter Filters[3]{};

  bool Build(ByteView Properties, uint64_t Size, bool X86) {
    lzma_filter Probe{LZMA_FILTER_LZMA1, nullptr};
    if (lzma_properties_decode(&Probe, nullptr, Properties.data(), kPropertyBytes) != LZMA_OK) return false;
    Options = *static_cast<lzma_options_lzma *>(Probe.options);
    free(Probe.options);
    Options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(Options, Size);
    // No match reaches further back than the output is long: a dictionary
    // larger than that is never needed, whatever the properties claim.
    const uint64_t Needed = std::max<uint64_t>(Size, LZMA_DICT_SIZE_MIN);
    Options.dict_size = static_cast<uint32_t>(std::min<uint64_t>(Options.dict_size, Needed));
    size_t At = 0;
    if (X86) Filters[At++] = {LZMA_FILTER_X86, nullptr};
    Filters[At++] = {LZMA_FILTER_LZMA1EXT, &Options};
    Filters[At] = {LZMA_VLI_UNKNOWN, nullptr};
    return true;
  }
};

// Runs a coder over In to its end, the output growing as it comes (a stream
// that claims much and holds little costs little) up to Limit bytes; the
// output, or empty with the coder's status when it did not end cleanly.
std::optional<Bytes> RunCoder(lzma_stream &Stream, ByteView In, uint64_t Limit, lzma_ret &Status) {
  Bytes Out(static_cast<size_t>(std::min<uint64_t>(Limit, 1u << 20)));
  Stream.next_in = In.data();
  Stream.avail_in = In.size();
  Stream.next_out = Out.data();
  Stream.avail_out = Out.size();
  while ((Status = lzma_code(&Stream, LZMA_FINISH)) == LZMA_OK && Stream.avail_out == 0 && Out.size() < Limit) {
    const size_t Done = Out.size();
    Out.resize(static_cast<size_t>(std::min<uint64_t>(Limit, 2 * Done)));
    Stream.next_out = Out.data() + Done;
    Stream.avail_out = Out.size() - Done;
  }
  if (Status != LZMA_STREAM_END) return std::nullopt;
  Out.resize(Out.size() - Stream.avail_out);
  return Out;
}

std::string Describe(lzma_ret Status) {
  switch (Status) {
    case LZMA_DATA_ERROR: return "the stream is corrupt";
    case LZMA_BUF_ERROR: return "the stream ends before its declared size";
    case LZMA_OPTIONS_ERROR: return "its properties are not valid LZMA properties";
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_OK: return "the stream holds more than its declared size";
    default: return "liblzma error " + std::to_string(Status);
  }
}

}  // namespace

LzmaDecoded LzmaDecode(ByteView Stream, bool X86) {
  if (Stream.size() < kLzmaHeaderSize) return {std::nullopt, "shorter than the 13-byte LZMA header"};
  const uint64_t Size = GetLe(Stream, kPropertyBytes, 8);
  if (Size > kLzmaMaxDecodedSize) {
    return {std::nullopt, "declares " + std::to_string(Size) + " bytes uncompressed, more than the 512 MiB this tool opens"};
  }
  Chain C;
  if (!C.Build(Stream.first(kPropertyBytes), Size, X86)) return {std::nullopt, Describe(LZMA_OPTIONS_ERROR)};
  StreamGuard Guard;
  lzma_ret Status = lzma_raw_decoder(&Guard.Stream, C.Filters);
  std::optional<Bytes> Out;
  if (Status == LZMA_OK) Out = RunCoder(Guard.Stream, Stream.subspan(kLzmaHeaderSize), Size, Status);
  if (!Out) return {std::nullopt, Describe(Status)};
  if (Out->size() != Size) return {std::nullopt, "decodes to fewer bytes than its declared size"};
  return {std::move(*Out), ""};
}

Bytes LzmaEncode(ByteView Data, ByteView Properties, bool X86, LzmaEffort Effort) {
  Chain C;
  if (Properties.size() < kPropertyBytes || !C.Build(Properties, Data.size(), X86)) {
    throw std::runtime_error("LZMA: the properties to keep are not valid");
  }
  lzma_options_lzma Preset{};
  lzma_lzma_preset(&Preset, Effort == LzmaEffort::Fast ? kFastLevel : kThoroughLevel);
  C.Options.mf = Preset.mf;
  C.Options.nice_len = Preset.nice_len;
  C.Options.depth = Preset.depth;
  C.Options.mode = Preset.mode;
  C.Options.ext_flags = 0;  // no end marker: the header carries the size
  StreamGuard Guard;
  lzma_ret Status = lzma_raw_encoder(&Guard.Stream, C.Filters);
  std::optional<Bytes> Out;
  if (Status == LZMA_OK) Out = RunCoder(Guard.Stream, Data, 2 * Data.size() + 4096, Status);
  if (!Out) throw std::runtime_error("LZMA: " + Describe(Status));
  Bytes Stream(Properties.begin(), Properties.begin() + kPropertyBytes);
  Stream.resize(kLzmaHeaderSize);
  PutLe(Stream, kPropertyBytes, 8, Data.size());
  Stream.insert(Stream.end(), Out->begin(), Out->end());
  return Stream;
}

uint32_t Crc32(ByteView Data) { return lzma_crc32(Data.data(), Data.size(), 0); }

}  // namespace fw
