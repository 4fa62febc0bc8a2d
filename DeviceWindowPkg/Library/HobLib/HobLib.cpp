// HobLib: the HOB list from the configuration table, found once and kept.
#include "Library/HobLib.h"
#include "DeviceWindowGuids.h"
#include "Library/BaseMemoryLib.h"
#include "Library/UefiBootServicesTableLib.h"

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
