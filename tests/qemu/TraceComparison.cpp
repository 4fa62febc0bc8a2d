/*
 * Turns each call of two traces into one line of text and compares the lines index by index.
 * Values that may differ between the engines are replaced by a placeholder first, so plain string
 * equality decides. What is hidden comes from the service table in sim/Services.h and from the
 * rules of fixtures/ovmf/trace-differences.txt, which are parsed once and kept.
 */
#include "TraceComparison.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "sim/Services.h"

namespace dwtest {

namespace {

using Json = nlohmann::ordered_json;

struct Rule {
  bool Address = false;  // else: the result differs on Firmware
  std::string Service;
  std::vector<std::string> FirstArguments;  // empty: every call
  int Argument = -1;                        // -1: the result
  std::string Firmware;
};

// Empty pieces are kept, and a text without the separator comes back whole: "0x1|0x2" gives two
// pieces, "0x1" gives one.
std::vector<std::string> Split(const std::string &Text, char By) {
  std::vector<std::string> Out;
  size_t At = 0;
  for (size_t Next; (Next = Text.find(By, At)) != std::string::npos; At = Next + 1) Out.push_back(Text.substr(At, Next - At));
  Out.push_back(Text.substr(At));
  return Out;
}

// Parsed on the first call. If that throws, the static stays uninitialised and the next call reads
// the file again.
const std::vector<Rule> &Rules() {
  static const std::vector<Rule> kRules = [] {
    std::ifstream In(std::string(DWDXE_OVMF_FIXTURE_DIR) + "/trace-differences.txt");
    if (!In) throw std::runtime_error("cannot read fixtures/ovmf/trace-differences.txt");
    static const std::regex kAddress(R"(^address ([A-Za-z0-9.]+)(?:\(([0-9A-Fx|]+)\))? (?:argument (\d+)|result): .+$)");
    static const std::regex kDiffers(R"(^differs ([A-Za-z0-9.]+) result on ([^:]+): .+$)");
    std::vector<Rule> Out;
    std::smatch M;
    for (std::string Line; std::getline(In, Line);) {
      if (Line.empty() || Line[0] == '#') continue;
      if (std::regex_match(Line, M, kAddress)) {
        // "address S(0x1|0x2) argument 1: why" becomes service S, first arguments 0x1 and 0x2,
        // argument 1. Without the parentheses the rule holds for every call of S, and "result"
        // leaves the argument at -1.
        Out.push_back({true, M[1], M[2].matched ? Split(M[2], '|') : std::vector<std::string>{},
                       M[3].matched ? std::stoi(M[3]) : -1, ""});
      } else if (std::regex_match(Line, M, kDiffers)) {
        Out.push_back({false, M[1], {}, -1, M[2]});
      } else {
        // A mistyped rule stops the comparison instead of being silently ignored.
        throw std::runtime_error("trace-differences.txt: a line of no known form: " + Line);
      }
    }
    return Out;
  }();
  return kRules;
}

// First arguments match as text, so the file must spell them exactly as the trace does. Only a
// "differs" rule looks at the firmware name.
bool Covers(const Rule &R, const Json &Call, int Argument, const std::string &Firmware) {
  if (R.Service != Call["call"].get<std::string>() || R.Argument != Argument) return false;
  if (!R.Address) return R.Firmware == Firmware;
  if (R.FirstArguments.empty()) return true;
  const std::string First = Call["args"].empty() ? "" : Call["args"][0].get<std::string>();
  return std::find(R.FirstArguments.begin(), R.FirstArguments.end(), First) != R.FirstArguments.end();
}

bool Masked(const Json &Call, int Argument, const std::string &Firmware) {
  return std::any_of(Rules().begin(), Rules().end(), [&](const Rule &R) { return Covers(R, Call, Argument, Firmware); });
}

// One call as compared: what is not an address, in the trace's own words.
std::string Comparable(const Json &Call, const std::string &Firmware) {
  const std::string Name = Call["call"];
  const sim::ServiceId Id = sim::FindService(Name);
  if (Id == sim::ServiceId::Count) return "unknown service " + Name;
  const sim::ServiceInfo &Info = sim::GetServiceInfo(Id);
  std::string Out = std::string(2 * Call["depth"].get<size_t>(), ' ') + Name + "(";
  for (size_t Index = 0; Index < Call["args"].size(); Index++) {
    const std::string Arg = Call["args"][Index];
    // Bit Index of AddressArguments marks an address: 0x5 hides arguments 0 and 2. An argument
    // starting with '&' stays compared even where a rule covers it.
    const bool Address = Arg[0] != '&' && ((Info.AddressArguments >> Index & 1) != 0 || Masked(Call, static_cast<int>(Index), Firmware));
    Out += (Index == 0 ? "" : ", ") + (Address ? std::string("<address>") : Arg);
  }
  const bool Hidden = Info.AddressResult || Masked(Call, -1, Firmware);
  Out += ") = " + (Hidden ? std::string("<not compared>") : Call["result"].get<std::string>());
  if (Call.contains("injected")) Out += " [injected]";
  return Out;
}

}  // namespace

std::vector<std::string> TraceDifferences(const Json &Ovmf, const Json &Image, const std::string &Firmware) {
  std::vector<std::string> Out;
  // A missing trace must count as a difference, since an empty list means agreement.
  if (!Ovmf.is_array() || !Image.is_array()) return {"a report without its trace"};
  // The longer trace sets the count, so 5 calls against 3 also report calls 3 and 4. Nothing
  // realigns the traces: one extra call in the middle shifts every later pair.
  const size_t Count = std::max(Ovmf.size(), Image.size());
  for (size_t Index = 0; Index < Count; Index++) {
    const std::string O = Index < Ovmf.size() ? Comparable(Ovmf[Index], Firmware) : "(no call)";
    const std::string I = Index < Image.size() ? Comparable(Image[Index], Firmware) : "(no call)";
    if (O != I) Out.push_back("call " + std::to_string(Index) + ":\n  ovmf:  " + O + "\n  image: " + I);
  }
  return Out;
}

}  // namespace dwtest
