// EFI_SMM_COMMUNICATION_PROTOCOL and the SMM side it reaches: Communicate
// records the exact bytes and size it is handed and passes the message to
// the SMM side the harness shares (rig/smm/S3Receiver.h): the handler under
// its header GUID, the S3 save table receiver, which on the close command
// follows the message to the shared private record and its table while the
// caller still holds them. The receiver reads the platform's memory and
// takes a buffer as held where a live pool buffer holds it; each receipt is
// recorded, and each refusal is a fault of the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "smm/S3Receiver.h"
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

// What the S3 save table receiver found behind one message (rig/smm).
using S3CloseReceipt = s3receiver::CloseReceipt;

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
  void Fault(std::string Message);

  Platform &P;
  uint64_t Installed = 0;
  std::vector<SmmCommunicateCall> CallList;
  std::vector<S3CloseReceipt> ReceiptList;
};

}  // namespace sim
