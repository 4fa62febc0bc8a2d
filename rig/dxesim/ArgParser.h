// One parser for every subcommand's arguments. Options are declared once with
// what they do; "--name=value" and "--name value" are the same option, "--"
// ends the options, and "--help" or "-h" anywhere before it asks for the usage
// whatever else the line holds. An option with a value is given once. Anything
// malformed is one InputError naming the subcommand.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace dxesim {

class ArgParser {
 public:
  using Handler = std::function<void(const std::string &)>;

  explicit ArgParser(std::string Command) : Command_(std::move(Command)) {}

  // An option without a value; sets Target when given.
  ArgParser &Flag(const std::string &Name, bool &Target);
  // An option with a value; Names are its spellings ("-o", "--output").
  ArgParser &Value(std::vector<std::string> Names, Handler Apply);
  // What every argument that is not an option goes to, in order.
  ArgParser &Operands(Handler Apply);

  // Parses Args from Start on. Returns false when the usage was asked for, in
  // which case no handler has run.
  bool Parse(const std::vector<std::string> &Args, size_t Start) const;

  [[noreturn]] void Fail(const std::string &What) const;

 private:
  struct Option {
    std::vector<std::string> Names;
    bool TakesValue;
    Handler Apply;
  };
  const Option *Find(const std::string &Name) const;

  std::string Command_;
  std::vector<Option> Options_;
  Handler Operands_;
};

// The usage is asked for: "--help" or "-h" before any "--".
bool AsksForHelp(const std::vector<std::string> &Args, size_t Start);

}  // namespace dxesim
