// Stop codes shown on the POST-code port by FatalHalt. Bits 31:16 name the
// reporting unit (0x0008 heap buffer list, 0x000A S3 save library); bits 15:0
// hold four decimal digits, one per nibble.
#pragma once

#define STOP_HEAP_RUNTIME_POOL 0x00080211u
#define STOP_HEAP_BOOT_POOL 0x00080214u
#define STOP_HEAP_PROTOCOL_INSTALL 0x00080302u
#define STOP_S3_TABLE_SIGNATURE 0x000A0706u
#define STOP_S3_TABLE_BOUNDARY 0x000A0711u
#define STOP_S3_NO_COMM_BUFFER 0x000A0826u
#define STOP_S3_NO_SMM_COMMUNICATION 0x000A0840u
#define STOP_S3_MMCFG_DISABLED 0x000A0876u
#define STOP_S3_PRIVATE_DATA_ALLOC 0x000A0882u
#define STOP_S3_LOCK_EVENT 0x000A0905u
#define STOP_S3_CLOSE_EVENT 0x000A0922u
#define STOP_S3_LOCK_EVENT_CLOSE 0x000A0970u
#define STOP_S3_CLOSE_EVENT_CLOSE 0x000A0975u

// Level mask of every message the driver prints.
#define DEBUG_LEVEL_DEVICE_WINDOW 0x0004000000000000ULL
