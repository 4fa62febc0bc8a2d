/*
 * Answers driver reads and writes of 64-bit settings from one token map, which the scenario fills
 * beforehand. The constructor seeds the default tokens, Define and Remove adjust them, and Publish
 * then adds the communication buffer and installs the protocol. Unknown tokens are logged as
 * faults on the driver-side calls and never create an entry there.
 */
#include "PcdDatabase.h"

#include <string>

#include "uefi/Protocol/PcdProtocol.h"
#include "Arena.h"
#include "Platform.h"
#include "binding/Contract.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace sim {

namespace {
const EFI_GUID kPcdProtocolGuid = binding::kPcdProtocolGuid;
}  // namespace

PcdDatabase::PcdDatabase(Platform &Owner) : P(Owner) {
  for (UINTN Token : {binding::kPcdKelS3LibPrivateDataPtr, binding::kPcdKelS3LibTablePtr,
                      binding::kPcdKelS3LibTableSize, binding::kPcdKelS3SaveSmmCommBufferPtr}) {
    // Written straight into the map, not through Define, so CommBufferDefined stays false and
    // Publish may still provide the buffer.
    Tokens[Token] = 0;
  }
}

UINT64 PcdDatabase::Get64(UINTN TokenNumber) {
  auto It = Tokens.find(TokenNumber);
  if (It == Tokens.end()) {
    P.Log().AddFault("PcdProtocol.Get64", "unknown token " + std::to_string(TokenNumber));
    return 0;
  }
  return It->second;
}

UINTN PcdDatabase::GetSize(UINTN TokenNumber) {
  if (Tokens.count(TokenNumber) == 0) {
    P.Log().AddFault("PcdProtocol.GetSize", "unknown token " + std::to_string(TokenNumber));
    return 0;
  }
  return sizeof(UINT64);
}

EFI_STATUS PcdDatabase::Set64(UINTN TokenNumber, UINT64 Value) {
  auto It = Tokens.find(TokenNumber);
  if (It == Tokens.end()) {
    P.Log().AddFault("PcdProtocol.Set64", "unknown token " + std::to_string(TokenNumber));
    return status::kNotFound;
  }
  It->second = Value;
  return status::kSuccess;
}

void PcdDatabase::Define(UINTN TokenNumber, uint64_t Value) {
  Tokens[TokenNumber] = Value;
  if (TokenNumber == binding::kPcdKelS3SaveSmmCommBufferPtr) CommBufferDefined = true;
}

void PcdDatabase::Remove(UINTN TokenNumber) {
  Tokens.erase(TokenNumber);
  // Removal counts as a scenario decision too; otherwise Publish would put the token back.
  if (TokenNumber == binding::kPcdKelS3SaveSmmCommBufferPtr) CommBufferDefined = true;
}

// The scenario's view: a missing token gives nullopt and logs no fault.
std::optional<uint64_t> PcdDatabase::Value(UINTN TokenNumber) const {
  auto It = Tokens.find(TokenNumber);
  if (It == Tokens.end()) return std::nullopt;
  return It->second;
}

void PcdDatabase::Publish() {
  // Runs before the Present check, so Value and ProvidedCommBuffer show the buffer even when no
  // protocol is installed.
  if (CommBuffer && !CommBufferDefined) {
    Provided = P.GetArena().CarvePlatform(kCommBufferSize, 16);
    Tokens[binding::kPcdKelS3SaveSmmCommBufferPtr] = Provided;
  }
  if (!Present) return;
  uint64_t Interface = P.BuildServiceTable(ServiceTable::PcdProtocol, sizeof(PCD_PROTOCOL));
  P.InstallProtocol(kPcdProtocolGuid, Interface);
}

}  // namespace sim
