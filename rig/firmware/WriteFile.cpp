/*
 * Writes the data to a neighbour named Path plus ".partial", then renames it to Path; on failure
 * it removes the neighbour and throws.
 */
#include "WriteFile.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fw {

void WriteWholeFile(const std::string &Path, ByteView Data) {
  const std::string Partial = Path + ".partial";
  std::ofstream Out(Partial, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
  // Closing flushes the buffer, so a late write error shows before the rename.
  Out.close();
  std::error_code Error;
  if (Out) std::filesystem::rename(Partial, Path, Error);
  if (!Out || Error) {
    std::filesystem::remove(Partial, Error);
    throw std::runtime_error(Path + ": cannot write the file");
  }
}

}  // namespace fw
