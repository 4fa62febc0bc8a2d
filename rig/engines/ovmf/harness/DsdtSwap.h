// The scenario's DSDT on real firmware: the firmware's DSDT uninstalled
// through the ACPI table protocol by the key the SDT walk gives, the
// scenario's installed, or, with window names, the firmware's own with the
// names it lacks appended; the firmware then points the FADT at it.
#pragma once

#include "HarnessOutput.h"
#include "Input.h"

namespace harness {

// Replaces the DSDT when the input has one or window names; writes a
// "dsdt-swap" record (and the firmware's table as "dsdt firmware" for the names).
EFI_STATUS SwapDsdt(const Input &In);
// The DSDT the FADT points at now (X_Dsdt before Dsdt); NULL without one.
const EFI_ACPI_DESCRIPTION_HEADER *CurrentDsdt();
// Writes the current DSDT as a "dsdt" record.
void ReportDsdt(out::DsdtPhase Phase);

}  // namespace harness
