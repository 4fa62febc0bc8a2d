#include "SmmCommunicationService.h"

#include <cstring>

#include "Arena.h"
#include "GuidUtil.h"
#include "Platform.h"
#include "binding/Contract.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace sim {

namespace {
const EFI_GUID kSmmCommunicationGuid = binding::kSmmCommunicationProtocolGuid;
using s3receiver::kHeaderSize;
constexpr char kService[] = "SmmCommunication.Communicate";

template <typename T>
T ReadAt(uint64_t Address) {
  T Value;
  std::memcpy(&Value, Arena::At<const void>(Address), sizeof Value);
  return Value;
}

// Bytes from Address on inside one live pool buffer; 0 when it is none.
uint64_t LiveBytes(Platform &P, uint64_t Address) {
  const PoolBlock *Block = P.GetPool().Find(Address);
  if (Block == nullptr || Block->Freed) return 0;
  return Block->Address + Block->Size - Address;
}

// The memory the SMM side reads: the arena, each buffer held as far as a
// live pool buffer holds it.
class PoolMemory {
 public:
  explicit PoolMemory(Platform &P) : P(P) {}
  uint64_t Held(uint64_t Address) const { return LiveBytes(P, Address); }
  void Read(uint64_t Address, void *To, size_t Length) const { std::memcpy(To, Arena::At<const void>(Address), Length); }

 private:
  Platform &P;
};
}  // namespace

void SmmCommunication::Publish() {
  if (!Present) return;
  Installed = P.BuildServiceTable(ServiceTable::SmmCommunication, sizeof(EFI_SMM_COMMUNICATION_PROTOCOL));
  P.InstallProtocol(kSmmCommunicationGuid, Installed);
}

void SmmCommunication::Fault(std::string Message) { P.Log().AddFault(kService, std::move(Message)); }

// The bytes from Address to the end of the buffer it lies in: a live pool
// buffer, the communication buffer the platform provides, or else (a buffer
// a scenario placed itself) the arena.
uint64_t SmmCommunication::BufferExtent(uint64_t Address) const {
  if (const PoolBlock *Block = P.GetPool().Find(Address)) return Block->Freed ? 0 : LiveBytes(P, Address);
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
  const s3receiver::Delivery D = s3receiver::Deliver(PoolMemory(P), Buffer, MessageLength);
  if (D.Receipted) ReceiptList.push_back(D.Receipt);
  switch (D.Refused) {
    case s3receiver::Refusal::None: break;
    case s3receiver::Refusal::NoHandler: Fault("no SMM handler for " + GuidText(ReadAt<EFI_GUID>(Buffer))); break;
    case s3receiver::Refusal::ShortMessage: Fault("S3 save message of " + std::to_string(MessageLength) + " bytes"); break;
    case s3receiver::Refusal::NotClose: Fault("S3 save command " + std::to_string(D.Receipt.Command)); break;
  }
  return D.Status;
}

}  // namespace sim
