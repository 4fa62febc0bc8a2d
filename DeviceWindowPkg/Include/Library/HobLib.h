// HobLib: the HOB list of the configuration table.
#pragma once

#include "uefi/Pi/Hob.h"

extern "C" {
/**
  Finds the HOB list under EFI_HOB_LIST_GUID in the recorded system table's
  configuration table on the first call and keeps it.

  @return  The HOB list, or NULL when there is none.
**/
VOID *GetHobList(VOID);
}
