// The processors that take the register path: window A's base is read from
// the device register at ready-to-boot. Every other processor takes the table
// path. The test is on CPUID leaf 0x80000001: EAX under
// PROCESSOR_SIGNATURE_MASK equals the signature, and EBX under the mask
// equals the bits.
#pragma once

#define DEVICE_WINDOW_REGISTER_PATH_EAX 0x00660F00u
#define DEVICE_WINDOW_REGISTER_PATH_EBX_MASK 0xF0000000u
#define DEVICE_WINDOW_REGISTER_PATH_EBX 0x20000000u
