#include "HarnessSmm.h"

#include "Console.h"
#include "HarnessInput.h"
#include "KelS3Lib.h"
#include "uefi/Protocol/SmmCommunication.h"
#include "binding/Contract.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace harness {

namespace {

const EFI_GUID kSmmCommunicationGuid = binding::kSmmCommunicationProtocolGuid;
const EFI_GUID kS3ReceiverGuid = binding::kKelS3SaveSmmHandlerGuid;
constexpr UINTN kHeaderSize = offsetof(EFI_SMM_COMMUNICATE_HEADER, Data);
constexpr UINTN kRecordLimit = 4096;  // bytes of one message written to the console

UINT64 mCommBuffer = 0;

template <typename T>
T ReadAt(UINT64 Address) {
  T Value;
  CopyBytes(&Value, reinterpret_cast<const VOID *>(Address), sizeof Value);
  return Value;
}

void Receipt(const KelS3SaveSmmMessage &Body) {
  Line L("smm-receipt");
  L.Hex(Body.Command).Hex(Body.PrivateData);
  if (Body.Command != binding::kS3SmmCommandClose || Body.PrivateData == 0) return;
  const auto Record = ReadAt<KelS3LibPrivateData>(Body.PrivateData);
  L.Hex(Record.Locked).Hex(Record.Closed).Hex(Record.Table);
  if (Record.Table == 0) return;
  const auto Header = ReadAt<KelS3LibTableHeader>(Record.Table);
  L.Hex(Header.Signature).Hex(Header.TableSize).Hex(Header.NextOffset);
  // The markers as the receiver finds them inside the table the library
  // allocates (the table and its boundary marker).
  const UINT64 Extent = binding::kS3TableDefaultSize + sizeof(UINT32);
  if (Header.NextOffset <= Extent - sizeof(UINT16)) {
    L.Hex(ReadAt<UINT16>(Record.Table + Header.NextOffset));
  } else {
    L.Field("-");
  }
  if (Header.TableSize <= Extent - sizeof(UINT32)) {
    L.Hex(ReadAt<UINT32>(Record.Table + Header.TableSize));
  } else {
    L.Field("-");
  }
}

EFI_STATUS Deliver(UINT64 Buffer, UINT64 MessageLength) {
  const auto Handler = ReadAt<EFI_GUID>(Buffer);
  if (!SameGuid(Handler, kS3ReceiverGuid)) return status::kNotFound;
  if (MessageLength < sizeof(KelS3SaveSmmMessage)) return status::kInvalidParameter;
  const auto Body = ReadAt<KelS3SaveSmmMessage>(Buffer + kHeaderSize);
  Receipt(Body);
  return Body.Command == binding::kS3SmmCommandClose ? status::kSuccess : status::kUnsupported;
}

void Record(EFI_STATUS Status, const UINTN *CommSize, UINT64 Buffer, UINT64 Size) {
  Line L("smm");
  L.Hex(Status).Hex(Buffer);
  if (CommSize != nullptr) {
    L.Hex(*CommSize);
  } else {
    L.Field("-");
  }
  L.Bytes(reinterpret_cast<const VOID *>(Buffer), Size < kRecordLimit ? Size : kRecordLimit);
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

UINT64 AllocateCommBuffer() {
  mCommBuffer = reinterpret_cast<UINT64>(AllocateZeroed(kCommBufferSize));
  return mCommBuffer;
}

}  // namespace harness
