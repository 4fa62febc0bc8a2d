/*
 * Sets the report an operating system gave of itself against what the boot record says the driver
 * published and reserved. The published names and reserved windows are taken from the record
 * first, then each part builder fills its piece of the section and appends a sentence to one
 * shared list whenever the two sides differ. That list is the verdict: the OS agrees exactly when
 * it reported and the list is empty. A boot without an OS report holds a reason instead, which is
 * returned as its one disagreement.
 */
#include "OsSection.h"

#include "AmlFile.h"
#include "AmlInspect.h"
#include "Numbers.h"

namespace dxesim {

namespace {

using namespace report;

struct Window {
  std::string What;  // "window A published", "reserved"
  uint64_t Base = 0;
  uint64_t Length = 0;
};

// The four names as the driver left them in the DSDT it published.
std::vector<std::optional<uint64_t>> PublishedNames(const BootRecord &Record) {
  // One slot for each of kWindowNames, in that order. A slot stays empty when the record has no
  // DSDT or the name has no value after the driver ran, and the callers rely on the positions.
  std::vector<std::optional<uint64_t>> Values(kWindowNames.size());
  const DsdtFacts *Dsdt = Record.Dsdt.Get();
  if (Dsdt == nullptr || !*Dsdt) return Values;
  for (const DsdtNameFacts &N : (*Dsdt)->Names) {
    for (size_t I = 0; I < kWindowNames.size(); I++) {
      if (N.Name == kWindowNames[I] && N.After) Values[I] = N.After->Value;
    }
  }
  return Values;
}

std::vector<Window> ReservedWindows(const BootRecord &Record) {
  std::vector<Window> Out;
  const std::vector<GcdWindowFacts> *Windows = Record.GcdWindows.Get();
  if (Windows == nullptr) return Out;
  for (const GcdWindowFacts &W : *Windows) {
    // A window of length zero covers nothing, so it is not looked up in the OS's memory map.
    if (W.Length != 0) Out.push_back({"reserved in the GCD", W.Base, W.Length});
  }
  return Out;
}

std::vector<OsNameFacts> NamesPart(const std::vector<std::optional<uint64_t>> &Published, const dwos::OsReport &Os,
                                   std::vector<std::string> &Disagreements) {
  std::vector<OsNameFacts> Names;
  for (size_t I = 0; I < kWindowNames.size(); I++) {
    const std::string &Name = kWindowNames[I];
    std::optional<uint64_t> Seen;
    if (Os.Dsdt && Os.Dsdt->size() >= kAcpiHeaderSize) {
      // The length in the table's own header is capped at the bytes received: a header claiming
      // 0x5000 with 0x4000 bytes read is searched up to 0x4000. A length shorter than the header
      // itself leaves Seen empty.
      const uint32_t Length = std::min<uint32_t>(Read32(*Os.Dsdt, 4), static_cast<uint32_t>(Os.Dsdt->size()));
      if (Length >= kAcpiHeaderSize) Seen = ReadNameValue(*Os.Dsdt, Length, Name);
    }
    // A name that was not published counts as a disagreement even when the OS read nothing either,
    // because two empty values would otherwise compare equal.
    const bool Agree = Published[I].has_value() && Seen == Published[I];
    Names.push_back({Name, Published[I], Seen, Agree});
    if (!Agree) {
      Disagreements.push_back(Name + ": the OS read " + (Seen ? Hex(*Seen) : "nothing") + ", the driver published " +
                              (Published[I] ? Hex(*Published[I]) : "nothing"));
    }
  }
  return Names;
}

std::variant<std::string, OsDsdtTable> DsdtPart(const dwos::OsReport &Os,
                                                const std::optional<std::vector<uint8_t>> &Published,
                                                std::vector<std::string> &Disagreements) {
  if (!Os.Dsdt) {
    Disagreements.push_back("the OS's DSDT could not be read: " + Os.DsdtProblem);
    return Os.DsdtProblem;
  }
  const std::vector<uint8_t> &T = *Os.Dsdt;
  // The header counts only if its length field equals the number of bytes received. The checksum
  // test depends on this, since a cut-off table has no meaningful sum.
  const bool Header = T.size() >= kAcpiHeaderSize && Read32(T, 4) == T.size();
  // Byte 9 is the checksum field of an ACPI table header.
  const bool ChecksumValid = Header && AcpiChecksumFor(T, static_cast<uint32_t>(T.size())) == T[9];
  OsDsdtTable Out{T.size(), ChecksumValid, std::nullopt};
  if (Published) {
    // Set only when the published bytes are known; otherwise it stays empty, which is different
    // from false.
    Out.IdenticalToPublished = *Published == T;
    if (*Published != T) Disagreements.push_back("the OS's DSDT differs from the one the firmware handed over");
  }
  if (!ChecksumValid) Disagreements.push_back("the OS's DSDT has an invalid checksum");
  return Out;
}

template <typename Entry>
std::vector<std::string> Around(const std::vector<Entry> &Entries, const Window &W) {
  std::vector<std::string> Lines;
  for (const Entry &E : Entries)
    if (E.Range.Overlaps(W.Base, W.Length)) Lines.push_back(E.Line);
  return Lines;
}

// What the OS has around a window: memory map, e820 and resource tree
// entries, and the PCI root bus windows the kernel evaluated from the DSDT.
OsWindowFacts Surroundings(const dwos::OsReport &Os, const Window &W) {
  // The two empty fields are the source and the runtime MMIO answer. WindowsPart fills them in for
  // reserved windows; for windows that were only published they stay empty.
  return {W.Base, W.Length, std::nullopt, std::nullopt, Around(Os.MemoryMap, W), Around(Os.E820, W), Around(Os.Iomem, W),
          Around(Os.RootBus, W)};
}

// One entry has to cover the whole window by itself: two adjacent runtime MMIO entries that each
// hold half of it do not count.
bool InRuntimeMmio(const dwos::OsReport &Os, const Window &W) {
  for (const dwos::EfiMemoryEntry &E : Os.MemoryMap)
    if (E.Type == "MMIO" && E.Has("RUN") && E.Range.Covers(W.Base, W.Length)) return true;
  return false;
}

std::vector<OsWindowFacts> WindowsPart(const std::vector<Window> &Windows, const dwos::OsReport &Os,
                                       std::vector<std::string> &Disagreements) {
  std::vector<OsWindowFacts> Out;
  for (const Window &W : Windows) {
    const bool Mmio = InRuntimeMmio(Os, W);
    OsWindowFacts Entry = Surroundings(Os, W);
    Entry.Source = W.What;
    Entry.InRuntimeMmio = Mmio;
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
  // The names come in pairs, a base followed by its length, so the step is two: slots 0 and 1 are
  // one window, 2 and 3 the next. A pair lacking either value, or with length zero, describes no
  // window.
  for (size_t I = 0; I + 1 < Names.size(); I += 2) {
    if (!Names[I] || !Names[I + 1] || *Names[I + 1] == 0) continue;
    bool Known = false;
    // Base and length must both match. A reserved window with the same base but another length
    // leaves the published one in the list.
    for (const Window &R : Reserved) Known |= R.Base == *Names[I] && R.Length == *Names[I + 1];
    if (!Known) Out.push_back({"published, not reserved", *Names[I], *Names[I + 1]});
  }
  return Out;
}

}  // namespace

OsFacts OsSection(const BootRecord &Record, const dwos::OsReport &Os,
                  const std::optional<std::vector<uint8_t>> &PublishedDsdt) {
  // Without the start of the report there is nothing to compare, so the section becomes a reason
  // and no part is built.
  if (!Os.Began) return OsSectionUnavailable("the operating system did not reach its /init");
  OsSeenFacts Out;
  std::vector<std::string> &Disagreements = Out.Disagreements;
  // A report that began but did not end is still compared as far as it goes, but it can no longer
  // count as agreement.
  if (!Os.Ended) Disagreements.push_back("the operating system's report was cut off");
  const auto Published = PublishedNames(Record);
  const std::vector<Window> Reserved = ReservedWindows(Record);
  Out.Kernel = Os.Kernel;
  Out.ReportComplete = Os.Ended;
  Out.Dsdt = DsdtPart(Os, PublishedDsdt, Disagreements);
  Out.KernelAcpiLines = Os.AcpiLines;
  Out.ChecksumWarning = dwos::DsdtChecksumWarning(Os);
  if (Out.ChecksumWarning) Disagreements.push_back("the kernel warned about the DSDT's checksum");
  Out.Names = NamesPart(Published, Os, Disagreements);
  Out.Evaluation = Os.Evaluation.empty() ? "not reported" : Os.Evaluation;
  Out.ReservedWindows = WindowsPart(Reserved, Os, Disagreements);
  // Surroundings is called directly here, so nothing is added to the disagreements for these
  // windows.
  for (const Window &W : PublishedOnly(Published, Reserved)) Out.PublishedWindowsNotReserved.push_back(Surroundings(Os, W));
  Out.ReportProblems = Os.Problems;
  return Out;
}

OsFacts OsSectionUnavailable(const std::string &Why) { return OsUnavailable{Why}; }

// An unavailable section fails the first test, so a silent OS is not mistaken for one that agrees.
bool OsAgrees(const OsFacts &Os) { return std::holds_alternative<OsSeenFacts>(Os) && OsDisagreements(Os).empty(); }

std::vector<std::string> OsDisagreements(const OsFacts &Os) {
  if (const auto *Seen = std::get_if<OsSeenFacts>(&Os)) return Seen->Disagreements;
  return {std::get<OsUnavailable>(Os).Reason};
}

}  // namespace dxesim
