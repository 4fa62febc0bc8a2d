// The report's plain lists as tables: the path, the window table, the heap
// buffer list, the events, the debug messages, the POST codes and the faults.
#include "HtmlSections.h"
#include "HtmlText.h"
#include "support/Hex.h"

namespace report::html {

using support::Hex;

// The path and the ready-to-boot notification are separate facts: a missing path ends the section
// with its reason, while a missing notification only adds a note below the path.
std::string PathSection(const BootRecord &R) {
  const PathFacts *P = R.Path.Get();
  if (P == nullptr) return NotShown("the path", *R.Path.WhyNot());
  std::string Out = Para(std::string(P->Register ? "register" : "table") + " path: " + P->Reason);
  if (const std::vector<std::string> *N = R.ReadyToBootNotify.Get()) {
    for (const std::string &F : *N) Out += Para("ready-to-boot notification registered: " + F);
  } else {
    Out += NotShown("the ready-to-boot notification", *R.ReadyToBootNotify.WhyNot());
  }
  return Out;
}

// A missing fact, an empty list of loads and a load whose table could not be read are reported
// differently; the last is noted for that load and the loop goes on to the next.
std::string WindowTableSection(const BootRecord &R) {
  const std::vector<WindowTableFacts> *Tables = R.WindowTable.Get();
  if (Tables == nullptr) return NotShown("the window table", *R.WindowTable.WhyNot());
  if (Tables->empty()) return Para("No driver image was loaded.");
  std::string Out;
  for (const WindowTableFacts &T : *Tables) {
    const LiveWindowTable *Live = T.Table.Get();
    if (Live == nullptr) {
      Out += Para("driver load " + std::to_string(T.Load) + ": " + *T.Table.WhyNot(), "note");
      continue;
    }
    TableSpec S{"driver load " + std::to_string(T.Load) + ": live entries " + std::to_string(Live->Count),
                {"entry", "base", "length", "GCD type", "attributes"}, {}, {}, ""};
    // Lists all stored entries, also those at or past Count, unlike IoEntries, which stops there.
    // The caption gives the live count, so a reader can tell which rows are in use.
    for (size_t E = 0; E < Live->Entries.size(); E++) {
      const WindowEntryFacts &W = Live->Entries[E];
      // Entries 0 and 1 are called window A and B here and in Windows of the memory map; the two
      // places must agree or the sections contradict each other.
      S.Rows.push_back({{std::to_string(E) + (E == 0 ? " (window A)" : E == 1 ? " (window B)" : "")}, {Hex(W.Base), true},
                        {Hex(W.Length), true}, {Hex(W.GcdType), true}, {Hex(W.Attributes), true}});
    }
    Out += Table(S);
  }
  return Out;
}

// Fields that may be absent show a question mark, so an unknown value is not mistaken for zero.
std::string HeapSection(const BootRecord &R) {
  const HeapBufferListFacts *H = R.HeapBufferList.Get();
  if (H == nullptr) return NotShown("the heap buffer list", *R.HeapBufferList.WhyNot());
  if (!H->Installed) return Para("No heap buffer list protocol is installed.");
  std::string Out = Para("protocol at " + (H->Protocol ? Hex(H->Protocol->Value) : std::string("?")) + " (" +
                         std::to_string(H->Instances) + " instance(s)), version " + (H->Version ? Hex(*H->Version) : std::string("?")) +
                         ", " + std::to_string(H->Buffers.size()) + " buffer(s)");
  TableSpec T{"heap buffers", {"handle", "size", "lifetime", "active", "memory type", "node", "data", "signature"}, {}, {}, ""};
  for (const HeapBufferFacts &B : H->Buffers) {
    T.Rows.push_back({{Hex(B.Handle), true}, {Hex(B.Size), true}, {std::to_string(B.Lifetime), true}, {std::to_string(B.Active), true},
                      {B.MemoryType ? PoolTypeText(*B.MemoryType) : "?", true}, {Hex(B.Node.Value), true},
                      {Hex(B.Data.Value), true}, {B.SignatureOk ? "ok" : "BAD"}});
    // Marked runs parallel to Rows, one flag per row pushed in the same pass; a row with a bad
    // signature is the one that stands out.
    T.Marked.push_back(!B.SignatureOk);
  }
  Out += Table(T);
  // The error comes after the table because the buffers found before the walk stopped are still
  // listed.
  if (H->Error) Out += Para("list walk stopped: " + *H->Error, "bad-text");
  return Out;
}

// Counts and flags are shown as recorded; an event without a group gets a dash in that column.
std::string EventSection(const BootRecord &R) {
  const std::vector<EventFacts> *Events = R.Events.Get();
  if (Events == nullptr) return NotShown("the events", *R.Events.WhyNot());
  if (Events->empty()) return Para("The images created no event.");
  TableSpec T{"events the images created", {"handle", "type", "TPL", "notify", "group", "signalled", "state"}, {}, {}, ""};
  for (const EventFacts &E : *Events) {
    T.Rows.push_back({{Hex(E.Handle.Value), true}, {Hex(E.Type, 8), true}, {std::to_string(E.Tpl), true}, {E.Notify},
                      {E.Group ? GuidName(*E.Group) : "-"}, {std::to_string(E.Signalled), true}, {E.Closed ? "closed" : "open"}});
  }
  return Table(T);
}

std::string MessagesSection(const BootRecord &R) {
  if (R.DebugMessages.empty()) return Para("No debug message.");
  TableSpec T{"debug messages, in order", {"#", "during", "level", "text"}, {}, {}, "messages"};
  // The number is the message's position in the record, counted from 1.
  size_t N = 1;
  for (const MessageFacts &M : R.DebugMessages) {
    std::string Text = M.Text;
    // Drops one trailing newline, if there is one; further newlines and those inside the text
    // stay.
    if (!Text.empty() && Text.back() == '\n') Text.pop_back();
    T.Rows.push_back({{std::to_string(N++), true}, {M.During ? StepActionText(*M.During) : "-"}, {Hex(M.Level, 16), true}, {Text}});
  }
  return Table(T);
}

std::string PostCodeSection(const BootRecord &R) {
  if (R.PostCodes.empty()) return Para("No write to ports 0x80 and 0xE0.");
  TableSpec T{"POST-code port writes, in order", {"port", "width", "value", "meaning"}, {}, {}, ""};
  for (const PostCodeFacts &C : R.PostCodes) {
    T.Rows.push_back({{Hex(C.Port, 2), true}, {std::to_string(C.Width) + " bits", true},
                      {Hex(C.Value, static_cast<int>(C.Width / 4)), true}, {C.Meaning}});
  }
  return Table(T);
}

// Merges three sources into one table, the kind column telling them apart: machine faults from the
// record itself, then misuse and unmodelled calls from the platform services.
std::string FaultSection(const BootRecord &R) {
  TableSpec T{"faults recorded against the driver", {"kind", "service", "message"}, {}, {}, ""};
  for (const FaultFacts &F : R.MachineFaults) T.Rows.push_back({{"machine"}, {F.Service}, {F.Message}});
  if (const PlatformFaults *P = R.ServiceFaults.Get()) {
    for (const FaultFacts &F : P->Misuse) T.Rows.push_back({{"misuse"}, {F.Service}, {F.Message}});
    for (const FaultFacts &F : P->Unmodelled) T.Rows.push_back({{"not modelled"}, {F.Service}, {F.Message}});
  }
  std::string Out = T.Rows.empty() ? Para("None.") : Table(T);
  // Machine faults do not depend on this fact, so they are listed either way. The note keeps an
  // answer of none from being read as covering the platform services too.
  if (R.ServiceFaults.Get() == nullptr) Out += NotShown("faults of the platform services", *R.ServiceFaults.WhyNot());
  return Out;
}

}  // namespace report::html
