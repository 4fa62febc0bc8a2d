// dwdxe-initramfs LIST OUTPUT: builds the initramfs of the inspection system
// from its list (InitramfsList.h), byte for byte the same on every run.
#include <iostream>
#include <stdexcept>

#include "InitramfsList.h"
#include "support/Files.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::optional<std::vector<uint8_t>> Bytes = support::ReadFileBytes(Path);
  if (!Bytes) throw std::invalid_argument(Path + ": cannot be read");
  return std::move(*Bytes);
}

std::string ReadText(const std::string &Path) {
  const std::vector<uint8_t> Bytes = ReadFile(Path);
  return {Bytes.begin(), Bytes.end()};
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::cerr << "usage: dwdxe-initramfs LIST OUTPUT\n";
    return 2;
  }
  try {
    const auto Entries = dwos::ParseInitramfsList(ReadText(argv[1]), argv[1], ReadFile);
    if (!support::WriteFileBytes(argv[2], dwos::WriteNewcArchive(Entries))) {
      throw std::invalid_argument(std::string(argv[2]) + ": cannot be written");
    }
  } catch (const std::exception &Error) {
    std::cerr << "dwdxe-initramfs: " << Error.what() << "\n";
    return 1;
  }
  return 0;
}
