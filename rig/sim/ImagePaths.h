// Where an engine finds the two images it loads: the driver, and the image
// that carries only the S3 save library.
#pragma once

#include <cstdlib>
#include <string>

namespace sim {

struct ImagePaths {
  std::string Driver;
  std::string S3SaveLibOnly;

  // The paths the build recorded, unless the environment variable names a
  // directory that holds both files.
  static ImagePaths Resolve(const char *BuiltDriver, const char *BuiltS3SaveLibOnly, const char *DirectoryVariable,
                            const char *DriverFile, const char *S3SaveLibOnlyFile) {
    ImagePaths Paths{BuiltDriver, BuiltS3SaveLibOnly};
    if (const char *Directory = std::getenv(DirectoryVariable)) {
      Paths.Driver = std::string(Directory) + "/" + DriverFile;
      Paths.S3SaveLibOnly = std::string(Directory) + "/" + S3SaveLibOnlyFile;
    }
    return Paths;
  }
  // DeviceWindowDxe.efi and KelS3SaveLibImage.efi as this build makes them
  // (empty without the image build); DWDXE_IMAGE_DIR names another directory.
  static ImagePaths Shipped();
};

}  // namespace sim
