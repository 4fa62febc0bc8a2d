// EFI_SMM_COMMUNICATION_PROTOCOL and the SMM side it reaches: Communicate
// records the exact bytes and size it is handed and passes the message to
// the handler registered under its header GUID. The one handler modelled is
// the S3 save table receiver (gKelS3SaveSmmHandlerGuid): on the close command
// it follows the message to the shared private record and its table, while
// the caller still holds them, and records what it found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "uefi/Protocol/SmmCommunication.h"
#include "binding/Status.h"

namespace sim {

class Platform;

struct SmmCommunicateCall {
  uint64_t This = 0;
  uint64_t Buffer = 0;
  std::optional<uint64_t> Size;  // *CommSize as handed; none for a NULL size pointer
  std::vector<uint8_t> Bytes;    // the buffer's bytes over that size (or the header's length)
  EFI_STATUS Status = status::kSuccess;
};

// What the S3 save table receiver found behind one close message.
struct S3CloseReceipt {
  uint32_t Command = 0;
  uint64_t PrivateData = 0;
  bool PrivateDataLive = false;  // a live pool buffer of at least 16 bytes
  uint8_t Locked = 0;
  uint8_t Closed = 0;
  uint64_t Table = 0;
  bool TableLive = false;  // a live pool buffer holding at least the 48-byte header
  uint64_t TableBufferSize = 0;
  uint32_t Signature = 0;
  uint64_t TableSize = 0;
  uint64_t NextOffset = 0;
  std::optional<uint16_t> EndMarker;       // UINT16 at NextOffset, when inside the buffer
  std::optional<uint32_t> BoundaryMarker;  // UINT32 at TableSize, when inside the buffer
};

class SmmCommunication {
 public:
  explicit SmmCommunication(Platform &Owner) : P(Owner) {}

  EFI_STATUS Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize);

  bool Present = true;  // false: the protocol is not installed
  void Publish();
  uint64_t Interface() const { return Installed; }

  const std::vector<SmmCommunicateCall> &Calls() const { return CallList; }
  const std::vector<S3CloseReceipt> &Receipts() const { return ReceiptList; }

 private:
  uint64_t BufferExtent(uint64_t Address) const;
  EFI_STATUS Deliver(uint64_t Buffer, uint64_t MessageLength);
  EFI_STATUS ReceiveS3Message(uint64_t Message, uint64_t MessageLength);
  // Bytes from Address on inside one live pool buffer; 0 when it is none.
  uint64_t LiveBytes(uint64_t Address) const;
  void Fault(std::string Message);

  Platform &P;
  uint64_t Installed = 0;
  std::vector<SmmCommunicateCall> CallList;
  std::vector<S3CloseReceipt> ReceiptList;
};

}  // namespace sim
