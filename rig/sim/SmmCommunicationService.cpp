#include "SmmCommunicationService.h"

#include <cstring>

#include "KelS3Lib.h"
#include "Arena.h"
#include "GuidUtil.h"
#include "Platform.h"
#include "binding/Contract.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace sim {

namespace {
const EFI_GUID kSmmCommunicationGuid = binding::kSmmCommunicationProtocolGuid;
const EFI_GUID kS3ReceiverGuid = binding::kKelS3SaveSmmHandlerGuid;
constexpr uint64_t kHeaderSize = offsetof(EFI_SMM_COMMUNICATE_HEADER, Data);
constexpr char kService[] = "SmmCommunication.Communicate";

template <typename T>
T ReadAt(uint64_t Address) {
  T Value;
  std::memcpy(&Value, Arena::At<const void>(Address), sizeof Value);
  return Value;
}
}  // namespace

void SmmCommunication::Publish() {
  if (!Present) return;
  Installed = P.BuildServiceTable(ServiceTable::SmmCommunication, sizeof(EFI_SMM_COMMUNICATION_PROTOCOL));
  P.InstallProtocol(kSmmCommunicationGuid, Installed);
}

void SmmCommunication::Fault(std::string Message) { P.Log().AddFault(kService, std::move(Message)); }

uint64_t SmmCommunication::LiveBytes(uint64_t Address) const {
  const PoolBlock *Block = P.GetPool().Find(Address);
  if (Block == nullptr || Block->Freed) return 0;
  return Block->Address + Block->Size - Address;
}

// The bytes from Address to the end of the buffer it lies in: a live pool
// buffer, the communication buffer the platform provides, or else (a buffer
// a scenario placed itself) the arena.
uint64_t SmmCommunication::BufferExtent(uint64_t Address) const {
  if (const PoolBlock *Block = P.GetPool().Find(Address)) return Block->Freed ? 0 : LiveBytes(Address);
  const uint64_t Provided = P.GetPcds().ProvidedCommBuffer();
  if (Provided != 0 && Address >= Provided && Address - Provided < PcdDatabase::kCommBufferSize) {
    return Provided + PcdDatabase::kCommBufferSize - Address;
  }
  if (!Arena::Instance().Contains(Address)) return 0;
  return Arena::kBase + Arena::kSize - Address;
}

// A buffer is taken as the reference core takes it: the header must lie in
// it, and the message its header announces too. A NULL size pointer means
// "header plus MessageLength".
EFI_STATUS SmmCommunication::Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer,
                                         UINTN *CommSize) {
  SmmCommunicateCall &Call = CallList.emplace_back();
  Call.This = Arena::AddressOf(This);
  Call.Buffer = Arena::AddressOf(CommBuffer);
  if (CommSize != nullptr) Call.Size = *CommSize;
  auto Refuse = [&](EFI_STATUS Status, std::string Why) {
    Fault(std::move(Why));
    Call.Status = Status;
    return Status;
  };
  if (CommBuffer == nullptr) return Refuse(status::kInvalidParameter, "NULL communication buffer");
  const uint64_t Extent = BufferExtent(Call.Buffer);
  if (Extent < kHeaderSize) {
    return Refuse(status::kInvalidParameter, "communication header outside its buffer");
  }
  uint64_t MessageLength = ReadAt<uint64_t>(Call.Buffer + offsetof(EFI_SMM_COMMUNICATE_HEADER, MessageLength));
  uint64_t Size = Call.Size.value_or(kHeaderSize + MessageLength);
  if (Size < kHeaderSize || Size > Extent) {
    return Refuse(status::kBadBufferSize, "communication size " + std::to_string(Size) + " does not fit the buffer");
  }
  const auto *Bytes = Arena::At<const uint8_t>(Call.Buffer);
  Call.Bytes.assign(Bytes, Bytes + Size);
  if (MessageLength > Size - kHeaderSize) {
    return Refuse(status::kBadBufferSize, "MessageLength " + std::to_string(MessageLength) + " beyond the size handed");
  }
  Call.Status = Deliver(Call.Buffer, MessageLength);
  if (CommSize != nullptr) *CommSize = kHeaderSize + MessageLength;
  return Call.Status;
}

EFI_STATUS SmmCommunication::Deliver(uint64_t Buffer, uint64_t MessageLength) {
  EFI_GUID Handler = ReadAt<EFI_GUID>(Buffer);
  if (!GuidEqual(Handler, kS3ReceiverGuid)) {
    Fault("no SMM handler for " + GuidText(Handler));
    return status::kNotFound;
  }
  return ReceiveS3Message(Buffer + kHeaderSize, MessageLength);
}

EFI_STATUS SmmCommunication::ReceiveS3Message(uint64_t Message, uint64_t MessageLength) {
  if (MessageLength < sizeof(KelS3SaveSmmMessage)) {
    Fault("S3 save message of " + std::to_string(MessageLength) + " bytes");
    return status::kInvalidParameter;
  }
  const auto Body = ReadAt<KelS3SaveSmmMessage>(Message);
  S3CloseReceipt &Receipt = ReceiptList.emplace_back();
  Receipt.Command = Body.Command;
  Receipt.PrivateData = Body.PrivateData;
  if (Body.Command != binding::kS3SmmCommandClose) {
    Fault("S3 save command " + std::to_string(Body.Command));
    return status::kUnsupported;
  }
  Receipt.PrivateDataLive = LiveBytes(Body.PrivateData) >= sizeof(KelS3LibPrivateData);
  if (!Receipt.PrivateDataLive) return status::kSuccess;
  const auto Record = ReadAt<KelS3LibPrivateData>(Body.PrivateData);
  Receipt.Locked = Record.Locked;
  Receipt.Closed = Record.Closed;
  Receipt.Table = Record.Table;
  Receipt.TableBufferSize = LiveBytes(Record.Table);
  Receipt.TableLive = Receipt.TableBufferSize >= sizeof(KelS3LibTableHeader);
  if (!Receipt.TableLive) return status::kSuccess;
  const auto Header = ReadAt<KelS3LibTableHeader>(Record.Table);
  Receipt.Signature = Header.Signature;
  Receipt.TableSize = Header.TableSize;
  Receipt.NextOffset = Header.NextOffset;
  if (Header.NextOffset <= Receipt.TableBufferSize - sizeof(uint16_t)) {
    Receipt.EndMarker = ReadAt<uint16_t>(Record.Table + Header.NextOffset);
  }
  if (Header.TableSize <= Receipt.TableBufferSize - sizeof(uint32_t)) {
    Receipt.BoundaryMarker = ReadAt<uint32_t>(Record.Table + Header.TableSize);
  }
  return status::kSuccess;
}

}  // namespace sim
