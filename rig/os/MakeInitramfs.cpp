// dwdxe-initramfs LIST OUTPUT: builds the initramfs of the inspection system
// from its list (InitramfsList.h), byte for byte the same on every run.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "InitramfsList.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::invalid_argument(Path + ": cannot be read");
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

std::string ReadText(const std::string &Path) {
  const std::vector<uint8_t> Bytes = ReadFile(Path);
  return {Bytes.begin(), Bytes.end()};
}

void WriteFile(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  const std::string Temporary = Path + ".part";
  {
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    if (!Out.flush()) throw std::invalid_argument(Temporary + ": cannot be written");
  }
  if (std::rename(Temporary.c_str(), Path.c_str()) != 0) throw std::invalid_argument(Path + ": cannot be written");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::cerr << "usage: dwdxe-initramfs LIST OUTPUT\n";
    return 2;
  }
  try {
    const auto Entries = dwos::ParseInitramfsList(ReadText(argv[1]), argv[1], ReadFile);
    WriteFile(argv[2], dwos::WriteNewcArchive(Entries));
  } catch (const std::exception &Error) {
    std::cerr << "dwdxe-initramfs: " << Error.what() << "\n";
    return 1;
  }
  return 0;
}
