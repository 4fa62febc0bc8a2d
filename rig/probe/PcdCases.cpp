// The PCD protocol: present, and what its size query answers.
#include "Library/UefiBootServicesTableLib.h"
#include "Probe.h"
#include "uefi/Protocol/PcdProtocol.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace probe {
namespace {

PCD_PROTOCOL *Pcd() {
  VOID *Interface = NULL;
  return gBS->LocateProtocol(&binding::kPcdProtocolGuid, NULL, &Interface) == status::kSuccess
             ? static_cast<PCD_PROTOCOL *>(Interface)
             : NULL;
}

// Token 1 is the first dynamic token of any PCD database. A size is small; an
// answer with the top bit set is a status code handed back as a size.
void Size() {
  PCD_PROTOCOL *Service = Pcd();
  if (Service == NULL) return;
  YesNoFact("pcd.get_size.answers_a_status", (Service->GetSize(1) >> 63) != 0);
}

// Real firmware reads whatever lies past its database for a token it lacks.
void UnknownToken() {
  PCD_PROTOCOL *Service = Pcd();
  if (Service == NULL) return;
  if (OnRealFirmware()) {
    Unprobed("pcd.get64.unknown_token");
    Unprobed("pcd.set64.unknown_token");
    return;
  }
  HexFact("pcd.get64.unknown_token", Service->Get64(0x7FFFFFF0));
  StatusFact("pcd.set64.unknown_token", Service->Set64(0x7FFFFFF0, 1));
}

const ProbeCase kCases[] = {
    {"size", Size},
    {"unknown_token", UnknownToken},
};

}  // namespace

PROBE_AREA(kPcdArea, "pcd", kCases);

}  // namespace probe
