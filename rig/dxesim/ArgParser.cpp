/*
 * Parses a command's arguments by calling handlers that were registered beforehand. Flag, Value
 * and Operands each return the parser so that calls can be chained, and Parse then walks the
 * arguments once, in order. Errors are thrown as InputError, and handlers that ran before the
 * error keep their effect.
 */
#include "ArgParser.h"

#include <algorithm>
#include <set>

#include "Errors.h"

namespace dxesim {

namespace {

// A lone "-" counts as an operand.
bool IsOption(const std::string &Arg) { return Arg.size() > 1 && Arg[0] == '-'; }

}  // namespace

bool AsksForHelp(const std::vector<std::string> &Args, size_t Start) {
  for (size_t Index = Start; Index < Args.size() && Args[Index] != "--"; Index++) {
    if (Args[Index] == "--help" || Args[Index] == "-h") return true;
  }
  return false;
}

ArgParser &ArgParser::Flag(const std::string &Name, bool &Target) {
  // The handler holds a reference, so Target must outlive the parser's use.
  Options_.push_back({{Name}, false, [&Target](const std::string &) { Target = true; }});
  return *this;
}

ArgParser &ArgParser::Value(std::vector<std::string> Names, Handler Apply) {
  Options_.push_back({std::move(Names), true, std::move(Apply)});
  return *this;
}

ArgParser &ArgParser::Operands(Handler Apply) {
  Operands_ = std::move(Apply);
  return *this;
}

const ArgParser::Option *ArgParser::Find(const std::string &Name) const {
  for (const Option &O : Options_) {
    if (std::find(O.Names.begin(), O.Names.end(), Name) != O.Names.end()) return &O;
  }
  return nullptr;
}

bool ArgParser::Parse(const std::vector<std::string> &Args, size_t Start) const {
  // Checked before any handler runs, so a request for help wins over mistakes elsewhere on the
  // line.
  if (AsksForHelp(Args, Start)) return false;
  bool OnlyOperands = false;
  std::set<const Option *> Given;  // the options with a value given so far
  for (size_t Index = Start; Index < Args.size(); Index++) {
    const std::string &Arg = Args[Index];
    if (OnlyOperands || !IsOption(Arg)) {
      if (!Operands_) Fail("unexpected argument '" + Arg + "'");
      Operands_(Arg);
      continue;
    }
    if (Arg == "--") {
      OnlyOperands = true;
      continue;
    }
    // Only long options split at '=': "--out=a=b" gives "--out" and "a=b", while "-o=a" is looked
    // up whole.
    const size_t Equals = Arg.rfind("--", 0) == 0 ? Arg.find('=') : std::string::npos;
    const std::string Name = Arg.substr(0, Equals);
    const Option *O = Find(Name);
    if (O == nullptr) Fail("unknown option '" + Name + "'");
    // Keyed by option, not by spelling, so two names of one option also clash. Flags may repeat.
    if (O->TakesValue && !Given.insert(O).second) Fail("option '" + Name + "' is given twice");
    if (!O->TakesValue) {
      if (Equals != std::string::npos) Fail("option '" + Name + "' takes no value");
      O->Apply("");
    } else if (Equals != std::string::npos) {
      O->Apply(Arg.substr(Equals + 1));
    } else {
      // Takes the next argument as the value even if it starts with '-'.
      if (++Index >= Args.size()) Fail("option '" + Name + "' needs a value");
      O->Apply(Args[Index]);
    }
  }
  return true;
}

void ArgParser::Fail(const std::string &What) const {
  throw InputError(Command_ + ": " + What + " (see 'dxesim --help')");
}

}  // namespace dxesim
