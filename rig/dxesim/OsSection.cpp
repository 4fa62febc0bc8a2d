#include "OsSection.h"

#include "AmlFile.h"
#include "AmlInspect.h"
#include "Numbers.h"

namespace dxesim {

namespace {

using Json = nlohmann::ordered_json;

struct Window {
  std::string What;  // "window A published", "reserved"
  uint64_t Base = 0;
  uint64_t Length = 0;
};

std::optional<uint64_t> HexField(const Json &Object, const char *Key) {
  if (!Object.is_object() || !Object.contains(Key) || !Object[Key].is_string()) return std::nullopt;
  return ParseUnsigned(Object[Key].get<std::string>());
}

// The four names as the driver left them in the DSDT it published.
std::vector<std::optional<uint64_t>> PublishedNames(const Json &Report) {
  std::vector<std::optional<uint64_t>> Values(kWindowNames.size());
  const Json &Names = Report.contains("dsdt") ? Report["dsdt"].value("names", Json::array()) : Json::array();
  for (const Json &N : Names) {
    for (size_t I = 0; I < kWindowNames.size(); I++) {
      if (N.value("name", "") == kWindowNames[I] && N.contains("after")) Values[I] = HexField(N["after"], "value");
    }
  }
  return Values;
}

std::vector<Window> ReservedWindows(const Json &Report) {
  std::vector<Window> Out;
  for (const Json &W : Report.value("gcd_windows", Json::array())) {
    const auto Base = HexField(W, "base");
    const auto Length = HexField(W, "length");
    if (Base && Length && *Length != 0) Out.push_back({"reserved in the GCD", *Base, *Length});
  }
  return Out;
}

Json NamesPart(const std::vector<std::optional<uint64_t>> &Published, const dwos::OsReport &Os, Json &Disagreements) {
  Json Names = Json::array();
  for (size_t I = 0; I < kWindowNames.size(); I++) {
    const std::string &Name = kWindowNames[I];
    std::optional<uint64_t> Seen;
    if (Os.Dsdt && Os.Dsdt->size() >= kAcpiHeaderSize) {
      const uint32_t Length = std::min<uint32_t>(Read32(*Os.Dsdt, 4), static_cast<uint32_t>(Os.Dsdt->size()));
      if (Length >= kAcpiHeaderSize) Seen = ReadNameValue(*Os.Dsdt, Length, Name);
    }
    // A name neither side has is no disagreement.
    const bool Agree = Seen == Published[I];
    Names.push_back({{"name", Name},
                     {"published", Published[I] ? Json(Hex(*Published[I])) : Json(nullptr)},
                     {"os", Seen ? Json(Hex(*Seen)) : Json(nullptr)},
                     {"agree", Agree}});
    if (!Agree) {
      Disagreements.push_back(Name + ": the OS read " + (Seen ? Hex(*Seen) : "nothing") + ", the driver published " +
                              (Published[I] ? Hex(*Published[I]) : "nothing"));
    }
  }
  return Names;
}

Json DsdtPart(const dwos::OsReport &Os, const std::optional<std::vector<uint8_t>> &Published, Json &Disagreements) {
  if (!Os.Dsdt) {
    Disagreements.push_back("the OS's DSDT could not be read: " + Os.DsdtProblem);
    return Json{{"read", false}, {"problem", Os.DsdtProblem}};
  }
  const std::vector<uint8_t> &T = *Os.Dsdt;
  const bool Header = T.size() >= kAcpiHeaderSize && Read32(T, 4) == T.size();
  const bool ChecksumValid = Header && AcpiChecksumFor(T, static_cast<uint32_t>(T.size())) == T[9];
  Json Out{{"read", true}, {"length", Hex(T.size())}, {"checksum_valid", ChecksumValid}};
  if (Published) {
    Out["identical_to_published"] = *Published == T;
    if (*Published != T) Disagreements.push_back("the OS's DSDT differs from the one the firmware handed over");
  }
  if (!ChecksumValid) Disagreements.push_back("the OS's DSDT has an invalid checksum");
  return Out;
}

template <typename Entry>
Json Around(const std::vector<Entry> &Entries, const Window &W) {
  Json Lines = Json::array();
  for (const Entry &E : Entries)
    if (E.Range.Overlaps(W.Base, W.Length)) Lines.push_back(E.Line);
  return Lines;
}

// What the OS has around a window: memory map, e820 and resource tree
// entries, and the PCI root bus windows the kernel evaluated from the DSDT.
Json Surroundings(const dwos::OsReport &Os, const Window &W) {
  return Json{{"memory_map", Around(Os.MemoryMap, W)},
              {"e820", Around(Os.E820, W)},
              {"iomem", Around(Os.Iomem, W)},
              {"root_bus", Around(Os.RootBus, W)}};
}

bool InRuntimeMmio(const dwos::OsReport &Os, const Window &W) {
  for (const dwos::EfiMemoryEntry &E : Os.MemoryMap)
    if (E.Type == "MMIO" && E.Has("RUN") && E.Range.Covers(W.Base, W.Length)) return true;
  return false;
}

Json WindowsPart(const std::vector<Window> &Windows, const dwos::OsReport &Os, Json &Disagreements) {
  Json Out = Json::array();
  for (const Window &W : Windows) {
    const bool Mmio = InRuntimeMmio(Os, W);
    Json Entry{{"base", Hex(W.Base)}, {"length", Hex(W.Length)}, {"source", W.What}, {"in_runtime_mmio", Mmio}};
    Entry.update(Surroundings(Os, W));
    Out.push_back(Entry);
    if (!Mmio) {
      Disagreements.push_back("the window at " + Hex(W.Base) +
                              " reserved by the driver lies in no runtime MMIO entry of the OS's memory map");
    }
  }
  return Out;
}

// Windows the driver published but did not reserve (the register path):
// shown with what the OS has there, not judged.
std::vector<Window> PublishedOnly(const std::vector<std::optional<uint64_t>> &Names,
                                  const std::vector<Window> &Reserved) {
  std::vector<Window> Out;
  for (size_t I = 0; I + 1 < Names.size(); I += 2) {
    if (!Names[I] || !Names[I + 1] || *Names[I + 1] == 0) continue;
    bool Known = false;
    for (const Window &R : Reserved) Known |= R.Base == *Names[I] && R.Length == *Names[I + 1];
    if (!Known) Out.push_back({"published, not reserved", *Names[I], *Names[I + 1]});
  }
  return Out;
}

}  // namespace

Json OsSection(const Json &Report, const dwos::OsReport &Os, const std::optional<std::vector<uint8_t>> &PublishedDsdt) {
  if (!Os.Began) return OsSectionUnavailable("the operating system did not reach its /init");
  Json Disagreements = Json::array();
  if (!Os.Ended) Disagreements.push_back("the operating system's report was cut off");
  const auto Published = PublishedNames(Report);
  const std::vector<Window> Reserved = ReservedWindows(Report);
  Json Out{{"booted", true}, {"kernel", Os.Kernel}, {"report_complete", Os.Ended}};
  Out["dsdt"] = DsdtPart(Os, PublishedDsdt, Disagreements);
  Out["kernel_acpi_lines"] = Os.AcpiLines;
  const std::optional<std::string> Warning = dwos::DsdtChecksumWarning(Os);
  Out["checksum_warning"] = Warning ? Json(*Warning) : Json(nullptr);
  if (Warning) Disagreements.push_back("the kernel warned about the DSDT's checksum");
  Out["names"] = NamesPart(Published, Os, Disagreements);
  Out["evaluation"] = Os.Evaluation.empty() ? "not reported" : Os.Evaluation;
  Out["reserved_windows"] = WindowsPart(Reserved, Os, Disagreements);
  Json Others = Json::array();
  for (const Window &W : PublishedOnly(Published, Reserved)) {
    Json Entry{{"base", Hex(W.Base)}, {"length", Hex(W.Length)}};
    Entry.update(Surroundings(Os, W));
    Others.push_back(Entry);
  }
  Out["published_windows_not_reserved"] = Others;
  Out["report_problems"] = Os.Problems;
  Out["agree"] = Disagreements.empty();
  Out["disagreements"] = Disagreements;
  return Out;
}

Json OsSectionUnavailable(const std::string &Why) {
  return Json{{"booted", false}, {"reason", Why}, {"agree", false}, {"disagreements", Json::array({Why})}};
}

}  // namespace dxesim
