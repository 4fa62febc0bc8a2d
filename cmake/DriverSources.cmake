# One set of driver sources serves both builds: the shipped image and the
# host module. The library layer is the only difference: the processor, port
# and MMIO back end (lib/target or lib/host).
set(DWDXE_ROOT ${CMAKE_SOURCE_DIR})
file(GLOB DWDXE_DRIVER_SOURCES CONFIGURE_DEPENDS
  ${DWDXE_ROOT}/driver/*.cpp
  ${DWDXE_ROOT}/s3save/*.cpp
  ${DWDXE_ROOT}/heap/*.cpp
  ${DWDXE_ROOT}/diag/*.cpp)
file(GLOB DWDXE_LIB_COMMON_SOURCES CONFIGURE_DEPENDS ${DWDXE_ROOT}/lib/common/*.cpp)
file(GLOB DWDXE_LIB_TARGET_SOURCES CONFIGURE_DEPENDS ${DWDXE_ROOT}/lib/target/*.cpp)
file(GLOB DWDXE_LIB_HOST_SOURCES CONFIGURE_DEPENDS ${DWDXE_ROOT}/lib/host/*.cpp)

# An image that carries only the S3 save library, as other drivers of the
# platform do: same library sources, its own entry.
file(GLOB DWDXE_S3LIB_IMAGE_SOURCES CONFIGURE_DEPENDS
  ${DWDXE_ROOT}/s3save/*.cpp
  ${DWDXE_ROOT}/diag/*.cpp
  ${DWDXE_ROOT}/tools/s3libimage/*.cpp)

set(DWDXE_DRIVER_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics -Wall -Wextra -Werror=return-type)
