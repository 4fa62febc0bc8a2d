// The command line of `dxesim firmware list` and `dxesim firmware insert`.
#include "ArgParser.h"
#include "Cli.h"
#include "Errors.h"

namespace dxesim {

namespace {

// Reading starts at index 3, past the program name, "firmware" and "list". When Parse returns
// false, a default Command goes back and no file is asked for.
Command ParseList(const std::vector<std::string> &Args) {
  FirmwareListOptions List;
  std::vector<std::string> Files;
  ArgParser Parser("firmware list");
  Parser.Flag("--json", List.Json).Operands([&](const std::string &File) { Files.push_back(File); });
  if (!Parser.Parse(Args, 3)) return Command{};
  // This check has to come before front(), which needs a non-empty list.
  if (Files.size() != 1) Parser.Fail(Files.empty() ? "name the file to list" : "give exactly one file to list");
  List.File = Files.front();
  Command C;
  C.Action = Command::Kind::FirmwareList;
  C.List = List;
  return C;
}

Command ParseInsert(const std::vector<std::string> &Args) {
  FirmwareInsertOptions Insert;
  std::vector<std::string> Files;
  ArgParser Parser("firmware insert");
  Parser.Flag("--replace", Insert.Replace)
      .Value({"-o", "--output"}, [&](const std::string &V) { Insert.Output = V; })
      .Value({"--volume"}, [&](const std::string &V) { Insert.Volume = V; })
      .Operands([&](const std::string &File) { Files.push_back(File); });
  if (!Parser.Parse(Args, 3)) return Command{};
  if (Files.size() < 2) Parser.Fail("give the firmware image and at least one FFS file");
  if (Insert.Output.empty()) Parser.Fail("name the output image with -o OUT.fd");
  // The first operand is the image and the rest are FFS files in the order given: a.fd b.ffs c.ffs
  // gives Firmware a.fd and Files b.ffs, c.ffs.
  Insert.Firmware = Files.front();
  Insert.Files.assign(Files.begin() + 1, Files.end());
  Command C;
  C.Action = Command::Kind::FirmwareInsert;
  C.Insert = Insert;
  return C;
}

}  // namespace

Command ParseFirmwareCommand(const std::vector<std::string> &Args) {
  // Help is looked for before the count is checked, so a request for it without a subcommand does
  // not end in the error below. The count check in turn guards Args[2].
  if (AsksForHelp(Args, 2)) return Command{};
  if (Args.size() < 3) throw InputError("firmware: say 'list' or 'insert' (see 'dxesim --help')");
  if (Args[2] == "list") return ParseList(Args);
  if (Args[2] == "insert") return ParseInsert(Args);
  throw InputError("firmware: unknown command '" + Args[2] + "' (say 'list' or 'insert'; see 'dxesim --help')");
}

}  // namespace dxesim
