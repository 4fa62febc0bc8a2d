# The firmware's sources, one list per module and per library of the package,
# each in the order the module's or library's INF lists its [Sources] (the
# folder's own headers, then its sources); a library's instruction-level part
# ([Sources.X64]) is a list of its own. Every build of the firmware (the
# shipped images, the host modules, the static library of the routine tests)
# and every EFI application of the rig takes its package sources from these
# lists and from nowhere else.
set(DWDXE_ROOT ${CMAKE_SOURCE_DIR})
set(DWDXE_PKG ${DWDXE_ROOT}/DeviceWindowPkg)
set(DWDXE_RIG ${DWDXE_ROOT}/rig)

# Firmware code sees the package's one include folder only.
set(DWDXE_FIRMWARE_INCLUDES ${DWDXE_PKG}/Include)
# The rig (platform model, engines, runner, tests) sees the package and itself.
set(DWDXE_RIG_INCLUDES ${DWDXE_RIG} ${DWDXE_FIRMWARE_INCLUDES} ${DWDXE_ROOT})

# dwdxe_sources(VAR DIR FILE...): VAR holds each FILE under DIR.
function(dwdxe_sources VAR DIR)
  list(TRANSFORM ARGN PREPEND ${DIR}/ OUTPUT_VARIABLE Files)
  set(${VAR} ${Files} PARENT_SCOPE)
endfunction()

# Modules.
dwdxe_sources(DWDXE_DEVICEWINDOWDXE_SOURCES ${DWDXE_PKG}/DeviceWindowDxe
  DeviceWindow.h
  DeviceWindowEntry.cpp
  MmioWindowTable.cpp
  ReserveMmioWindows.cpp
  DsdtLocator.cpp
  ReadyToBootPublish.cpp)
dwdxe_sources(DWDXE_KELS3SAVELIBIMAGE_SOURCES ${DWDXE_PKG}/KelS3SaveLibImage
  KelS3SaveLibImage.cpp)

# The package's own libraries.
dwdxe_sources(DWDXE_AMLPATCHLIB_SOURCES ${DWDXE_PKG}/Library/AmlPatchLib
  AmlPatcher.cpp
  DsdtNamePatch.cpp)
dwdxe_sources(DWDXE_DIAGNOSTICSLIB_SOURCES ${DWDXE_PKG}/Library/DiagnosticsLib
  CoreClockFrequency.cpp
  DebugPrint.cpp
  FatalHalt.cpp
  QueryHaltIntercept.cpp)
dwdxe_sources(DWDXE_HEAPBUFFERLISTLIB_SOURCES ${DWDXE_PKG}/Library/HeapBufferListLib
  HeapBufferList.cpp)
dwdxe_sources(DWDXE_KELS3SAVELIB_SOURCES ${DWDXE_PKG}/Library/KelS3SaveLib
  KelS3LibTable.h
  KelS3LibTable.cpp
  KelS3SaveLib.cpp)

# The EDK II-named libraries, and the GUID definitions an EDK II build would
# generate (AutoGen).
dwdxe_sources(DWDXE_BASELIB_SOURCES ${DWDXE_PKG}/Library/BaseLib
  CheckSum.cpp
  LinkedList.cpp
  ProcessorSignature.cpp)
dwdxe_sources(DWDXE_BASELIB_X64_SOURCES ${DWDXE_PKG}/Library/BaseLib
  X64/ProcessorX64.cpp)
dwdxe_sources(DWDXE_BASEMEMORYLIB_SOURCES ${DWDXE_PKG}/Library/BaseMemoryLib
  BaseMemoryLib.cpp)
dwdxe_sources(DWDXE_BASEMEMORYLIB_X64_SOURCES ${DWDXE_PKG}/Library/BaseMemoryLib
  X64/MemoryRepStr.cpp)
dwdxe_sources(DWDXE_COMPILERINTRINSICSLIB_SOURCES ${DWDXE_PKG}/Library/CompilerIntrinsicsLib
  CompilerIntrinsics.cpp)
dwdxe_sources(DWDXE_HOBLIB_SOURCES ${DWDXE_PKG}/Library/HobLib
  HobLib.cpp)
dwdxe_sources(DWDXE_IOLIB_X64_SOURCES ${DWDXE_PKG}/Library/IoLib
  X64/IoX64.cpp)
dwdxe_sources(DWDXE_MEMORYALLOCATIONLIB_SOURCES ${DWDXE_PKG}/Library/MemoryAllocationLib
  MemoryAllocationLib.cpp)
dwdxe_sources(DWDXE_PCDLIB_SOURCES ${DWDXE_PKG}/Library/PcdLib
  PcdLib.cpp)
dwdxe_sources(DWDXE_UEFIBOOTSERVICESTABLELIB_SOURCES ${DWDXE_PKG}/Library/UefiBootServicesTableLib
  UefiBootServicesTableLib.cpp)
dwdxe_sources(DWDXE_UEFILIB_SOURCES ${DWDXE_PKG}/Library/UefiLib
  UefiLib.cpp)
dwdxe_sources(DWDXE_AUTOGEN_SOURCES ${DWDXE_PKG}/AutoGen
  Guids.cpp)

# What the builds combine. The driver module with the package libraries it
# carries; the image with the S3 save library only, with its own entry.
set(DWDXE_DRIVER_SOURCES ${DWDXE_DEVICEWINDOWDXE_SOURCES} ${DWDXE_KELS3SAVELIB_SOURCES}
    ${DWDXE_HEAPBUFFERLISTLIB_SOURCES} ${DWDXE_DIAGNOSTICSLIB_SOURCES} ${DWDXE_AMLPATCHLIB_SOURCES})
set(DWDXE_S3LIB_IMAGE_SOURCES ${DWDXE_KELS3SAVELIB_SOURCES} ${DWDXE_DIAGNOSTICSLIB_SOURCES}
    ${DWDXE_KELS3SAVELIBIMAGE_SOURCES})
# The EDK II-named libraries: the portable parts every build takes; the
# instruction-level parts (with the compiler intrinsics) only the shipped
# images take, where the host builds take the rig's host back end instead.
set(DWDXE_LIB_COMMON_SOURCES ${DWDXE_BASELIB_SOURCES} ${DWDXE_BASEMEMORYLIB_SOURCES} ${DWDXE_HOBLIB_SOURCES}
    ${DWDXE_MEMORYALLOCATIONLIB_SOURCES} ${DWDXE_PCDLIB_SOURCES} ${DWDXE_UEFIBOOTSERVICESTABLELIB_SOURCES}
    ${DWDXE_UEFILIB_SOURCES} ${DWDXE_AUTOGEN_SOURCES})
# The S3-only image takes the libraries its INF resolves to: all but HobLib.
set(DWDXE_S3LIB_IMAGE_LIBRARIES ${DWDXE_BASELIB_SOURCES} ${DWDXE_BASEMEMORYLIB_SOURCES}
    ${DWDXE_MEMORYALLOCATIONLIB_SOURCES} ${DWDXE_PCDLIB_SOURCES} ${DWDXE_UEFIBOOTSERVICESTABLELIB_SOURCES}
    ${DWDXE_UEFILIB_SOURCES} ${DWDXE_AUTOGEN_SOURCES})
set(DWDXE_LIB_TARGET_SOURCES ${DWDXE_BASELIB_X64_SOURCES} ${DWDXE_BASEMEMORYLIB_X64_SOURCES}
    ${DWDXE_IOLIB_X64_SOURCES} ${DWDXE_COMPILERINTRINSICSLIB_SOURCES})
dwdxe_sources(DWDXE_LIB_HOST_SOURCES ${DWDXE_RIG}/hostlib
  HostMachine.h
  HostMachine.cpp
  HostMemory.cpp)

set(DWDXE_DRIVER_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics -Wall -Wextra -Werror=return-type)
