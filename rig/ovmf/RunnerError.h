// What the QEMU/OVMF runner throws when it cannot do what it was asked: a
// missing program or firmware file, a bad ESP path, a tool that failed.
#pragma once

#include <stdexcept>
#include <string>

namespace ovmf {

class RunnerError : public std::runtime_error {
 public:
  explicit RunnerError(const std::string &What) : std::runtime_error(What) {}
};

}  // namespace ovmf
