/*
 * Turns the argument list into one Command and does none of the work it names. ParseCommandLine
 * picks a parser by the first word, and for aml by the second. Each parser declares its options on
 * an ArgParser whose handlers write into local variables, runs it, and then checks what the
 * options mean together, which has to wait because they may come in any order. A request for the
 * usage becomes a default Command, whose action is Help; bad input leaves as InputError.
 */
#include "Cli.h"

#include "ArgParser.h"
#include "Errors.h"
#include "Numbers.h"
#include "engines/Engines.h"

namespace dxesim {

namespace {

// An AML name as the patcher takes it: one to four of A-Z, 0-9 and '_', not
// starting with a digit.
void CheckName(const ArgParser &Parser, const std::string &Name) {
  // The emptiness test comes first because Name[0] is read after it. XMWA passes; 1ABC, xmwa and
  // the five-letter XMWAB do not.
  bool Valid = !Name.empty() && Name.size() <= 4 && !(Name[0] >= '0' && Name[0] <= '9');
  for (char C : Name) Valid = Valid && ((C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_');
  if (!Valid) Parser.Fail("'" + Name + "' is not an AML name (one to four of A-Z, 0-9 and _, not starting with a digit)");
}

// A machine size as QEMU's -m takes it: a number of MiB or GiB, not zero.
bool IsMemorySize(const std::string &Size) {
  // Two to six characters leave room for one to five digits and the unit, so 256M and 2G pass and
  // a bare M does not. Refusing a leading 0 rules out both 0M and 0256M.
  if (Size.size() < 2 || Size.size() > 6 || (Size.back() != 'M' && Size.back() != 'G') || Size[0] == '0') return false;
  // The bound stops one short of the end, since the last character is the unit tested above.
  for (size_t Index = 0; Index + 1 < Size.size(); Index++) {
    if (Size[Index] < '0' || Size[Index] > '9') return false;
  }
  return true;
}

// Whole seconds, 1 to 3600.
std::optional<unsigned> TimeoutSeconds(const std::string &Text) {
  // Four digits give at most 9999, so the sum below cannot overflow. The leading-zero test refuses
  // 0 as well as 060.
  if (Text.empty() || Text.size() > 4 || Text[0] == '0') return std::nullopt;
  unsigned Value = 0;
  for (char C : Text) {
    if (C < '0' || C > '9') return std::nullopt;
    // For 180 the value goes 1, 18, 180.
    Value = Value * 10 + static_cast<unsigned>(C - '0');
  }
  // Four digits still allow 3601 to 9999, which are refused here.
  return Value <= 3600 ? std::optional<unsigned>(Value) : std::nullopt;
}

// Handlers check one value at a time; the rules between options follow after Parse. The lambdas
// hold Boot, Dispatch and Parser by reference, so Parse has to run while these locals are alive.
Command ParseBoot(const std::vector<std::string> &Args) {
  BootOptions Boot;
  // Kept apart from Boot.DispatchDxe because a bool could not tell an explicit "--dispatch
  // harness" from no --dispatch, and the first is refused without --engine ovmf.
  std::optional<std::string> Dispatch;
  ArgParser Parser("boot");
  Parser.Flag("--json", Boot.Json)
      .Flag("--trace", Boot.Trace)
      .Flag("--register-path", Boot.RegisterPath)
      .Flag("--qemu-processor", Boot.QemuProcessor)
      .Flag("--from-reset", Boot.FromReset)
      .Value({"--dsdt"}, [&](const std::string &V) { Boot.Dsdt = V; })
      .Value({"--out-dsdt"}, [&](const std::string &V) { Boot.OutDsdt = V; })
      .Value({"--html"}, [&](const std::string &V) { Boot.Html = V; })
      .Flag("--os", Boot.Os)
      .Value({"--kernel"}, [&](const std::string &V) { Boot.Kernel = V; })
      .Value({"--driver"}, [&](const std::string &V) { Boot.Driver = V; })
      .Value({"--engine"}, [&](const std::string &V) {
        const engines::EngineInfo *Engine = engines::FindEngine(V);
        // Fail does not return, so Engine is not null on the next line.
        if (Engine == nullptr) Parser.Fail("--engine takes " + engines::EngineNamesInWords() + ", not '" + V + "'");
        Boot.Engine = Engine->Id;
      })
      .Value({"--firmware"}, [&](const std::string &V) { Boot.Firmware = V; })
      .Value({"--firmware-vars"}, [&](const std::string &V) { Boot.FirmwareVars = V; })
      .Value({"--dispatch"}, [&](const std::string &V) {
        if (V != "harness" && V != "dxe") Parser.Fail("--dispatch takes harness or dxe, not '" + V + "'");
        Dispatch = V;
      })
      .Value({"--driver-ffs"}, [&](const std::string &V) { Boot.DriverFfs = V; })
      .Value({"--memory"}, [&](const std::string &V) {
        if (!IsMemorySize(V)) Parser.Fail("--memory takes a size in MiB or GiB (256M, 2G), not '" + V + "'");
        Boot.Memory = V;
      })
      .Value({"--timeout"}, [&](const std::string &V) {
        // The empty result of a bad value does not get out of here: Fail throws on the next line.
        Boot.TimeoutSeconds = TimeoutSeconds(V);
        if (!Boot.TimeoutSeconds) Parser.Fail("--timeout takes whole seconds, 1 to 3600, not '" + V + "'");
      })
      .Operands([&](const std::string &File) {
        // One scenario file at most; the message names the earlier and the later one.
        if (Boot.ScenarioFile) Parser.Fail("more than one scenario file given ('" + *Boot.ScenarioFile + "', '" + File + "')");
        Boot.ScenarioFile = File;
      });
  // Parsing starts at 2, after the program name and "boot". False means the usage was asked for,
  // so the checks below are skipped and the default Command, Help, is returned.
  if (!Parser.Parse(Args, 2)) return Command{};
  if (Boot.Kernel && !Boot.Os) Parser.Fail("--kernel names the kernel of --os: give --os too");
  // Looks at the command line only. An empty optional equals no engine, so a scenario that names
  // ovmf itself does not satisfy the checks below; --engine ovmf has to be given.
  const bool Ovmf = Boot.Engine == engines::EngineId::Ovmf;
  if ((Boot.Firmware || Boot.FirmwareVars) && !Ovmf) Parser.Fail("--firmware goes with --engine ovmf");
  if (Boot.Memory && !Ovmf) Parser.Fail("--memory goes with --engine ovmf");
  if (Boot.QemuProcessor && !Ovmf) Parser.Fail("--qemu-processor goes with --engine ovmf");
  if (Boot.FromReset && !Ovmf) Parser.Fail("--from-reset goes with --engine ovmf");
  if (Boot.TimeoutSeconds && !Ovmf) Parser.Fail("--timeout goes with --engine ovmf");
  if (Boot.FirmwareVars && !Boot.Firmware) Parser.Fail("--firmware-vars goes with --firmware (the code half)");
  if (Dispatch && !Ovmf) Parser.Fail("--dispatch goes with --engine ovmf");
  // Without --dispatch the empty optional compares unequal to "dxe", which leaves the harness as
  // the default.
  Boot.DispatchDxe = Dispatch == "dxe";
  if (Boot.DriverFfs && !Boot.DispatchDxe) Parser.Fail("--driver-ffs goes with --dispatch dxe");
  // The initializers follow the member order of Command: Action, Boot, Check, Patch, List, Insert.
  // A member added in between shifts them here and in the other parsers.
  return Command{Command::Kind::Boot, Boot, {}, {}, {}, {}};
}

// The flag is mandatory although it is the only choice: a bare "dxesim scenario" is an error, not
// a request for the default.
Command ParseScenarioCommand(const std::vector<std::string> &Args) {
  bool Default = false;
  ArgParser Parser("scenario");
  Parser.Flag("--default", Default);
  if (!Parser.Parse(Args, 2)) return Command{};
  if (!Default) Parser.Fail("say which scenario: --default");
  return Command{Command::Kind::ScenarioDefault, {}, {}, {}, {}, {}};
}

// Names and file are both plain operands, told apart by position: the last one is the file. "aml
// check XMWA LENA t.aml" gives File t.aml and Names XMWA, LENA.
Command ParseAmlCheck(const std::vector<std::string> &Args) {
  AmlCheckOptions Check;
  std::vector<std::string> Operands;
  ArgParser Parser("aml check");
  Parser.Flag("--json", Check.Json)
      .Value({"--html"}, [&](const std::string &V) { Check.Html = V; })
      .Operands([&](const std::string &Arg) { Operands.push_back(Arg); });
  if (!Parser.Parse(Args, 3)) return Command{};
  // Guards back() and pop_back() below, which need at least one operand.
  if (Operands.empty()) Parser.Fail("name the AML file to check");
  Check.File = Operands.back();
  Operands.pop_back();
  // Names are checked only once the file is taken off, since a path such as t.aml would not pass
  // as a name. With the file alone, Names stays empty, which stands for the default names.
  for (const std::string &Name : Operands) CheckName(Parser, Name);
  Check.Names = Operands;
  return Command{Command::Kind::AmlCheck, {}, Check, {}, {}, {}};
}

// An operand with '=' is a patch and one without is the file, so the two may come in any order.
Command ParseAmlPatch(const std::vector<std::string> &Args) {
  AmlPatchOptions Patch;
  std::vector<std::string> Files;
  bool HaveOutput = false;
  ArgParser Parser("aml patch");
  Parser.Flag("--json", Patch.Json)
      .Value({"-o", "--output"}, [&](const std::string &V) {
        Patch.Output = V;
        HaveOutput = true;
      })
      .Operands([&](const std::string &Arg) {
        const size_t Equals = Arg.find('=');
        if (Equals == std::string::npos) return Files.push_back(Arg);
        // The split is at the first '=': XMWA=0x1000 gives the name XMWA and the value 4096.
        const std::string Name = Arg.substr(0, Equals);
        CheckName(Parser, Name);
        // A repeated name is refused even with the same value. The list is searched instead of
        // kept in a map because Patches holds the order given.
        for (const auto &[Earlier, Ignored] : Patch.Patches) {
          if (Earlier == Name) Parser.Fail("'" + Name + "' is given twice");
        }
        std::optional<uint64_t> Value = ParseUnsigned(Arg.substr(Equals + 1));
        if (!Value) Parser.Fail("'" + Arg + "': the value must be a decimal or 0x-hexadecimal number of at most 64 bits");
        Patch.Patches.emplace_back(Name, *Value);
      });
  if (!Parser.Parse(Args, 3)) return Command{};
  if (Patch.Patches.empty()) Parser.Fail("give at least one NAME=VALUE");
  // Refuses a missing -o as well as one with an empty value.
  if (!HaveOutput || Patch.Output.empty()) Parser.Fail("name the output file with -o OUT.aml");
  // Covers no file and several files, each with its own message; front() below relies on exactly
  // one.
  if (Files.size() != 1) Parser.Fail(Files.empty() ? "name the AML file to patch" : "give exactly one AML file to patch");
  Patch.File = Files.front();
  return Command{Command::Kind::AmlPatch, {}, {}, Patch, {}, {}};
}

}  // namespace

// The text is written by hand, apart from the option declarations above, so a new option, engine
// name or limit has to be changed here too.
const std::string &UsageText() {
  static const std::string kUsage =
      "usage:\n"
      "  dxesim boot [SCENARIO.json] [--json] [--trace] [--dsdt FILE.aml] [--register-path]\n"
      "              [--out-dsdt FILE.aml] [--engine host|image|ovmf] [--os [--kernel FILE]]\n"
      "              [--driver FILE.efi] [--firmware OVMF.fd [--firmware-vars OVMF_VARS.fd]]\n"
      "              [--memory SIZE] [--qemu-processor] [--timeout SECONDS] [--from-reset]\n"
      "              [--dispatch harness|dxe [--driver-ffs FILE.ffs]] [--html FILE.html]\n"
      "      Boots the platform the scenario describes (the built-in default platform\n"
      "      without one) with the driver and reports everything the driver did.\n"
      "      --dsdt         use this DSDT instead of the scenario's\n"
      "      --register-path  give the processor the signature of the register path\n"
      "      --out-dsdt     write the DSDT as the boot left it\n"
      "      --engine       host: the host-built driver; image: the shipped .efi in the emulator;\n"
      "                     ovmf: the shipped .efi on OVMF in QEMU (a real DXE core)\n"
      "      --firmware     with ovmf: your own OVMF build, a unified image or, with --firmware-vars,\n"
      "                     the code half (default: Debian's OVMF_CODE_4M.fd and OVMF_VARS_4M.fd)\n"
      "      --memory       with ovmf: the machine's memory, 256M unless given (QEMU's -m: 512M, 2G)\n"
      "      --qemu-processor  with ovmf: CPUID and MSRs as QEMU answers them, not the scenario's\n"
      "      --timeout      with ovmf: end the boot after this many seconds (180 unless given)\n"
      "      --from-reset   with ovmf: boot OVMF from reset, not resume the machine saved as the\n"
      "                     harness starts (kept in $DXESIM_STATE_DIR, else ~/.cache/dxesim/ovmf-states)\n"
      "      --dispatch     with ovmf: harness (default): our application loads the images after\n"
      "                     OVMF's boot manager; dxe: the FFS files go into the firmware's DXE volume\n"
      "                     and OVMF's dispatcher runs them, its boot manager locks and boots\n"
      "      --driver-ffs   with --dispatch dxe: your own FFS file of the shipped driver image\n"
      "      --os           after the timeline boot a Linux kernel and report what it saw\n"
      "                     (Debian's cloud kernel, or --kernel FILE; the ovmf engine)\n"
      "      --driver       the image engine loads this EFI driver or application in place of\n"
      "                     the driver (e.g. the conformance probe); its debug prints are reported\n"
      "      --json         the report as JSON;  --trace  add every platform call in order\n"
      "      --html         also write the report as one self-contained HTML page: the memory map\n"
      "                     and the windows drawn to scale, the timeline, the DSDT's changed bytes\n"
      "  dxesim scenario --default\n"
      "      Prints the built-in default platform as a scenario file to start from.\n"
      "  dxesim aml check [NAME...] FILE.aml [--json] [--html FILE.html]\n"
      "      What the driver's patcher will do with each name (default XMWA LENA XMWB LENB).\n"
      "  dxesim aml patch NAME=VALUE... -o OUT.aml FILE.aml [--json]\n"
      "      Rewrites the names with the driver's patcher; every other byte stays as it was.\n"
      "  dxesim firmware list FILE [--json]\n"
      "      A flash image, a firmware volume or an FFS file as a tree: volumes, files, sections\n"
      "      (LZMA and other encapsulations opened, dependency expressions decoded), every bad\n"
      "      checksum or size marked.\n"
      "  dxesim firmware insert FIRMWARE.fd FILE.ffs... -o OUT.fd [--volume GUID] [--replace]\n"
      "      Puts the FFS files into the volume that holds the DXE core (or the volume named),\n"
      "      encodes every layer above it again and writes an image of the same size.\n"
      "  dxesim --help, or --help / -h among any command's arguments (before --): this text.\n"
      "exit status: 0 done (the boot completed), 2 bad input, 3 the driver stopped the machine,\n"
      "             4 aml check warned or aml patch refused or cut a value, firmware list found\n"
      "               a problem, firmware insert refused (no room, the GUID is there, ...),\n"
      "             5 the driver faulted (a wild access: the report names it and the boot ended there),\n"
      "             1 the runner could not do its work (e.g. a driver module is missing)\n"
      "               or write its output (a full disk, a closed standard output)\n";
  // The string is static, so the reference stays valid after the return.
  return kUsage;
}

Command ParseCommandLine(const std::vector<std::string> &Args) {
  // No arguments at all count as a request for the usage. Only the first word is wrapped and
  // tested here; a --help further on is left to the subcommand's own parser.
  if (Args.size() < 2 || Args[1] == "help" || AsksForHelp({Args[1]}, 0)) return Command{};
  const std::string &Sub = Args[1];
  if (Sub == "boot") return ParseBoot(Args);
  if (Sub == "scenario") return ParseScenarioCommand(Args);
  if (Sub == "firmware") return ParseFirmwareCommand(Args);
  if (Sub == "aml") {
    // Asked before the second word is looked at, so "dxesim aml --help" gives the usage instead of
    // a complaint that check or patch is missing.
    if (AsksForHelp(Args, 2)) return Command{};
    // Args[2] is read below, so its presence has to be settled first.
    if (Args.size() < 3) throw InputError("aml: say 'check' or 'patch' (see 'dxesim --help')");
    if (Args[2] == "check") return ParseAmlCheck(Args);
    if (Args[2] == "patch") return ParseAmlPatch(Args);
    throw InputError("aml: unknown command '" + Args[2] + "' (say 'check' or 'patch'; see 'dxesim --help')");
  }
  // A lone "-" is too short to be called an option and is reported as an unknown command.
  if (Sub.size() > 1 && Sub[0] == '-') throw InputError("unknown option '" + Sub + "' (see 'dxesim --help')");
  throw InputError("unknown command '" + Sub + "' (see 'dxesim --help')");
}

}  // namespace dxesim
