// The device window table: window A (entry 0) and window B (entry 1).
#pragma once

#include "uefi/UefiBaseType.h"

// Lays out the entries of a two-window table and the source block whose fixed-size records each
// carry a base and a length.
#define MMIO_WINDOW_IO_SPACE_ATTRIBUTES 0xFFFFFFFFFFFFFFFFull
#define MMIO_WINDOW_SOURCE_HANDLE 0xA029u
#define MMIO_WINDOW_SOURCE_RECORDS_OFFSET 0x2C0u
#define MMIO_WINDOW_SOURCE_RECORD_SIZE 0x58u
#define MMIO_WINDOW_SOURCE_RECORD_COUNT 8u
#define MMIO_WINDOW_SOURCE_ENABLE_OFFSET 0x590u
#define MMIO_WINDOW_SOURCE_SELECT_OFFSET 0x592u
// One past the select byte at 0x592; a block this long also holds all eight records, which end at
// 0x2C0 + 8 * 0x58 = 0x580.
#define MMIO_WINDOW_SOURCE_MIN_SIZE 0x593u

struct MmioWindowEntry {
  UINT64 Base;
  UINT64 Length;
  UINT64 GcdType;
  UINT64 Attributes;
};
static_assert(sizeof(MmioWindowEntry) == 32 && offsetof(MmioWindowEntry, Length) == 8 &&
                  offsetof(MmioWindowEntry, GcdType) == 16 && offsetof(MmioWindowEntry, Attributes) == 24,
              "MmioWindowEntry");

struct WindowSourceRecord {
  UINT64 Base;
  UINT64 Length;
  UINT8 Opaque[72];
};
static_assert(sizeof(WindowSourceRecord) == 0x58, "WindowSourceRecord");
