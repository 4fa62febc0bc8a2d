/*
 * Swaps the function pointers in the boot services and DXE services tables for generated functions
 * that record a call and pass it on. Patch saves each firmware entry in mOriginal before
 * overwriting it, and the wrapper of that slot reads it from there. The wrapper of LocateProtocol
 * also gives recorded callers a patched copy of certain protocols, and Forward turns such a copy
 * back into the firmware's interface on the way down. Removal writes the saved entries back, so it
 * depends on an earlier install.
 */
#include "ServiceWrappers.h"

#include "CallRecorder.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace harness {

namespace {

enum class Table : UINT8 { BootServices, RuntimeServices, DxeServices, PcdProtocol, AcpiSdt, SmmCommunication, DebugPrint, CpuArch, Count };
constexpr UINTN kTables = static_cast<UINTN>(Table::Count);

// The firmware's entry of every slot, as found when the table was wrapped.
VOID *mOriginal[slots::kSlotCount];
// Each wrapped protocol: the firmware's interface and the copy handed out.
VOID *mInterface[kTables];
UINT8 mCopyPcd[sizeof(PCD_PROTOCOL)], mCopyAcpiSdt[sizeof(EFI_ACPI_SDT_PROTOCOL)],
    mCopySmm[sizeof(EFI_SMM_COMMUNICATION_PROTOCOL)], mCopyDebugPrint[sizeof(DebugPrintProtocol)],
    mCopyCpu[sizeof(EFI_CPU_ARCH_PROTOCOL)];

template <class A, class B> struct Same { static constexpr bool V = false; };
template <class A> struct Same<A, A> { static constexpr bool V = true; };
template <class T> struct Pointer { static constexpr bool V = false; using To = void; };
template <class T> struct Pointer<T *> { static constexpr bool V = true; using To = T; };

template <class T>
constexpr bool IsGuid() {
  return Same<T, const EFI_GUID *>::V || Same<T, EFI_GUID *>::V;
}
template <class T>
constexpr bool IsOutput() {  // a T ** argument: where the service puts what it returns
  return Pointer<T>::V && Pointer<typename Pointer<T>::To>::V;
}

template <class T>
UINT64 ToValue(T Value) {
  if constexpr (Pointer<T>::V) {
    return reinterpret_cast<UINT64>(Value);
  } else {
    return static_cast<UINT64>(Value);
  }
}
template <class T>
T FromValue(UINT64 Value) {
  if constexpr (Pointer<T>::V) {
    return reinterpret_cast<T>(Value);
  } else {
    return static_cast<T>(Value);
  }
}

// A protocol's copy as This goes on as the firmware's interface.
template <class T>
T Forward(T Value) {
  if constexpr (Pointer<T>::V) {
    // Copies and Kinds run in parallel: the copy found at an index belongs to the table kind at
    // the same index.
    const UINT8 *Copies[] = {mCopyPcd, mCopyAcpiSdt, mCopySmm, mCopyDebugPrint, mCopyCpu};
    const Table Kinds[] = {Table::PcdProtocol, Table::AcpiSdt, Table::SmmCommunication, Table::DebugPrint, Table::CpuArch};
    for (UINTN Index = 0; Index < 5; Index++) {
      if (reinterpret_cast<const VOID *>(Value) == Copies[Index]) {
        return reinterpret_cast<T>(mInterface[static_cast<UINTN>(Kinds[Index])]);
      }
    }
  }
  return Value;
}

template <class... A>
const EFI_GUID *GuidOf(A... Args) {
  // The fold runs left to right and keeps the first GUID pointer that is not null. The detour
  // through ToValue lets the cast compile for arguments that are no pointers.
  const EFI_GUID *Found = nullptr;
  ((IsGuid<A>() && Found == nullptr ? (Found = reinterpret_cast<const EFI_GUID *>(ToValue(Args))) : nullptr), ...);
  return Found;
}

// The value the last argument received, where it is a T **.
template <class... A>
bool OutputOf(UINT64 *Out, A... Args) {
  // Each T ** overwrites the one before, so the last decides alone: if it is null, nothing is
  // reported even when an earlier one was set.
  bool Has = false;
  ((IsOutput<A>() ? (Has = ToValue(Args) != 0, Out[0] = ToValue(Args)) : 0), ...);
  if (Has) Out[0] = *reinterpret_cast<const UINT64 *>(Out[0]);
  return Has;
}

void HandOutCopy(const EFI_GUID &Guid, VOID **Interface);

template <slots::Slot S, class Fn>
struct Wrapper;

// A slot the headers leave untyped: forwarded with ten arguments (those the
// caller did not pass are whatever its stack holds), four recorded.
template <slots::Slot S>
struct Wrapper<S, VOID *> {
  using Fn = UINT64(EFIAPI *)(UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64);
  static UINT64 EFIAPI Call(UINT64 A1, UINT64 A2, UINT64 A3, UINT64 A4, UINT64 A5, UINT64 A6, UINT64 A7, UINT64 A8,
                            UINT64 A9, UINT64 A10) {
    const Fn Original = reinterpret_cast<Fn>(mOriginal[static_cast<UINTN>(S)]);
    UINT64 Site = 0;
    // The return address has to be taken in Call itself, where level 0 leads to the service's
    // caller; in a helper it could name this wrapper.
    const UINTN Load = calls::LoadAt(__builtin_return_address(0), &Site);
    if (Load == 0) return Original(A1, A2, A3, A4, A5, A6, A7, A8, A9, A10);
    calls::CallIn In{S, Load, Site, {A1, A2, A3, A4}, 4, nullptr};
    calls::Planned Plan;
    const UINTN Frame = calls::Begin(In, &Plan);
    const UINT64 Result = Plan.Fails ? Plan.Answer : Original(A1, A2, A3, A4, A5, A6, A7, A8, A9, A10);
    calls::End(Frame, true, Result, false, 0, Plan.Injected);
    return Result;
  }
};

template <slots::Slot S, class R, class... A>
struct Wrapper<S, R(EFIAPI *)(A...)> {
  using Fn = R(EFIAPI *)(A...);
  static R EFIAPI Call(A... Args) {
    const Fn Original = reinterpret_cast<Fn>(mOriginal[static_cast<UINTN>(S)]);
    UINT64 Site = 0;
    const UINTN Load = calls::LoadAt(__builtin_return_address(0), &Site);
    if (Load == 0) return Original(Forward(Args)...);
    calls::CallIn In{S, Load, Site, {ToValue(Args)...}, sizeof...(A), GuidOf(Args...)};
    calls::Planned Plan;
    const UINTN Frame = calls::Begin(In, &Plan);
    if constexpr (Same<R, VOID>::V) {
      if (!Plan.Fails) Original(Forward(Args)...);
      calls::End(Frame, false, 0, false, 0, Plan.Injected);
    } else {
      const R Result = Plan.Fails ? FromValue<R>(Plan.Answer) : Original(Forward(Args)...);
      // Done before OutputOf reads the argument, so the recorded output is the pointer the image
      // really receives. Args[2] is LocateProtocol's Interface argument.
      if constexpr (S == slots::Slot::BootServices_LocateProtocol) {
        if (!Plan.Fails && Result == status::kSuccess) HandOutCopy(*In.Guid, FromValue<VOID **>(In.Args[2]));
      }
      UINT64 Output = 0;
      // Where the service returns a status, an output is read only after exact success; after an
      // error the caller's variable may never have been written.
      const bool Delivered = !Plan.Fails && (!Same<R, EFI_STATUS>::V || ToValue(Result) == status::kSuccess);
      const bool HasOutput = Delivered && OutputOf(&Output, Args...);
      calls::End(Frame, true, ToValue(Result), HasOutput, Output, Plan.Injected);
      return Result;
    }
  }
};

struct SlotEntry {
  Table In;
  UINT16 Offset;
  VOID *Entry;
};

#define WRAPPER_OF(T, M) \
  {Table::T, offsetof(SERVICE_TABLE_TYPE_##T, M), \
   reinterpret_cast<VOID *>(&Wrapper<slots::Slot::T##_##M, decltype(SERVICE_TABLE_TYPE_##T::M)>::Call)},
// An entry's position here must equal its slots::Slot value, because Patch saves by position and
// Wrapper looks up by slot. The assertion below compares the number of entries, not their order.
const SlotEntry kSlots[] = {
#define SERVICE(T, M, I) WRAPPER_OF(T, M)
#define UNSUPPORTED(T, M) WRAPPER_OF(T, M)
#include "sim/ServiceList.def"
#undef SERVICE
#undef UNSUPPORTED
};
#undef WRAPPER_OF
static_assert(sizeof kSlots / sizeof kSlots[0] == slots::kSlotCount, "a wrapper per slot");

// Replaces (Wrap) or restores every slot of one table at Base.
void Patch(Table Which, UINT8 *Base, bool Wrap) {
  for (UINTN Index = 0; Index < slots::kSlotCount; Index++) {
    if (kSlots[Index].In != Which) continue;
    VOID **Slot = reinterpret_cast<VOID **>(Base + kSlots[Index].Offset);
    // The table must still hold the firmware's entries here. Wrapping it twice would save a
    // wrapper as its own original, and the first call would recurse without end.
    if (Wrap) mOriginal[Index] = *Slot;
    *Slot = Wrap ? kSlots[Index].Entry : mOriginal[Index];
  }
}

struct Protocol {
  const EFI_GUID *Guid;
  Table Is;
  UINT8 *Copy;
  UINTN Size;
};
const Protocol kProtocols[] = {
    {&binding::kPcdProtocolGuid, Table::PcdProtocol, mCopyPcd, sizeof mCopyPcd},
    {&binding::kAcpiSdtProtocolGuid, Table::AcpiSdt, mCopyAcpiSdt, sizeof mCopyAcpiSdt},
    {&binding::kSmmCommunicationProtocolGuid, Table::SmmCommunication, mCopySmm, sizeof mCopySmm},
    {&binding::kDebugPrintProtocolGuid, Table::DebugPrint, mCopyDebugPrint, sizeof mCopyDebugPrint},
    {&binding::kCpuArchProtocolGuid, Table::CpuArch, mCopyCpu, sizeof mCopyCpu},
};

// The image gets a copy of a protocol we record, its slots wrapped; a
// protocol located anew (another instance) is copied anew.
void HandOutCopy(const EFI_GUID &Guid, VOID **Interface) {
  for (const Protocol &P : kProtocols) {
    if (!SameGuid(Guid, *P.Guid) || *Interface == nullptr) continue;
    VOID *&Known = mInterface[static_cast<UINTN>(P.Is)];
    // An interface already known keeps its copy. The copy itself must not become Known either, or
    // Forward would hand the firmware the copy instead of its interface.
    if (*Interface != Known && *Interface != P.Copy) {
      Known = *Interface;
      CopyBytes(P.Copy, Known, P.Size);
      Patch(P.Is, P.Copy, true);
    }
    *Interface = P.Copy;
  }
}

using Crc32Fn = EFI_STATUS(EFIAPI *)(VOID *Data, UINTN Size, UINT32 *Crc);

EFI_STATUS SetCrc(EFI_TABLE_HEADER *Header, Crc32Fn Crc32) {
  // UEFI defines a table's CRC32 with this field taken as zero, and the sum goes to a local so
  // that the field stays zero while it is computed.
  Header->CRC32 = 0;
  UINT32 Crc = 0;
  const EFI_STATUS Status = Crc32(Header, Header->HeaderSize, &Crc);
  Header->CRC32 = Crc;
  return Status;
}

DXE_SERVICES *DxeServices() {
  return static_cast<DXE_SERVICES *>(FindConfigurationTable(binding::kDxeServicesTableGuid));
}

EFI_STATUS PatchCoreTables(bool Wrap) {
  // Chosen before the tables change: gBs still has the firmware's entry when wrapping, but a
  // wrapper when restoring, so that case takes the saved one.
  const Crc32Fn Crc32 = reinterpret_cast<Crc32Fn>(
      Wrap ? gBs->CalculateCrc32 : mOriginal[static_cast<UINTN>(slots::Slot::BootServices_CalculateCrc32)]);
  Patch(Table::BootServices, reinterpret_cast<UINT8 *>(gBs), Wrap);
  EFI_STATUS Status = SetCrc(&gBs->Hdr, Crc32);
  DXE_SERVICES *Dxe = DxeServices();
  if (Dxe == nullptr) return EFI_ERROR(Status) ? Status : status::kNotFound;
  Patch(Table::DxeServices, reinterpret_cast<UINT8 *>(Dxe), Wrap);
  const EFI_STATUS DxeStatus = SetCrc(&Dxe->Hdr, Crc32);
  return EFI_ERROR(Status) ? Status : DxeStatus;
}

bool mInstalled = false;

}  // namespace

EFI_STATUS InstallRecording() {
  // Set before the result is known, so that RemoveRecording can still restore the entries after a
  // failed CRC32 or a missing DXE services table.
  mInstalled = true;
  return PatchCoreTables(true);
}

EFI_STATUS RemoveRecording() {
  // Without an install mOriginal is still empty, and restoring would write null into the slots.
  // Protocol copies already handed out keep their wrappers after removal.
  if (!mInstalled) return status::kNotStarted;
  mInstalled = false;
  return PatchCoreTables(false);
}

}  // namespace harness
