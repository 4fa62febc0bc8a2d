/*
 * Hands the image paths recorded at build time to Resolve, along with the override variable and
 * file names.
 */
#include "ImagePaths.h"

namespace sim {

ImagePaths ImagePaths::Shipped() {
#ifndef DWDXE_EFI_IMAGE_PATH
// Only the first macro is tested, so a build defines both or neither.
#define DWDXE_EFI_IMAGE_PATH ""
#define DWDXE_S3LIB_EFI_IMAGE_PATH ""
#endif
  return Resolve(DWDXE_EFI_IMAGE_PATH, DWDXE_S3LIB_EFI_IMAGE_PATH, "DWDXE_IMAGE_DIR", "DeviceWindowDxe.efi",
                 "KelS3SaveLibImage.efi");
}

}  // namespace sim
