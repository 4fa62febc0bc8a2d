// The scenario's DSDT on real firmware: the firmware's DSDT uninstalled
// through the ACPI table protocol by the key the SDT walk gives, the
// scenario's installed, or, with window names, the firmware's own with the
// names it lacks appended; the firmware then points the FADT at it.
#pragma once

#include "Input.h"

namespace harness {

// Replaces the DSDT when the input has one or window names; writes
// "DXH dsdt-swap ..." (and "DXH dsdt firmware ..." for the names).
EFI_STATUS SwapDsdt(const Input &In);
// The DSDT the FADT points at now (X_Dsdt before Dsdt); NULL without one.
const EFI_ACPI_DESCRIPTION_HEADER *CurrentDsdt();
// Writes "DXH dsdt <Phase> <address> <bytes>" for the current DSDT.
void ReportDsdt(const char *Phase);

}  // namespace harness
