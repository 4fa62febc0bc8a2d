// The platform's PCD database as PCD_PROTOCOL serves it: 64-bit dynamic
// settings by token number over the tokens a scenario defines. An unknown
// token is a fault of the caller: Get64 and GetSize answer 0, Set64
// EFI_NOT_FOUND.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "uefi/UefiBaseType.h"

namespace sim {

class Platform;

class PcdDatabase {
 public:
  // The S3 save library's four settings are defined by default (all 0; the
  // communication buffer is provided when the database is published).
  explicit PcdDatabase(Platform &Owner);

  UINT64 Get64(UINTN TokenNumber);
  // The size of the token's datum: 8 bytes for every token the model holds.
  UINTN GetSize(UINTN TokenNumber);
  EFI_STATUS Set64(UINTN TokenNumber, UINT64 Value);

  // Scenario side, before the first image loads.
  bool Present = true;     // false: no PCD_PROTOCOL is installed
  bool CommBuffer = true;  // false: PcdKelS3SaveSmmCommBufferPtr keeps its value (0 unless defined)
  void Define(UINTN TokenNumber, uint64_t Value);
  void Remove(UINTN TokenNumber);
  void Publish();

  std::optional<uint64_t> Value(UINTN TokenNumber) const;
  // The 40-byte buffer the platform provided behind PcdKelS3SaveSmmCommBufferPtr (0 if none).
  uint64_t ProvidedCommBuffer() const { return Provided; }
  static constexpr uint64_t kCommBufferSize = 40;

 private:
  Platform &P;
  std::map<UINTN, uint64_t> Tokens;
  bool CommBufferDefined = false;
  uint64_t Provided = 0;
};

}  // namespace sim
