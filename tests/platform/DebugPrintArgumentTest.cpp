// The debug print service and the driver's string arguments, on both engines:
// a %a argument is read up to its NUL only within memory the driver reaches
// and before any byte it must not touch; anything else is a fault recorded
// against the driver and a placeholder in the text, never a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "engines/image/ImageEngine.h"
#include "engines/image/ImageSymbols.h"
#include "hostlib/InProcessDriver.h"
#include "Library/DiagnosticsLib.h"
#include "support/Hex.h"

namespace {

using support::Hex;

constexpr uint64_t kLevel = 0x40;

struct Printed {
  std::string Text;
  std::vector<std::string> Faults;
};

// Makes the argument on the platform, prints "<%a>" with it through the
// driver's DebugPrint and takes what the platform recorded.
using MakeArgument = std::function<uint64_t(sim::Platform &)>;

Printed Take(sim::Platform &P) {
  Printed Out;
  const auto &Messages = P.GetDebugPrint().Messages();
  Out.Text = Messages.empty() ? "" : Messages.back().Text;
  for (const sim::Fault &F : P.Log().Faults()) Out.Faults.push_back(F.Service + ": " + F.Message);
  return Out;
}

Printed PrintOnHost(const MakeArgument &Make) {
  InProcessDriver D;
  D.P.Publish();
  DebugPrint(kLevel, "<%a>", Make(D.P));
  return Take(D.P);
}

Printed PrintOnImage(const MakeArgument &Make) {
  sim::Platform P({}, image::ImageEngineFactory());
  const sim::EntryResult Entry = P.LoadImage(sim::ImageKind::Driver);
  auto Print = image::FindImageSymbol(Entry.Image, "DebugPrint");
  if (!Print) throw std::runtime_error(Print.Message());
  const uint64_t Format = P.GetArena().CarvePlatform(8);
  std::memcpy(sim::Arena::At<char>(Format), "<%a>", 5);
  const size_t Before = P.GetDebugPrint().Messages().size();
  P.GetEngine().Call(*Print, {kLevel, Format, Make(P)});
  EXPECT_EQ(P.GetDebugPrint().Messages().size(), Before + 1);
  return Take(P);
}

uint64_t Buffer(sim::Platform &P, const char *Bytes, size_t Size) {
  VOID *Out = nullptr;
  P.GetPool().AllocatePool(EfiBootServicesData, Size, &Out);
  std::memcpy(Out, Bytes, Size);
  return sim::Arena::AddressOf(Out);
}

TEST(DebugPrintArgument, AStringIsReadWithinMemoryAndABadOneIsAFault) {
  uint64_t Last = 0;  // the argument the case made, for its expected words
  struct Case {
    const char *Name;
    MakeArgument Make;
    std::function<std::string()> Text, Fault;  // an empty fault: none recorded
  } Cases[] = {
      {"a string in pool", [&](sim::Platform &P) { return Last = Buffer(P, "window A", 9); },
       [] { return std::string("<window A>"); }, [] { return std::string(); }},
      {"NULL", [&](sim::Platform &) { return Last = 0; }, [] { return std::string("<(null)>"); },
       [] { return std::string(); }},
      {"no memory there", [&](sim::Platform &) { return Last = 0xDEAD0000; },
       [] { return std::string("<(bad pointer 0xDEAD0000)>"); },
       [] { return std::string("DebugPrint.Print: %a argument 0xDEAD0000 points at no memory the driver can reach"); }},
      {"freed pool",
       [&](sim::Platform &P) {
         Last = Buffer(P, "gone", 5);
         P.GetPool().FreePool(sim::Arena::At<void>(Last));
         return Last;
       },
       [&] { return "<(bad pointer " + Hex(Last) + ")>"; },
       [&] { return "DebugPrint.Print: %a argument " + Hex(Last) + " runs into freed pool at " + Hex(Last); }},
      {"no NUL before the red zone", [&](sim::Platform &P) { return Last = Buffer(P, "xxxxxxxxxxxxxxxx", 16); },
       [&] { return "<(bad pointer " + Hex(Last) + ")>"; },
       [&] {
         return "DebugPrint.Print: %a argument " + Hex(Last) + " runs into a pool red zone at " + Hex(Last + 16);
       }},
      {"no NUL before the end of memory",
       [&](sim::Platform &) {
         Last = sim::Arena::kBase + sim::Arena::kSize - 4;
         std::memset(sim::Arena::At<void>(Last), 'x', 4);
         return Last;
       },
       [&] { return "<(bad pointer " + Hex(Last) + ")>"; },
       [&] { return "DebugPrint.Print: %a argument " + Hex(Last) + " runs past the end of memory at 0x50000000"; }},
  };
  for (const Case &C : Cases) {
    for (auto Print : {&PrintOnHost, &PrintOnImage}) {
      SCOPED_TRACE(std::string(C.Name) + (Print == &PrintOnHost ? " on the host" : " on the image"));
      const Printed Out = Print(C.Make);
      EXPECT_EQ(Out.Text, C.Text());
      const std::string Fault = C.Fault();
      EXPECT_EQ(Out.Faults, Fault.empty() ? std::vector<std::string>{} : std::vector<std::string>{Fault});
    }
  }
}

}  // namespace
