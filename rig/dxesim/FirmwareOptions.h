// The options of `dxesim firmware list` and `dxesim firmware insert`.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dxesim {

struct FirmwareListOptions {
  std::string File;  // a flash image, a firmware volume or an FFS file
  bool Json = false;
};

struct FirmwareInsertOptions {
  std::string Firmware;
  std::vector<std::string> Files;     // FFS files, in the order they go in
  std::string Output;
  std::optional<std::string> Volume;  // a volume name GUID; none: the DXE core's volume
  bool Replace = false;
};

}  // namespace dxesim
