#include "HarnessSmm.h"

#include "Console.h"
#include "HarnessInput.h"
#include "smm/S3Receiver.h"
#include "uefi/Protocol/SmmCommunication.h"
#include "binding/Contract.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace harness {

namespace {

const EFI_GUID kSmmCommunicationGuid = binding::kSmmCommunicationProtocolGuid;
using s3receiver::kHeaderSize;
constexpr UINTN kRecordLimit = 4096;  // bytes of one message written to the console

UINT64 mCommBuffer = 0;

template <typename T>
T ReadAt(UINT64 Address) {
  T Value;
  CopyBytes(&Value, reinterpret_cast<const VOID *>(Address), sizeof Value);
  return Value;
}

// The memory the SMM side reads here: an application cannot see the pool's
// blocks, so a buffer at an address other than 0 is taken to hold the table
// the library allocates (the table and its boundary marker).
struct FirmwareMemory {
  UINT64 Held(UINT64 Address) const { return Address != 0 ? binding::kS3TableDefaultSize + sizeof(UINT32) : 0; }
  void Read(UINT64 Address, VOID *To, UINTN Length) const {
    CopyBytes(To, reinterpret_cast<const VOID *>(Address), Length);
  }
};

EFI_STATUS Deliver(UINT64 Buffer, UINT64 MessageLength) {
  const s3receiver::Delivery D = s3receiver::Deliver(FirmwareMemory{}, Buffer, MessageLength);
  if (D.Receipted) Emit(out::SmmReceipt{D.Receipt});
  return D.Status;
}

void Record(EFI_STATUS Status, const UINTN *CommSize, UINT64 Buffer, UINT64 Size) {
  out::SmmCall Call{Status, Buffer, {}, {reinterpret_cast<const VOID *>(Buffer), Size < kRecordLimit ? Size : kRecordLimit}};
  if (CommSize != nullptr) Call.Size = out::Maybe<UINT64>::Of(*CommSize);
  Emit(Call);
}

// The buffer is taken as the reference core takes it: the header must lie in
// it and the message its header announces too; a NULL size pointer means
// "header plus MessageLength". Only the platform's own buffer has a known
// extent here.
EFI_STATUS EFIAPI Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL *, VOID *CommBuffer, UINTN *CommSize) {
  const UINT64 Buffer = reinterpret_cast<UINT64>(CommBuffer);
  if (CommBuffer == nullptr) {
    Record(status::kInvalidParameter, CommSize, 0, 0);
    return status::kInvalidParameter;
  }
  const UINT64 Extent = Buffer == mCommBuffer ? kCommBufferSize : ~UINT64{0};
  const UINT64 MessageLength = ReadAt<UINT64>(Buffer + offsetof(EFI_SMM_COMMUNICATE_HEADER, MessageLength));
  const UINT64 Size = CommSize != nullptr ? *CommSize : kHeaderSize + MessageLength;
  EFI_STATUS Status = status::kSuccess;
  if (Size < kHeaderSize || Size > Extent || MessageLength > Size - kHeaderSize) Status = status::kBadBufferSize;
  if (!EFI_ERROR(Status)) Status = Deliver(Buffer, MessageLength);
  Record(Status, CommSize, Buffer, Size <= Extent ? Size : 0);
  if (Status != status::kBadBufferSize && CommSize != nullptr) *CommSize = kHeaderSize + MessageLength;
  return Status;
}

EFI_SMM_COMMUNICATION_PROTOCOL mProtocol = {Communicate};

}  // namespace

EFI_STATUS InstallSmmCommunication() {
  EFI_HANDLE Handle = nullptr;
  return gBs->InstallProtocolInterface(&Handle, &kSmmCommunicationGuid, EFI_NATIVE_INTERFACE, &mProtocol);
}

VOID *FirmwareSmmCommunication() {
  VOID *Interface = nullptr;
  return EFI_ERROR(gBs->LocateProtocol(&kSmmCommunicationGuid, nullptr, &Interface)) ? nullptr : Interface;
}

UINT64 AllocateCommBuffer() {
  mCommBuffer = reinterpret_cast<UINT64>(AllocateZeroed(kCommBufferSize));
  return mCommBuffer;
}

}  // namespace harness
