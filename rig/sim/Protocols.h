// The protocol database: handles, interfaces in installation order, protocol
// notifications with their registration cursors.
#pragma once

#include <cstdint>
#include <vector>

#include "uefi/UefiSpec.h"

namespace sim {

class Platform;

struct InstalledInterface {
  uint64_t Handle;
  EFI_GUID Protocol;
  uint64_t Interface;
};

class Protocols {
 public:
  explicit Protocols(Platform &Owner) : P(Owner) {}

  EFI_STATUS InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol, EFI_INTERFACE_TYPE InterfaceType,
                                      VOID *Interface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  EFI_STATUS LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);

  // Platform side.
  uint64_t NewHandle();
  // An image's handle: it stays valid when protocols on it are uninstalled.
  uint64_t NewImageHandle();
  void ForgetEvent(uint64_t Event);
  const std::vector<InstalledInterface> &Installed() const { return Interfaces; }
  std::vector<InstalledInterface> InstancesOf(const EFI_GUID &Protocol) const;

 private:
  struct NotifyRegistration {
    uint64_t Token;
    EFI_GUID Protocol;
    uint64_t Event;
    size_t Cursor;  // index into the protocol's instances
    bool Active;
  };
  bool KnownHandle(uint64_t Handle) const;
  void ForgetHandleIfEmpty(uint64_t Handle);

  Platform &P;
  std::vector<uint64_t> Handles;
  std::vector<uint64_t> ImageHandles;
  std::vector<InstalledInterface> Interfaces;
  std::vector<NotifyRegistration> Registrations;
};

}  // namespace sim
