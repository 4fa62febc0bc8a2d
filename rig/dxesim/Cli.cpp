#include "Cli.h"

#include "Errors.h"
#include "Numbers.h"

namespace dxesim {

namespace {

// Walks the arguments of one subcommand; "--name=value" and "--name value"
// are the same option.
class ArgCursor {
 public:
  ArgCursor(const std::vector<std::string> &Args, size_t Start, std::string Command)
      : Args_(Args), Index_(Start), Command_(std::move(Command)) {}

  bool Done() const { return Index_ >= Args_.size() && !Pending_; }
  // The next argument; sets IsOption and splits an attached "=value".
  std::string Next(bool &IsOption) {
    if (Pending_) {
      IsOption = false;
      std::string Value = *Pending_;
      Pending_.reset();
      return Value;
    }
    std::string Arg = Args_[Index_++];
    IsOption = Arg.size() > 1 && Arg[0] == '-' && !AllOperands_;
    if (Arg == "--" && !AllOperands_) {
      AllOperands_ = true;
      return Next(IsOption);
    }
    if (IsOption && Arg.rfind("--", 0) == 0) {
      const size_t Equals = Arg.find('=');
      if (Equals != std::string::npos) {
        Pending_ = Arg.substr(Equals + 1);
        return Arg.substr(0, Equals);
      }
    }
    return Arg;
  }
  std::string Value(const std::string &Option) {
    if (Pending_) {
      std::string Value = *Pending_;
      Pending_.reset();
      return Value;
    }
    if (Index_ >= Args_.size()) Fail("option '" + Option + "' needs a value");
    return Args_[Index_++];
  }
  void NoValue(const std::string &Option) {
    if (Pending_) Fail("option '" + Option + "' takes no value");
  }
  [[noreturn]] void Fail(const std::string &What) const {
    throw InputError(Command_ + ": " + What + " (see 'dxesim --help')");
  }
  [[noreturn]] void Unknown(const std::string &Option) const { Fail("unknown option '" + Option + "'"); }

 private:
  const std::vector<std::string> &Args_;
  size_t Index_;
  std::string Command_;
  std::optional<std::string> Pending_;
  bool AllOperands_ = false;
};

bool IsHelp(const std::string &Arg) { return Arg == "--help" || Arg == "-h" || Arg == "help"; }

// An AML name as the patcher takes it: one to four of A-Z, 0-9 and '_', not
// starting with a digit.
void CheckName(const ArgCursor &Cursor, const std::string &Name) {
  bool Valid = !Name.empty() && Name.size() <= 4 && !(Name[0] >= '0' && Name[0] <= '9');
  for (char C : Name) Valid = Valid && ((C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_');
  if (!Valid) Cursor.Fail("'" + Name + "' is not an AML name (one to four of A-Z, 0-9 and _, not starting with a digit)");
}

Command ParseBoot(const std::vector<std::string> &Args) {
  Command C;
  C.Action = Command::Kind::Boot;
  ArgCursor Cursor(Args, 2, "boot");
  while (!Cursor.Done()) {
    bool Option = false;
    const std::string Arg = Cursor.Next(Option);
    if (!Option) {
      if (C.Boot.ScenarioFile) Cursor.Fail("more than one scenario file given ('" + *C.Boot.ScenarioFile + "', '" + Arg + "')");
      C.Boot.ScenarioFile = Arg;
    } else if (Arg == "--json") {
      Cursor.NoValue(Arg);
      C.Boot.Json = true;
    } else if (Arg == "--trace") {
      Cursor.NoValue(Arg);
      C.Boot.Trace = true;
    } else if (Arg == "--register-path") {
      Cursor.NoValue(Arg);
      C.Boot.RegisterPath = true;
    } else if (Arg == "--dsdt") {
      C.Boot.Dsdt = Cursor.Value(Arg);
    } else if (Arg == "--out-dsdt") {
      C.Boot.OutDsdt = Cursor.Value(Arg);
    } else if (Arg == "--engine") {
      const std::string Engine = Cursor.Value(Arg);
      if (Engine != "host" && Engine != "image") Cursor.Fail("--engine takes 'host' or 'image', not '" + Engine + "'");
      C.Boot.Engine = Engine;
    } else if (IsHelp(Arg)) {
      C.Action = Command::Kind::Help;
      return C;
    } else {
      Cursor.Unknown(Arg);
    }
  }
  return C;
}

Command ParseScenarioCommand(const std::vector<std::string> &Args) {
  Command C;
  ArgCursor Cursor(Args, 2, "scenario");
  bool Default = false;
  while (!Cursor.Done()) {
    bool Option = false;
    const std::string Arg = Cursor.Next(Option);
    if (Arg == "--default") {
      Cursor.NoValue(Arg);
      Default = true;
    } else if (IsHelp(Arg)) {
      return C;
    } else if (Option) {
      Cursor.Unknown(Arg);
    } else {
      Cursor.Fail("unexpected argument '" + Arg + "'");
    }
  }
  if (!Default) Cursor.Fail("say which scenario: --default");
  C.Action = Command::Kind::ScenarioDefault;
  return C;
}

Command ParseAmlCheck(const std::vector<std::string> &Args) {
  Command C;
  C.Action = Command::Kind::AmlCheck;
  ArgCursor Cursor(Args, 3, "aml check");
  std::vector<std::string> Operands;
  while (!Cursor.Done()) {
    bool Option = false;
    const std::string Arg = Cursor.Next(Option);
    if (!Option) {
      Operands.push_back(Arg);
    } else if (Arg == "--json") {
      Cursor.NoValue(Arg);
      C.Check.Json = true;
    } else if (IsHelp(Arg)) {
      C.Action = Command::Kind::Help;
      return C;
    } else {
      Cursor.Unknown(Arg);
    }
  }
  if (Operands.empty()) Cursor.Fail("name the AML file to check");
  C.Check.File = Operands.back();
  Operands.pop_back();
  for (const std::string &Name : Operands) CheckName(Cursor, Name);
  C.Check.Names = Operands;
  return C;
}

Command ParseAmlPatch(const std::vector<std::string> &Args) {
  Command C;
  C.Action = Command::Kind::AmlPatch;
  ArgCursor Cursor(Args, 3, "aml patch");
  std::vector<std::string> Files;
  bool HaveOutput = false;
  while (!Cursor.Done()) {
    bool Option = false;
    const std::string Arg = Cursor.Next(Option);
    if (Option) {
      if (Arg == "-o" || Arg == "--output") {
        C.Patch.Output = Cursor.Value(Arg);
        HaveOutput = true;
      } else if (Arg == "--json") {
        Cursor.NoValue(Arg);
        C.Patch.Json = true;
      } else if (IsHelp(Arg)) {
        C.Action = Command::Kind::Help;
        return C;
      } else {
        Cursor.Unknown(Arg);
      }
      continue;
    }
    const size_t Equals = Arg.find('=');
    if (Equals == std::string::npos) {
      Files.push_back(Arg);
      continue;
    }
    const std::string Name = Arg.substr(0, Equals);
    CheckName(Cursor, Name);
    std::optional<uint64_t> Value = ParseUnsigned(Arg.substr(Equals + 1));
    if (!Value) Cursor.Fail("'" + Arg + "': the value must be a decimal or 0x-hexadecimal number of at most 64 bits");
    C.Patch.Patches.emplace_back(Name, *Value);
  }
  if (C.Patch.Patches.empty()) Cursor.Fail("give at least one NAME=VALUE");
  if (!HaveOutput || C.Patch.Output.empty()) Cursor.Fail("name the output file with -o OUT.aml");
  if (Files.size() != 1) Cursor.Fail(Files.empty() ? "name the AML file to patch" : "give exactly one AML file to patch");
  C.Patch.File = Files.front();
  return C;
}

}  // namespace

const std::string &UsageText() {
  static const std::string kUsage =
      "usage:\n"
      "  dxesim boot [SCENARIO.json] [--json] [--trace] [--dsdt FILE.aml] [--register-path]\n"
      "              [--out-dsdt FILE.aml] [--engine host|image]\n"
      "      Boots the platform the scenario describes (the built-in default platform\n"
      "      without one) with the driver and reports everything the driver did.\n"
      "      --dsdt         use this DSDT instead of the scenario's\n"
      "      --register-path  give the processor the signature of the register path\n"
      "      --out-dsdt     write the DSDT as the boot left it\n"
      "      --engine       host: the host-built driver; image: the shipped .efi in the emulator\n"
      "      --json         the report as JSON;  --trace  add every platform call in order\n"
      "  dxesim scenario --default\n"
      "      Prints the built-in default platform as a scenario file to start from.\n"
      "  dxesim aml check [NAME...] FILE.aml [--json]\n"
      "      What the driver's patcher will do with each name (default XMWA LENA XMWB LENB).\n"
      "  dxesim aml patch NAME=VALUE... -o OUT.aml FILE.aml [--json]\n"
      "      Rewrites the names with the driver's patcher; every other byte stays as it was.\n"
      "exit status: 0 done (the boot completed), 2 bad input, 3 the driver stopped the machine,\n"
      "             4 aml check warned or aml patch refused or cut a value,\n"
      "             1 the runner could not do its work (e.g. a driver module is missing)\n";
  return kUsage;
}

Command ParseCommandLine(const std::vector<std::string> &Args) {
  if (Args.size() < 2 || IsHelp(Args[1])) return Command{};
  const std::string &Sub = Args[1];
  if (Sub == "boot") return ParseBoot(Args);
  if (Sub == "scenario") return ParseScenarioCommand(Args);
  if (Sub == "aml") {
    if (Args.size() < 3) throw InputError("aml: say 'check' or 'patch' (see 'dxesim --help')");
    if (Args[2] == "check") return ParseAmlCheck(Args);
    if (Args[2] == "patch") return ParseAmlPatch(Args);
    if (IsHelp(Args[2])) return Command{};
    throw InputError("aml: unknown command '" + Args[2] + "' (say 'check' or 'patch'; see 'dxesim --help')");
  }
  if (Sub.size() > 1 && Sub[0] == '-') throw InputError("unknown option '" + Sub + "' (see 'dxesim --help')");
  throw InputError("unknown command '" + Sub + "' (see 'dxesim --help')");
}

}  // namespace dxesim
