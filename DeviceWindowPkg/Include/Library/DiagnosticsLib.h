// Debug print through the platform's print service, and the fatal stop.
#pragma once

#include "uefi/UefiBaseType.h"

extern "C" {
/**
  Hands a message to the debug print service, located anew on every call.

  @param[in] ErrorLevel  The message's level.
  @param[in] Format      The format; its arguments follow.

  @return  The service's answer, or the status of a failed LocateProtocol
           (the message is dropped).
**/
EFI_STATUS EFIAPI DebugPrint(UINT64 ErrorLevel, const CHAR8 *Format, ...);

/**
  Stops the machine: writes the halt marker and StopCode to the POST-code
  ports, then scrolls the code there for ever, unless an intercepting
  environment takes the stop (QueryHaltIntercept).

  @param[in] StopCode  The stop code (STOP_*).

  @retval FALSE  The stop was taken over; the caller goes on with its error path.
**/
BOOLEAN FatalHalt(UINT32 StopCode);

/**
  Offers StopCode to an environment that intercepts CPUID leaf 0xBACCD00B.

  @param[in] StopCode  The stop code.

  @return  0 on a processor; nonzero when the environment takes the stop.
**/
UINT16 QueryHaltIntercept(UINT32 StopCode);

/**
  The core clock in Hz from the P-state registers: the configured P-state on
  processors of the configuration-space signature, else the first enabled
  P-state definition.

  @return  The frequency; 256 when no definition is enabled, 0 for a zero divisor.
**/
UINT64 GetCoreClockFrequency(VOID);
}
