// A PCD protocol put in front of the firmware's on the firmware's own handle
// (ReinstallProtocolInterface): the tokens the scenario defines are answered
// here, every other call goes to the firmware's database.
#pragma once

#include "Input.h"
#include "binding/Contract.h"

namespace harness {

// The S3 save library's tokens, which exist on a platform that carries it.
inline constexpr UINT32 kS3Tokens[] = {binding::kPcdKelS3LibPrivateDataPtr, binding::kPcdKelS3LibTablePtr,
                                       binding::kPcdKelS3LibTableSize, binding::kPcdKelS3SaveSmmCommBufferPtr};

// Installs the wrapper with the scenario's tokens; CommBuffer, when not 0,
// answers token 715 unless the scenario gives it.
EFI_STATUS InstallPcdWrapper(const Input &In, UINT64 CommBuffer);
// Puts the firmware's own protocol back.
EFI_STATUS RestorePcdProtocol();
// A token's value as the driver sees it through the wrapper; false when the
// wrapper does not answer the token.
bool WrappedPcdValue(UINT32 Token, UINT64 *Value);

}  // namespace harness
