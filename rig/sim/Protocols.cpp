/*
 * Keeps the handle database: handles, the interfaces installed on them in order, and notify
 * registrations with a cursor each. Installing adds an interface and signals the matching
 * registrations' events; the notified code can then call LocateProtocol with its registration
 * token to fetch interfaces one at a time. Uninstalling adjusts the cursors and drops handles left
 * empty. Handles and tokens are addresses of small arena blocks, but they are recognised by lookup
 * in these lists, not by their signatures.
 */
#include "Protocols.h"

#include <algorithm>

#include "GuidUtil.h"
#include "Arena.h"
#include "Platform.h"
#include "binding/Status.h"

namespace sim {

namespace {
constexpr uint32_t kHandleSignature = 0x4C444E48;        // "HNDL"
constexpr uint32_t kRegistrationSignature = 0x59544F4E;  // "NOTY"
}  // namespace

uint64_t Protocols::NewHandle() {
  uint64_t Handle = P.GetArena().CarvePlatform(16, 8);
  *Arena::At<uint32_t>(Handle) = kHandleSignature;
  Handles.push_back(Handle);
  return Handle;
}

uint64_t Protocols::NewImageHandle() {
  uint64_t Handle = NewHandle();
  // Listed here so ForgetHandleIfEmpty keeps the handle even with no protocol on it.
  ImageHandles.push_back(Handle);
  return Handle;
}

bool Protocols::KnownHandle(uint64_t Handle) const {
  return std::find(Handles.begin(), Handles.end(), Handle) != Handles.end();
}

// Keeps installation order, which registration cursors index into.
std::vector<InstalledInterface> Protocols::InstancesOf(const EFI_GUID &Protocol) const {
  std::vector<InstalledInterface> Result;
  for (const InstalledInterface &I : Interfaces) {
    if (GuidEqual(I.Protocol, Protocol)) Result.push_back(I);
  }
  return Result;
}

EFI_STATUS Protocols::InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                               EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    return status::kInvalidParameter;
  }
  uint64_t Target = Arena::AddressOf(*Handle);
  if (Target != 0 && !KnownHandle(Target)) return status::kInvalidParameter;
  // A handle carries a protocol at most once, so HandleProtocol has a single match.
  if (Target != 0) {
    for (const InstalledInterface &I : Interfaces) {
      if (I.Handle == Target && GuidEqual(I.Protocol, *Protocol)) return status::kInvalidParameter;
    }
  }
  // The database lock is held at TPL_NOTIFY; notifies of the protocol's
  // registrations run when it is released, before the handle is written back.
  Events &E = P.GetEvents();
  // The misuse is only recorded; the installation still goes on.
  if (E.CurrentTpl() > TPL_NOTIFY) P.Log().AddFault("InstallProtocolInterface", "called above TPL_NOTIFY");
  EFI_TPL Old = E.HoldLock(TPL_NOTIFY);
  if (Target == 0) Target = NewHandle();
  // Added before the events are signalled, so a notify can already locate it.
  Interfaces.push_back({Target, *Protocol, Arena::AddressOf(Interface)});
  for (const NotifyRegistration &R : Registrations) {
    if (R.Active && GuidEqual(R.Protocol, *Protocol)) E.SignalEvent(Arena::At<void>(R.Event));
  }
  E.ReleaseLock(Old);
  *Handle = Arena::At<void>(Target);
  return status::kSuccess;
}

// The interface must be the one installed; a registration cursor past it
// moves back, so the interface behind it is still returned. A handle left
// without protocols is freed, as the core frees it (an image's own handle
// keeps its loaded-image protocol in the core and stays).
EFI_STATUS Protocols::UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  const uint64_t Target = Arena::AddressOf(Handle);
  if (Protocol == nullptr || !KnownHandle(Target)) return status::kInvalidParameter;
  auto Found = std::find_if(Interfaces.begin(), Interfaces.end(), [&](const InstalledInterface &I) {
    return I.Handle == Target && GuidEqual(I.Protocol, *Protocol) && I.Interface == Arena::AddressOf(Interface);
  });
  if (Found == Interfaces.end()) return status::kNotFound;
  // Position is the interface's index among those of the same protocol, counted before the erase.
  // With A, B, C and a cursor of 2 (C next), removing A (0) lowers it to 1, still C; removing C
  // (2) leaves it at 2, the end.
  size_t Position = 0;
  for (auto It = Interfaces.begin(); It != Found; ++It) Position += GuidEqual(It->Protocol, *Protocol);
  for (NotifyRegistration &R : Registrations) {
    if (GuidEqual(R.Protocol, *Protocol) && Position < R.Cursor) R.Cursor--;
  }
  Interfaces.erase(Found);
  ForgetHandleIfEmpty(Target);
  return status::kSuccess;
}

void Protocols::ForgetHandleIfEmpty(uint64_t Handle) {
  if (std::find(ImageHandles.begin(), ImageHandles.end(), Handle) != ImageHandles.end()) return;
  for (const InstalledInterface &I : Interfaces) {
    if (I.Handle == Handle) return;
  }
  // From here KnownHandle rejects the value; its arena block stays carved.
  Handles.erase(std::remove(Handles.begin(), Handles.end(), Handle), Handles.end());
}

EFI_STATUS Protocols::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  if (Protocol == nullptr || Interface == nullptr) return status::kInvalidParameter;
  *Interface = nullptr;
  // An unknown handle is an invalid parameter, while a known one without the protocol is
  // unsupported; the output is already NULL in both cases.
  if (!KnownHandle(Arena::AddressOf(Handle))) return status::kInvalidParameter;
  for (const InstalledInterface &I : Interfaces) {
    if (I.Handle == Arena::AddressOf(Handle) && GuidEqual(I.Protocol, *Protocol)) {
      *Interface = Arena::At<void>(I.Interface);
      return status::kSuccess;
    }
  }
  return status::kUnsupported;
}

EFI_STATUS Protocols::RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  if (Protocol == nullptr || Event == nullptr || Registration == nullptr) return status::kInvalidParameter;
  uint64_t Token = P.GetArena().CarvePlatform(16, 8);
  *Arena::At<uint32_t>(Token) = kRegistrationSignature;
  // The cursor starts at 0, so interfaces installed before the registration are returned too; no
  // event is signalled for them here.
  Registrations.push_back({Token, *Protocol, Arena::AddressOf(Event), 0, true});
  *Registration = Arena::At<void>(Token);
  return status::kSuccess;
}

EFI_STATUS Protocols::LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  if (Protocol == nullptr || Interface == nullptr) return status::kInvalidParameter;
  *Interface = nullptr;
  std::vector<InstalledInterface> Instances = InstancesOf(*Protocol);
  // Without a registration the answer is the protocol's oldest interface still installed.
  if (Registration == nullptr) {
    if (Instances.empty()) return status::kNotFound;
    *Interface = Arena::At<void>(Instances.front().Interface);
    return status::kSuccess;
  }
  for (NotifyRegistration &R : Registrations) {
    if (R.Token != Arena::AddressOf(Registration)) continue;
    if (!R.Active) {
      // The core frees a registration with its event: this is a use after free.
      P.Log().AddFault("LocateProtocol", "registration of a closed event");
      return status::kNotFound;
    }
    // A registration walks its own protocol, whatever GUID comes with it.
    std::vector<InstalledInterface> Registered = InstancesOf(R.Protocol);
    // Each success moves the cursor on by one. After two installs, two calls return them in order
    // and the third finds nothing until another install.
    if (R.Cursor >= Registered.size()) return status::kNotFound;
    *Interface = Arena::At<void>(Registered[R.Cursor++].Interface);
    return status::kSuccess;
  }
  P.Log().AddFault("LocateProtocol", "unknown registration");
  return status::kNotFound;
}

void Protocols::ForgetEvent(uint64_t Event) {
  // Deactivated rather than erased, so LocateProtocol can tell a closed event's token from one it
  // never issued.
  for (NotifyRegistration &R : Registrations) {
    if (R.Event == Event) R.Active = false;
  }
}

}  // namespace sim
