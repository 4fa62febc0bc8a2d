// AML encoding bytes (ACPI specification, AML grammar) that the DSDT patcher,
// its inspection and the name appender read and write.
#pragma once

#define AML_ZERO_OP 0x00
#define AML_ONE_OP 0x01
#define AML_NAME_OP 0x08
#define AML_BYTE_PREFIX 0x0A
#define AML_WORD_PREFIX 0x0B
#define AML_DWORD_PREFIX 0x0C
#define AML_STRING_PREFIX 0x0D
#define AML_DUAL_NAME_PREFIX 0x2E
#define AML_MULTI_NAME_PREFIX 0x2F
#define AML_QWORD_PREFIX 0x0E
#define AML_BUFFER_OP 0x11
#define AML_PACKAGE_OP 0x12
#define AML_ROOT_CHAR 0x5C
#define AML_PARENT_PREFIX_CHAR 0x5E
#define AML_NAME_CHAR__ 0x5F  // '_', the pad of a name segment shorter than four
#define AML_ONES_OP 0xFF

#define AML_NAME_SEG_SIZE 4
