#include "RecordFiller.h"
#include "support/Hex.h"

namespace report {

namespace {

using support::Hex;

// A section as the filler gave it; what it does not show is noted.
template <class T>
Shown<T> Noted(std::vector<NotFilledFacts> &NotFilled, const char *Section, Shown<T> Facts) {
  if (const std::string *Why = Facts.WhyNot()) NotFilled.push_back({Section, *Why});
  return Facts;
}

// Whether the GCD map after the boot holds the whole window as MMIO space
// allocated to the driver.
bool Reserved(const BootRecord &R, uint64_t Base, uint64_t Length) {
  const std::vector<GcdWindowFacts> *Windows = R.GcdWindows.Get();
  if (Windows == nullptr) return false;
  for (const GcdWindowFacts &W : *Windows) {
    if (W.Base != Base || W.Length != Length) continue;
    for (const DescriptorFacts &D : W.After) {
      if (D.Type == 3 /* mmio */ && D.By.Is == Owner::Kind::Driver && D.Base <= Base && Base - D.Base + Length <= D.Length) {
        return true;
      }
    }
  }
  return false;
}

std::string Held(const DsdtTableFacts &Dsdt, const char *Name) {
  for (const DsdtNameFacts &N : Dsdt.Names) {
    if (N.Name != Name || !N.After) continue;
    return "holds " + (N.After->Value ? Hex(*N.After->Value) : std::string("an unreadable value"));
  }
  return "is not in the DSDT";
}

const LiveWindowTable *FirstLiveTable(const BootRecord &R) {
  const std::vector<WindowTableFacts> *Tables = R.WindowTable.Get();
  if (Tables == nullptr) return nullptr;
  for (const WindowTableFacts &T : *Tables) {
    if (const LiveWindowTable *Live = T.Table.Get()) return Live;
  }
  return nullptr;
}

// The driver writes the low 32 bits of each window base and length into the
// DSDT, so a window above 4 GiB, or longer than 4 GiB, reaches the operating
// system as another range than the one the driver had (and reserved, or
// failed to reserve).
std::vector<std::string> PublishedWarnings(const BootRecord &R, const DsdtTableFacts &Dsdt) {
  std::vector<std::string> Warnings;
  const LiveWindowTable *Table = FirstLiveTable(R);
  if (Table == nullptr) return Warnings;
  const char *Names[2][2] = {{"XMWA", "LENA"}, {"XMWB", "LENB"}};
  for (size_t Index = 0; Index < 2 && Index < Table->Entries.size(); Index++) {
    const WindowEntryFacts &Entry = Table->Entries[Index];
    const std::string Window = std::string("window ") + (Index == 0 ? "A" : "B");
    const std::string Gcd = Reserved(R, Entry.Base, Entry.Length) ? "the window itself is reserved in the GCD map"
                                                                  : "the window is not reserved in the GCD map";
    const std::pair<const char *, uint64_t> Fields[2] = {{"base", Entry.Base}, {"length", Entry.Length}};
    for (size_t Field = 0; Field < 2; Field++) {
      const auto &[What, Value] = Fields[Field];
      if (Value <= 0xFFFFFFFFull) continue;
      Warnings.push_back(Window + " " + What + " " + Hex(Value) + " does not fit in 32 bits: the driver publishes its low 32 bits (" +
                         Hex(Value & 0xFFFFFFFFull) + "), so " + Names[Index][Field] + " " + Held(Dsdt, Names[Index][Field]) +
                         ", which is not the window's " + What + "; " + Gcd);
    }
  }
  return Warnings;
}

// Published-value warnings belong to the table path, where the path is known.
void AddPublishedWarnings(BootRecord &R) {
  DsdtFacts *Dsdt = R.Dsdt.Get();
  const PathFacts *Path = R.Path.Get();
  if (Dsdt == nullptr || !Dsdt->has_value() || Path == nullptr) return;
  (*Dsdt)->PublishedWarnings = Path->Register ? std::vector<std::string>{} : PublishedWarnings(R, **Dsdt);
}

}  // namespace

BootRecord FillBootRecord(RecordFiller &F) {
  std::vector<NotFilledFacts> Missing;
  BootRecord R{
      .Scenario = F.Scenario(),
      .Outcome = F.Outcome(),
      .Path = Noted(Missing, section::kPath, F.Path()),
      .ReadyToBootNotify = Noted(Missing, section::kReadyToBootNotify, F.ReadyToBootNotify()),
      .Timeline = F.Timeline(),
      .HeapBufferList = Noted(Missing, section::kHeapBufferList, F.HeapBufferList()),
      .WindowTable = Noted(Missing, section::kWindowTable, F.WindowTable()),
      .GcdWindows = Noted(Missing, section::kGcdWindows, F.GcdWindows()),
      .Dsdt = Noted(Missing, section::kDsdt, F.Dsdt()),
      .S3 = Noted(Missing, section::kS3, F.S3()),
      .Events = Noted(Missing, section::kEvents, F.Events()),
      .DebugMessages = F.DebugMessages(),
      .PostCodes = F.PostCodes(),
      .MachineFaults = F.MachineFaults(),
      .ServiceFaults = Noted(Missing, section::kServiceFaults, F.ServiceFaults()),
      .Instructions = Noted(Missing, section::kInstructions, F.Instructions()),
      .Trace = Noted(Missing, section::kTrace, F.Trace()),
      .RealFirmware = F.RealFirmware(),
      .OperatingSystem = std::nullopt,
      .NotFilled = {},
  };
  R.NotFilled = std::move(Missing);
  AddPublishedWarnings(R);
  R.OperatingSystem = F.OperatingSystem(R);
  return R;
}

}  // namespace report
