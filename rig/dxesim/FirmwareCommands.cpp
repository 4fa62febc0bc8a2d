// dxesim firmware list / insert: a firmware image read into a tree and shown,
// or FFS files put into its DXE volume.
#include <filesystem>
#include <iostream>
#include <ostream>
#include <stdexcept>

#include "AmlFile.h"
#include "Commands.h"
#include "Errors.h"
#include "FirmwareReport.h"
#include "firmware/Insert.h"
#include "Numbers.h"
#include "firmware/Tree.h"
#include "firmware/FirmwareErrors.h"
#include "support/Files.h"

namespace dxesim {

namespace {

namespace fs = std::filesystem;

// Runs Work, turning the firmware library's bad input into the runner's.
template <typename Work>
auto AsRunnerInput(Work &&Run) {
  // Only fw::InputError is translated here. An exception of another type passes through unchanged,
  // which lets RunFirmwareInsert tell a refusal from bad input.
  try {
    return Run();
  } catch (const fw::InputError &Error) {
    throw InputError(Error.what());
  }
}

// Two existing files are compared by identity, so a link to the image or another spelling of its
// path counts as the same file. equivalent() needs existing files, so otherwise the normalized
// paths are compared. The error_code overloads keep a file system error from throwing.
bool SameFile(const std::string &A, const std::string &B) {
  std::error_code Error;
  if (fs::exists(A, Error) && fs::exists(B, Error)) return fs::equivalent(A, B, Error);
  return fs::weakly_canonical(A, Error) == fs::weakly_canonical(B, Error);
}

std::vector<fw::FfsInput> ReadInputs(const std::vector<std::string> &Files) {
  std::vector<fw::FfsInput> Inputs;
  for (const std::string &File : Files) Inputs.push_back({File, ReadFileBytes(File, "FFS file")});
  return Inputs;
}

// Target runs from the innermost place outward: entries A, B, C print as "into A, inside B < C".
// front() needs at least one entry.
void PrintInsertion(const FirmwareInsertOptions &Options, const fw::InsertResult &R, std::ostream &Out) {
  Out << "into " << R.Target.front();
  for (size_t Index = 1; Index < R.Target.size(); Index++) Out << (Index == 1 ? ", inside " : " < ") << R.Target[Index];
  Out << "\n";
  for (const std::string &Gone : R.Replaced) Out << "  taken out: " << Gone << "\n";
  for (const std::string &File : Options.Files) Out << "  put in: " << File << "\n";
  Out << "free space " << Hex(R.FreeBefore) << " -> " << Hex(R.FreeAfter) << " bytes; wrote " << Options.Output << " ("
      << Hex(R.Image.size()) << " bytes, the size of " << Options.Firmware << ")\n";
}

}  // namespace

int RunFirmwareList(const FirmwareListOptions &Options, std::ostream &Out) {
  const std::vector<uint8_t> Data = ReadFileBytes(Options.File, "firmware file");
  const fw::Tree T = AsRunnerInput([&] { return fw::ReadFirmware(Options.File, Data); });
  if (Options.Json) {
    Out << FirmwareTreeJson(T).dump(2) << "\n";
  } else {
    PrintFirmwareTree(T, Out);
  }
  // Problems in the tree do not stop the listing. It is printed in full, and only the exit status,
  // 4 instead of 0, tells a script about them.
  return fw::AllProblems(T).empty() ? kExitCompleted : kExitAmlWarnings;
}

int RunFirmwareInsert(const FirmwareInsertOptions &Options, std::ostream &Out) {
  // This runs before any file is read or written, so the input image cannot be overwritten by its
  // own result.
  if (SameFile(Options.Firmware, Options.Output)) {
    throw InputError("firmware insert: the output " + Options.Output + " is the input image: write to another file");
  }
  fw::InsertOptions Insert;
  Insert.Replace = Options.Replace;
  if (Options.Volume) {
    // An unset Insert.Volume means no volume was asked for, so a GUID that does not parse must be
    // an error here and not pass on as "none given".
    Insert.Volume = fw::Guid::Parse(*Options.Volume);
    if (!Insert.Volume) throw InputError("firmware insert: --volume '" + *Options.Volume + "' is not a registry-format GUID");
  }
  const std::vector<uint8_t> Image = ReadFileBytes(Options.Firmware, "firmware image");
  const std::vector<fw::FfsInput> Inputs = ReadInputs(Options.Files);
  try {
    const fw::InsertResult R = AsRunnerInput([&] {
      const fw::Tree T = fw::ReadFirmware(Options.Firmware, Image);
      return fw::InsertFiles(T, Image, Inputs, Insert);
    });
    // Writing comes after InsertFiles has returned, so a refusal leaves the output untouched, as
    // its message says. The report follows the write and is not printed when the write fails.
    if (!support::WriteFileBytes(Options.Output, R.Image))
      throw OutputError(Options.Output + ": cannot write the file");
    PrintInsertion(Options, R, Out);
    return kExitCompleted;
  } catch (const fw::Refusal &Refused) {
    std::cerr << "dxesim: firmware insert refused: " << Refused.what() << "; nothing written\n";
    return kExitAmlWarnings;
  }
}

}  // namespace dxesim
