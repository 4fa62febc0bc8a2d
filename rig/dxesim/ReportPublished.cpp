// Warnings about published values that are not the window: the driver writes
// the low 32 bits of each window base and length into the DSDT, so a window
// above 4 GiB, or longer than 4 GiB, reaches the operating system as another
// range than the one the driver had (and reserved, or failed to reserve).
#include <string>

#include "Numbers.h"
#include "Report.h"

namespace dxesim {

namespace {

using Json = nlohmann::ordered_json;

// A number the report wrote with Hex().
uint64_t HexValue(const Json &Text) { return ParseUnsigned(Text.get<std::string>()).value(); }

const Json *NameAfter(const Json &Dsdt, const std::string &Name) {
  for (const Json &N : Dsdt["names"]) {
    if (N["name"] == Name) return &N["after"];
  }
  return nullptr;
}

// Whether the GCD map after the boot holds the whole window as MMIO space
// allocated to the driver.
bool Reserved(const Json &GcdWindows, uint64_t Base, uint64_t Length) {
  for (const Json &W : GcdWindows) {
    if (HexValue(W["base"]) != Base || HexValue(W["length"]) != Length) continue;
    for (const Json &D : W["after"]) {
      const uint64_t From = HexValue(D["base"]), Size = HexValue(D["length"]);
      if (D["type"] == "mmio" && D["owner"].get<std::string>().starts_with("the driver") && From <= Base &&
          Base - From + Length <= Size) {
        return true;
      }
    }
  }
  return false;
}

std::string Held(const Json *After) {
  if (After == nullptr || !(*After)["found"].get<bool>()) return "is not in the DSDT";
  return "holds " + (After->contains("value") ? (*After)["value"].get<std::string>() : std::string("an unreadable value"));
}

}  // namespace

Json PublishedWindowWarnings(const Json &Report) {
  Json Warnings = Json::array();
  const Json &Dsdt = Report["dsdt"];
  if (Report["path"]["path"] != "table" || !Dsdt["present"].get<bool>()) return Warnings;
  const Json *Table = nullptr;
  for (const Json &T : Report["window_table"]) {
    if (T["available"].get<bool>()) {
      Table = &T;
      break;
    }
  }
  if (Table == nullptr) return Warnings;
  const char *Names[2][2] = {{"XMWA", "LENA"}, {"XMWB", "LENB"}};
  for (size_t Index = 0; Index < 2 && Index < (*Table)["entries"].size(); Index++) {
    const Json &Entry = (*Table)["entries"][Index];
    const uint64_t Base = HexValue(Entry["base"]), Length = HexValue(Entry["length"]);
    const std::string Window = std::string("window ") + (Index == 0 ? "A" : "B");
    const std::string Gcd = Reserved(Report["gcd_windows"], Base, Length)
                                ? "the window itself is reserved in the GCD map"
                                : "the window is not reserved in the GCD map";
    const std::pair<const char *, uint64_t> Fields[2] = {{"base", Base}, {"length", Length}};
    for (size_t Field = 0; Field < 2; Field++) {
      const auto &[What, Value] = Fields[Field];
      if (Value <= 0xFFFFFFFFull) continue;
      const char *Name = Names[Index][Field];
      Warnings.push_back(Window + " " + What + " " + Hex(Value) + " does not fit in 32 bits: the driver publishes its low 32 bits (" +
                         Hex(Value & 0xFFFFFFFFull) + "), so " + Name + " " + Held(NameAfter(Dsdt, Name)) +
                         ", which is not the window's " + What + "; " + Gcd);
    }
  }
  return Warnings;
}

}  // namespace dxesim
