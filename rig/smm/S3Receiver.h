// The SMM side of a communication buffer, for every place of the rig that
// stands in for it (the simulated platform's SMM communication and the
// harness's on real firmware): the message goes to the handler registered
// under its header GUID, and the one handler there is the S3 save table
// receiver. On the close command it follows the message to the shared
// private record and its table, while the caller still holds them, and says
// what it found. Header-only and freestanding: no library, no allocation.
//
// Memory has Held(Address): the bytes from Address to the end of the buffer
// that holds it (0 where none does), and Read(Address, To, Length).
#pragma once

#include "KelS3Lib.h"
#include "binding/Contract.h"
#include "binding/Guids.h"
#include "binding/Status.h"
#include "efi/RecordFields.h"
#include "uefi/Protocol/SmmCommunication.h"

namespace s3receiver {

// What the receiver found behind one S3 save message.
struct CloseReceipt {
  UINT32 Command = 0;
  UINT64 PrivateData = 0;
  UINT8 PrivateDataLive = 0;  // the record lay in a buffer the memory holds, whole
  UINT8 Locked = 0;
  UINT8 Closed = 0;
  UINT64 Table = 0;
  UINT8 TableLive = 0;  // the table's 48-byte header lay in a buffer the memory holds
  UINT32 Signature = 0;
  UINT64 TableSize = 0;
  UINT64 NextOffset = 0;
  record::Maybe<UINT16> EndMarker;       // the UINT16 at NextOffset, when inside the buffer
  record::Maybe<UINT32> BoundaryMarker;  // the UINT32 at TableSize, when inside the buffer
  RECORD_FIELDS(Command, PrivateData, PrivateDataLive, Locked, Closed, Table, TableLive, Signature, TableSize,
                NextOffset, EndMarker, BoundaryMarker)
};

// Why the SMM side refused a message; None when the close was received.
enum class Refusal : UINT8 { None, NoHandler, ShortMessage, NotClose };

struct Delivery {
  EFI_STATUS Status = status::kSuccess;
  Refusal Refused = Refusal::None;
  bool Receipted = false;  // the receiver read the message's body: Receipt holds what it found
  CloseReceipt Receipt;
};

inline constexpr UINT64 kHeaderSize = offsetof(EFI_SMM_COMMUNICATE_HEADER, Data);

template <class T, class Memory>
T ReadAt(const Memory &M, UINT64 Address) {
  T Value;
  M.Read(Address, &Value, sizeof Value);
  return Value;
}

template <class Memory>
bool IsS3Handler(const Memory &M, UINT64 Buffer) {
  const auto Handler = ReadAt<EFI_GUID>(M, Buffer);
  const auto *A = reinterpret_cast<const UINT8 *>(&Handler);
  const auto *B = reinterpret_cast<const UINT8 *>(&binding::kKelS3SaveSmmHandlerGuid);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (A[Index] != B[Index]) return false;
  }
  return true;
}

// The table behind a record that is held: its header and the two markers its
// sizes point at, where they lie inside the buffer.
template <class Memory>
void FollowTable(const Memory &M, CloseReceipt &R) {
  const UINT64 Held = M.Held(R.Table);
  R.TableLive = Held >= sizeof(KelS3LibTableHeader);
  if (!R.TableLive) return;
  const auto Header = ReadAt<KelS3LibTableHeader>(M, R.Table);
  R.Signature = Header.Signature;
  R.TableSize = Header.TableSize;
  R.NextOffset = Header.NextOffset;
  if (Header.NextOffset <= Held - sizeof(UINT16)) {
    R.EndMarker = record::Maybe<UINT16>::Of(ReadAt<UINT16>(M, R.Table + Header.NextOffset));
  }
  if (Header.TableSize <= Held - sizeof(UINT32)) {
    R.BoundaryMarker = record::Maybe<UINT32>::Of(ReadAt<UINT32>(M, R.Table + Header.TableSize));
  }
}

// The S3 save table receiver on one message's body.
template <class Memory>
Delivery ReceiveS3Message(const Memory &M, UINT64 Message, UINT64 MessageLength) {
  Delivery Out;
  if (MessageLength < sizeof(KelS3SaveSmmMessage)) {
    Out.Status = status::kInvalidParameter;
    Out.Refused = Refusal::ShortMessage;
    return Out;
  }
  const auto Body = ReadAt<KelS3SaveSmmMessage>(M, Message);
  Out.Receipted = true;
  Out.Receipt.Command = Body.Command;
  Out.Receipt.PrivateData = Body.PrivateData;
  if (Body.Command != binding::kS3SmmCommandClose) {
    Out.Status = status::kUnsupported;
    Out.Refused = Refusal::NotClose;
    return Out;
  }
  CloseReceipt &R = Out.Receipt;
  R.PrivateDataLive = M.Held(Body.PrivateData) >= sizeof(KelS3LibPrivateData);
  if (!R.PrivateDataLive) return Out;
  const auto Record = ReadAt<KelS3LibPrivateData>(M, Body.PrivateData);
  R.Locked = Record.Locked;
  R.Closed = Record.Closed;
  R.Table = Record.Table;
  FollowTable(M, R);
  return Out;
}

// A message whose header and announced length the caller has checked
// against its buffer, handed to the handler under its header GUID.
template <class Memory>
Delivery Deliver(const Memory &M, UINT64 Buffer, UINT64 MessageLength) {
  if (!IsS3Handler(M, Buffer)) {
    Delivery Out;
    Out.Status = status::kNotFound;
    Out.Refused = Refusal::NoHandler;
    return Out;
  }
  return ReceiveS3Message(M, Buffer + kHeaderSize, MessageLength);
}

}  // namespace s3receiver
