// HobLib: the HOB list from the configuration table, found once and kept.
#include "../../include/Library/HobLib.h"
#include "../../include/DeviceWindowGuids.h"
#include "../../include/Library/BaseMemoryLib.h"
#include "../../include/Library/UefiBootServicesTableLib.h"

static VOID *mHobList = NULL;

extern "C" VOID *GetHobList(VOID) {
  if (mHobList != NULL || gST == NULL) {
    return mHobList;
  }
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid(&gST->ConfigurationTable[Index].VendorGuid, &gEfiHobListGuid)) {
      mHobList = gST->ConfigurationTable[Index].VendorTable;
      break;
    }
  }
  return mHobList;
}
