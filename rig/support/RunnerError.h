// What the process helpers, and the runners built on them, throw when they
// cannot do what they were asked: a program that cannot start or runs past
// its time, a scratch directory that cannot be made; for the QEMU runner a
// missing program or firmware file, a bad ESP path, a tool that failed.
#pragma once

#include <stdexcept>
#include <string>

namespace support {

class RunnerError : public std::runtime_error {
 public:
  explicit RunnerError(const std::string &What) : std::runtime_error(What) {}
};

}  // namespace support
