/*
 * Checks the input's header, then walks its records and sorts each by tag into the arrays and
 * fields of an Input. The first error ends the walk and is returned as text, leaving Out partly
 * filled. Counts continue from what Out holds, so it should be a fresh Input. HOB and DSDT
 * payloads stay as spans into the input bytes, which must therefore outlive Out; the other
 * payloads are copied.
 */
#include "Input.h"
#include "binding/Contract.h"

namespace harness {

namespace {

// The size must match exactly, so a record laid out differently is refused rather than read in
// part. Copying byte by byte puts no alignment demand on the payload.
template <typename T>
bool Take(const Span &Payload, T *Out) {
  if (Payload.Length != sizeof(T)) return false;
  CopyBytes(Out, Payload.Data, sizeof(T));
  return true;
}

// Four printable bytes per name, none of them NUL.
const char *TakeNames(const Span &Payload, Input *Out) {
  // AddRecord makes the opposite check for a DSDT record, so the two exclude each other in
  // whichever order they arrive.
  if (Out->Dsdt.Data != nullptr) return "window names for the firmware's DSDT beside a DSDT of the scenario";
  if (Out->WindowNameCount != 0) return "a second window names record";
  if (Payload.Length == 0 || Payload.Length % kWindowNameSize != 0 || Payload.Length / kWindowNameSize > kMaxWindowNames)
    return "a window names record of the wrong size";
  for (UINTN Index = 0; Index < Payload.Length; Index++) {
    if (Payload.Data[Index] == 0) return "a window name with a NUL byte";
  }
  for (UINTN Name = 0; Name < Payload.Length / kWindowNameSize; Name++) {
    // Each row of WindowNames is one byte longer than a name and starts zeroed, so the byte left
    // untouched here is the terminator.
    CopyBytes(Out->WindowNames[Name], Payload.Data + Name * kWindowNameSize, kWindowNameSize);
  }
  Out->WindowNameCount = Payload.Length / kWindowNameSize;
  return nullptr;
}

const char *AddRecord(UINT16 Tag, const Span &Payload, Input *Out) {
  switch (static_cast<InputTag>(Tag)) {
    case InputTag::Pcd:
      if (Out->PcdCount == Input::kMaxPcds) return "too many PCD records";
      // The count moves on even when the size is wrong, but the error then ends the parse. The
      // limit is tested first because the slot's address is taken before Take runs.
      return Take(Payload, &Out->Pcds[Out->PcdCount++]) ? nullptr : "a PCD record of the wrong size";
    case InputTag::Hob:
      if (Out->HobCount == Input::kMaxHobs) return "too many HOB records";
      Out->Hobs[Out->HobCount++] = Payload;
      return nullptr;
    case InputTag::Dsdt:
      if (Payload.Length < binding::kAcpiHeaderSize) return "a DSDT shorter than its header";
      if (Out->WindowNameCount != 0) return "a DSDT of the scenario beside window names for the firmware's DSDT";
      // A later DSDT record replaces an earlier one, as with the services and symbols records
      // below; window names and dispatch records may come only once.
      Out->Dsdt = Payload;
      return nullptr;
    case InputTag::Step:
      if (Out->StepCount == Input::kMaxSteps) return "too many timeline steps";
      return Take(Payload, &Out->Steps[Out->StepCount++]) ? nullptr : "a step record of the wrong size";
    case InputTag::Services:
      return Take(Payload, &Out->Services) ? nullptr : "a services record of the wrong size";
    case InputTag::ModuleSymbols:
      return Take(Payload, &Out->Symbols) ? nullptr : "a symbols record of the wrong size";
    case InputTag::WindowNames:
      return TakeNames(Payload, Out);
    case InputTag::DispatchFiles:
      if (Out->Dispatched) return "a second dispatch record";
      Out->Dispatched = true;
      return Take(Payload, &Out->Dispatch) ? nullptr : "a dispatch record of the wrong size";
    case InputTag::Protocol:
      if (Out->ProtocolCount == Input::kMaxProtocols) return "too many protocol records";
      return Take(Payload, &Out->Protocols[Out->ProtocolCount++]) ? nullptr : "a protocol record of the wrong size";
    case InputTag::Failure:
      if (Out->FailureCount == Input::kMaxFailures) return "too many planned failures";
      return Take(Payload, &Out->Failures[Out->FailureCount++]) ? nullptr : "a failure record of the wrong size";
  }
  return "a record of an unknown tag";
}

}  // namespace

const char *ParseInput(const UINT8 *Bytes, UINTN Size, Input *Out) {
  InputHeader Header;
  if (Size < sizeof Header) return "shorter than its header";
  CopyBytes(&Header, Bytes, sizeof Header);
  if (Header.Magic != kInputMagic || Header.Version != kInputVersion) return "not a harness input of this version";
  if (Header.Size != Size) return "its size field disagrees with the file";
  UINTN Offset = sizeof Header;
  for (UINT32 Index = 0; Index < Header.Records; Index++) {
    RecordHeader Record;
    // Offset never passes Size, because each advance is checked first, so this subtraction cannot
    // wrap; adding to Offset instead could.
    if (Size - Offset < sizeof Record) return "a record header beyond the end";
    CopyBytes(&Record, Bytes + Offset, sizeof Record);
    Offset += sizeof Record;
    // Payloads are padded to a multiple of 8: a length of 13 gives 20 & ~7 = 16 bytes to step
    // over, while AddRecord still sees 13.
    const UINTN Padded = (UINTN{Record.Length} + 7) & ~UINTN{7};
    if (Size - Offset < Padded) return "a record beyond the end";
    if (const char *Error = AddRecord(Record.Tag, Span{Bytes + Offset, Record.Length}, Out)) return Error;
    Offset += Padded;
  }
  // The record count and the file size must agree, so leftover bytes are an error too.
  return Offset == Size ? nullptr : "bytes after the last record";
}

}  // namespace harness
