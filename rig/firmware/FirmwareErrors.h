// How the firmware library fails: input it cannot read as firmware (a file
// that is no flash image, volume or FFS file; a malformed INF), and a change
// it will not make to a sound image (no room, a GUID already there, a layout
// it does not understand). Both name the place and change nothing.
#pragma once

#include <stdexcept>
#include <string>

namespace fw {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace fw
