#include "ScratchDir.h"

#include <unistd.h>

#include "RunnerError.h"

namespace support {

ScratchDir::ScratchDir(const std::string &Prefix) {
  std::string Template = (std::filesystem::temp_directory_path() / (Prefix + "-XXXXXX")).string();
  if (mkdtemp(Template.data()) == nullptr) throw RunnerError("cannot create a scratch directory in " + Template);
  Path_ = Template;
}

ScratchDir::~ScratchDir() {
  std::error_code Ignored;
  std::filesystem::remove_all(Path_, Ignored);
}

}  // namespace support
