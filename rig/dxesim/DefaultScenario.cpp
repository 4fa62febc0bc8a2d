// The built-in default platform: the scenario `dxesim boot` runs with no
// file and `dxesim scenario --default` prints as a file to start from. Its
// one definition is DefaultScenario.json, embedded at build time.
#include <cstdint>
#include <span>

#include "Scenario.h"

namespace dxesim {

extern const std::span<const uint8_t> kEmbeddedDefaultScenario;

const std::string &DefaultScenarioText() {
  static const std::string kText(kEmbeddedDefaultScenario.begin(), kEmbeddedDefaultScenario.end());
  return kText;
}

Scenario DefaultScenario() {
  Scenario S = ParseScenario(DefaultScenarioText(), "built-in default scenario", "");
  S.Source = "built-in default";
  return S;
}

}  // namespace dxesim
