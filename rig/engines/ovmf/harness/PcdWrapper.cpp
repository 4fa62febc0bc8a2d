/*
 * Answers PCD calls from a small token table and hands the rest to the firmware's protocol.
 * InstallPcdWrapper finds that protocol, fills the table and swaps the wrapper in on the same
 * handle; from then on the Get and Set functions look a token up first and fall back to mFirmware.
 * RestorePcdProtocol swaps the firmware's interface back but leaves the table, so WrappedPcdValue
 * still answers.
 */
#include "PcdWrapper.h"

#include "Console.h"
#include "binding/Contract.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace harness {

namespace {

const EFI_GUID kPcdGuid = binding::kPcdProtocolGuid;

struct Token {
  UINT32 Number;
  UINT64 Value;
};

// Room for each scenario record plus the four entries of kS3Tokens. The communication buffer's
// token is one of those four, so Define does not run out of slots.
Token mTokens[Input::kMaxPcds + 4];
UINTN mTokenCount = 0;
PCD_PROTOCOL *mFirmware = nullptr;
PCD_PROTOCOL mWrapper;
EFI_HANDLE mHandle = nullptr;

Token *Find(UINTN Number) {
  for (UINTN Index = 0; Index < mTokenCount; Index++) {
    if (mTokens[Index].Number == Number) return &mTokens[Index];
  }
  return nullptr;
}

// Updates a known token in place, so numbers stay unique and the last definition wins.
void Define(UINT32 Number, UINT64 Value) {
  if (Token *Known = Find(Number)) {
    Known->Value = Value;
  } else if (mTokenCount < sizeof mTokens / sizeof mTokens[0]) {
    mTokens[mTokenCount++] = Token{Number, Value};
  }
}

// The stored 64 bits are narrowed to the width asked for: a token holding 0x1234 reads as 0x34
// through Get8.
template <typename T>
T Get(UINTN Number, T(EFIAPI *Firmware)(UINTN)) {
  const Token *Known = Find(Number);
  return Known != nullptr ? static_cast<T>(Known->Value) : Firmware(Number);
}

template <typename T>
EFI_STATUS Set(UINTN Number, T Value, EFI_STATUS(EFIAPI *Firmware)(UINTN, T)) {
  Token *Known = Find(Number);
  if (Known == nullptr) return Firmware(Number, Value);
  // Replaces the whole value, not just the low bytes: Set8 of 0x56 on a token holding 0x1234
  // leaves 0x56. The firmware's database does not see the write.
  Known->Value = Value;
  return status::kSuccess;
}

UINT8 EFIAPI Get8(UINTN N) { return Get<UINT8>(N, mFirmware->Get8); }
UINT16 EFIAPI Get16(UINTN N) { return Get<UINT16>(N, mFirmware->Get16); }
UINT32 EFIAPI Get32(UINTN N) { return Get<UINT32>(N, mFirmware->Get32); }
UINT64 EFIAPI Get64(UINTN N) { return Get<UINT64>(N, mFirmware->Get64); }
BOOLEAN EFIAPI GetBool(UINTN N) { return Get<BOOLEAN>(N, mFirmware->GetBool); }
// Tokens in the table report 8 bytes, whatever width they are read or written with.
UINTN EFIAPI GetSize(UINTN N) { return Find(N) != nullptr ? sizeof(UINT64) : mFirmware->GetSize(N); }
EFI_STATUS EFIAPI Set8(UINTN N, UINT8 V) { return Set<UINT8>(N, V, mFirmware->Set8); }
EFI_STATUS EFIAPI Set16(UINTN N, UINT16 V) { return Set<UINT16>(N, V, mFirmware->Set16); }
EFI_STATUS EFIAPI Set32(UINTN N, UINT32 V) { return Set<UINT32>(N, V, mFirmware->Set32); }
EFI_STATUS EFIAPI Set64(UINTN N, UINT64 V) { return Set<UINT64>(N, V, mFirmware->Set64); }
EFI_STATUS EFIAPI SetBool(UINTN N, BOOLEAN V) { return Set<BOOLEAN>(N, V, mFirmware->SetBool); }

}  // namespace

EFI_STATUS InstallPcdWrapper(const Input &In, UINT64 CommBuffer) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = efi::LocateHandleBuffer(gBs)(ByProtocol, &kPcdGuid, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) return Status;
  mHandle = Handles[0];
  gBs->FreePool(Handles);
  VOID *Interface = nullptr;
  Status = gBs->HandleProtocol(mHandle, &kPcdGuid, &Interface);
  if (EFI_ERROR(Status)) return Status;
  mFirmware = static_cast<PCD_PROTOCOL *>(Interface);
  // The S3 save library's tokens exist with 0, as a platform that carries
  // the library defines them; the scenario's values go over them.
  for (UINT32 Number : kS3Tokens) {
    Define(Number, 0);
  }
  // Order sets precedence: 0 first, then the buffer's address, then the scenario's records, which
  // can override both.
  if (CommBuffer != 0) Define(binding::kPcdKelS3SaveSmmCommBufferPtr, CommBuffer);
  for (UINTN Index = 0; Index < In.PcdCount; Index++) Define(In.Pcds[Index].Token, In.Pcds[Index].Value);
  // Copying the whole interface first keeps the firmware's functions in the members not replaced
  // below, so those calls bypass the table.
  mWrapper = *mFirmware;
  mWrapper.Get8 = Get8;
  mWrapper.Get16 = Get16;
  mWrapper.Get32 = Get32;
  mWrapper.Get64 = Get64;
  mWrapper.GetBool = GetBool;
  mWrapper.GetSize = GetSize;
  mWrapper.Set8 = Set8;
  mWrapper.Set16 = Set16;
  mWrapper.Set32 = Set32;
  mWrapper.Set64 = Set64;
  mWrapper.SetBool = SetBool;
  // The old interface passed must be the one now on the handle, so restoring passes the same pair
  // the other way round.
  Status = efi::ReinstallProtocolInterface(gBs)(mHandle, &kPcdGuid, mFirmware, &mWrapper);
  Emit(out::PcdWrapper{Status, reinterpret_cast<UINT64>(mHandle), mTokenCount});
  return Status;
}

EFI_STATUS RestorePcdProtocol() {
  if (mFirmware == nullptr) return status::kNotStarted;
  return efi::ReinstallProtocolInterface(gBs)(mHandle, &kPcdGuid, &mWrapper, mFirmware);
}

// Reads the live table, so a value the driver has set through the wrapper shows here; Value is
// left untouched when the token is not in it.
bool WrappedPcdValue(UINT32 Number, UINT64 *Value) {
  const Token *Known = Find(Number);
  if (Known == nullptr) return false;
  *Value = Known->Value;
  return true;
}

}  // namespace harness
