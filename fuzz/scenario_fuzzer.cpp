// The runner's scenario parser on arbitrary text: the result is either a
// scenario or one InputError with a message, never a crash or another
// exception. A parsed scenario keeps the ranges the format gives its fields,
// and its HOBs are ones the simulated platform can lay down (the runner lays
// them down without further checks once the parse succeeded).
//
// Files the text names are read relative to fuzz/scenario_files; inputs that
// name anything but a small regular file (a device, a FIFO, /proc) are not run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "dxesim/Errors.h"
#include "dxesim/Scenario.h"
#include "dxesim/ScenarioHobs.h"
#include "sim/HobList.h"
#include "sim/Services.h"

namespace {

namespace fs = std::filesystem;

const std::string kFileName = "fuzz.json";
const std::string kBaseDir = DWDXE_FUZZ_SCENARIO_FILES;
constexpr uintmax_t kMaxFileSize = 1u << 20;

[[noreturn]] void Fail(const std::string &What) {
  std::fprintf(stderr, "scenario parser: %s\n", What.c_str());
  std::abort();
}

bool SafePath(const std::string &Text) {
  std::error_code Error;
  fs::path Path(Text);
  if (!Path.is_absolute()) Path = fs::path(kBaseDir) / Path;
  // A name that cannot be looked at (too long, a loop, no access) cannot be opened either.
  if (!fs::exists(Path, Error)) return true;
  const fs::path Real = fs::canonical(Path, Error);
  if (Error) return true;
  for (const char *Pseudo : {"/dev", "/proc", "/sys", "/run"}) {
    if (Real.string().rfind(Pseudo, 0) == 0) return false;
  }
  if (!fs::is_regular_file(Real, Error)) return fs::is_directory(Real, Error);
  return fs::file_size(Real, Error) <= kMaxFileSize && !Error;
}

// Every string of the document, as a value: any of them may be taken for a file name.
bool NamesOnlySafeFiles(const nlohmann::json &Value) {
  if (Value.is_string()) return SafePath(Value.get<std::string>());
  if (Value.is_structured()) {
    for (const auto &Item : Value) {
      if (!NamesOnlySafeFiles(Item)) return false;
    }
  }
  return true;
}

void Expect(bool Holds, const std::string &What) {
  if (!Holds) Fail("parsed scenario: " + What);
}

// The HOBs laid down as the runner lays them down.
void LayHobs(const dxesim::Scenario &S) {
  sim::HobList Hobs;
  for (size_t I = 0; I < S.Hobs.size(); I++) {
    const dxesim::HobSpec &Hob = S.Hobs[I];
    try {
      if (Hob.Type == dxesim::HobSpec::Kind::Guid) Expect(Hob.Name.has_value(), "a GUID HOB without a name");
      dxesim::LayHob(Hob, Hobs);
    } catch (const std::exception &Error) {
      Fail("/hobs/" + std::to_string(I) + " was accepted, but the platform cannot lay it down: " + Error.what());
    }
  }
}

void CheckScenario(const dxesim::Scenario &S) {
  Expect(S.Source == kFileName, "source");
  Expect(!S.Engine || *S.Engine == engines::EngineId::Host || *S.Engine == engines::EngineId::Image, "engine");
  Expect(S.Processor.DisplayStepLimit >= 1 && S.Processor.DisplayStepLimit <= 10000, "display_step_limit");
  Expect(S.Gcd.MemoryWidth >= 32 && S.Gcd.MemoryWidth <= 64, "memory_width");
  Expect(S.Gcd.IoWidth >= 16 && S.Gcd.IoWidth <= 32, "io_width");
  for (const sim::GcdInitialMemoryRange &R : S.Gcd.InitialMemory) {
    Expect(R.Length >= 1 && R.Base + R.Length > R.Base, "a GCD range that is empty or wraps");
    Expect(S.Gcd.MemoryWidth == 64 || R.Base + R.Length <= (1ull << S.Gcd.MemoryWidth), "a GCD range beyond the width");
    Expect(R.Fields.Type < EfiGcdMemoryTypeMaximum, "a GCD memory type");
  }
  LayHobs(S);
  bool DsdtListed = false;
  for (const dxesim::AcpiTableSpec &T : S.Acpi.Tables) {
    if (T.Type == dxesim::AcpiTableSpec::Kind::Dsdt) {
      Expect(!DsdtListed, "the DSDT listed twice");
      DsdtListed = true;
    }
    if (T.Type == dxesim::AcpiTableSpec::Kind::Dsdt || T.Dsdt.ToDsdt || T.XDsdt.ToDsdt) {
      Expect(S.Acpi.Dsdt.has_value(), "a table refers to a DSDT the scenario does not name");
    }
    if (T.Type == dxesim::AcpiTableSpec::Kind::Fadt && !T.Dsdt.ToDsdt) Expect(T.Dsdt.Value <= 0xFFFFFFFFu, "FADT Dsdt");
    if (T.Type == dxesim::AcpiTableSpec::Kind::File) Expect(T.Bytes.size() >= 36, "a table file shorter than its header");
  }
  for (const dxesim::FailureSpec &F : S.Failures) {
    Expect(sim::FindService(F.Service) != sim::ServiceId::Count, "a failure of an unknown service");
    Expect(F.Nth <= 1000000, "failure nth");
  }
  for (const dxesim::PoolFailureSpec &F : S.PoolFailures) Expect(F.PoolType <= 15 && F.Nth <= 1000000, "pool failure");
  for (const dxesim::TimelineStep &Step : S.Timeline) Expect(Step.Count >= 1 && Step.Count <= 64, "timeline count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char *>(Data), Size);
  const nlohmann::json Document = nlohmann::json::parse(Text, nullptr, false);
  if (!Document.is_discarded() && !NamesOnlySafeFiles(Document)) return -1;
  try {
    const dxesim::Scenario S = dxesim::ParseScenario(Text, kFileName, kBaseDir);
    CheckScenario(S);
  } catch (const dxesim::InputError &Error) {
    if (std::string(Error.what()).empty()) Fail("an InputError without a message");
  } catch (const std::exception &Error) {
    Fail(std::string("an exception other than InputError escaped: ") + Error.what());
  }
  return 0;
}
