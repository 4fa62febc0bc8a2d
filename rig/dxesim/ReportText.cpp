// The report as text: one section per effect of the driver, in the order a
// firmware engineer reads a boot.
#include <sstream>

#include "OsSection.h"
#include "Report.h"

namespace dxesim {

using Json = nlohmann::ordered_json;

// Strings are returned as they are because dump() would put them in quotes; numbers and booleans
// take their JSON form, such as 12 or true. Null becomes a dash, which is also what callers get
// when they pass an empty Json() as the fallback for a missing key.
std::string ReportValueText(const Json &Value) {
  if (Value.is_string()) return Value.get<std::string>();
  if (Value.is_null()) return "-";
  return Value.dump();
}

namespace {

std::string Str(const Json &Value) { return ReportValueText(Value); }

// The leading newline leaves a blank line between sections, provided the section before has ended
// its own last line.
void Heading(std::ostringstream &Out, const std::string &Title) { Out << "\n== " << Title << " ==\n"; }

// Why a boot that neither completed nor stopped the machine has no end: the
// engine gave up on it.
std::string Unended(const Json &R) {
  // The empty object stands in for a report without engine data, so both tests below fail and the
  // general sentence is returned. A timeout is tested first and hides a harness error when both
  // are present.
  const Json E = R.value("engine", Json::object());
  if (E.value("timed_out", false)) return "the engine timed out after " + Str(E.value("wall_seconds", Json())) + " s";
  if (E.contains("harness_error")) return "the harness gave up: " + Str(E["harness_error"]);
  return "the engine did not see the end of the timeline";
}

// Writes the headline from the first case that holds: completed, driver fault, stop code, then a
// boot without an end. The order matters, since a completed boot never looks at the fault or stop
// keys here.
void Outcome(std::ostringstream &Out, const Json &R) {
  const Json &O = R["outcome"];
  Out << "dxesim: " << Str(R["scenario"]["source"]) << " on the " << Str(R["scenario"]["engine"]) << " engine\n";
  if (O["completed"].get<bool>()) {
    Out << "boot completed";
  } else if (O.contains("driver_fault")) {
    const Json &F = O["driver_fault"];
    // A fault without an address carries a null one, and the " of ..." part is then left out
    // rather than printed as a dash.
    Out << "the driver FAULTED: " << Str(F["access"]) << (F["address"].is_null() ? "" : " of " + Str(F["address"]))
        << " at " << Str(F["where"]) << " in the " << Str(F["phase"]);
  } else if (O.contains("stop_code")) {
    Out << "the driver STOPPED THE MACHINE with stop code " << Str(O["stop_code"]) << ": " << Str(O["stop_meaning"]);
  } else {
    Out << "the boot DID NOT END: " << Unended(R);
  }
  const Json &Entries = O["driver_entries"];
  // One driver load needs no load number; several get one each, as in "; driver entries: load 1 X;
  // load 2 Y;". With no entries the headline just ends.
  if (Entries.size() == 1) {
    Out << "; driver entry returned " << Str(Entries[0]["status"]);
  } else if (Entries.size() > 1) {
    Out << "; driver entries:";
    for (const Json &E : Entries) Out << " load " << Str(E["load"]) << " " << Str(E["status"]) << ";";
  }
  Out << "\n";
  // The fault is looked up a second time because its details go on lines of their own, after the
  // headline has been closed.
  if (O.contains("driver_fault")) {
    const Json &F = O["driver_fault"];
    Out << "  " << Str(F["detail"]) << "\n";
    // The null fallback makes an absent key and a key holding null behave the same: no line is
    // printed.
    if (!F.value("source", Json()).is_null()) Out << "  source " << Str(F["source"]) << "\n";
    if (!F.value("code", Json()).is_null()) Out << "  code " << Str(F["code"]) << "\n";
  }
}

void Path(std::ostringstream &Out, const Json &P) {
  Heading(Out, "Path");
  Out << Str(P["path"]) << " path: " << Str(P["reason"]) << "\n";
  // The list is optional and has to be tested first: operator[] on a const JSON object does not
  // check for a missing key.
  if (P.contains("ready_to_boot_notify")) {
    for (const Json &N : P["ready_to_boot_notify"]) Out << "ready-to-boot notification registered: " << Str(N) << "\n";
  }
}

void Timeline(std::ostringstream &Out, const Json &Steps) {
  Heading(Out, "Timeline");
  size_t Index = 1;
  for (const Json &S : Steps) {
    Out << "  " << Index++ << ". " << Str(S["action"]);
    if (S.contains("note")) Out << " (" << Str(S["note"]) << ")";
    // A step that did not run still uses up its number, but its line ends here, so such an entry
    // needs only "action" and "ran", with "note" optional.
    if (!S["ran"].get<bool>()) {
      Out << ": not run (the boot had ended)\n";
      continue;
    }
    // Handle and entry status belong to steps that loaded an image. The status is read only if the
    // entry returned, so an entry that never came back may lack it.
    if (S.contains("entry_returned")) {
      Out << ": image handle " << Str(S["image_handle"]) << ", entry "
          << (S["entry_returned"].get<bool>() ? "returned " + Str(S["entry_status"]) : "did not return");
      if (S.contains("unloaded")) Out << ", image unloaded";
    }
    if (S.contains("platform_calls")) Out << " (" << Str(S["platform_calls"]) << " platform calls)";
    if (S.contains("machine_stopped")) Out << "; machine stopped with " << Str(S["machine_stopped"]);
    if (S.contains("driver_faulted")) Out << "; the driver faulted";
    Out << "\n";
  }
}

void Heap(std::ostringstream &Out, const Json &H) {
  Heading(Out, "Heap buffer list");
  // Without the protocol the function leaves before it touches the other keys, so "installed"
  // alone is enough in that case.
  if (!H["installed"].get<bool>()) {
    Out << "no heap buffer list protocol is installed\n";
    return;
  }
  // The version may be missing and then prints as a dash, while the protocol address, instance
  // count and buffer list are required here.
  Out << "protocol at " << Str(H["protocol"]) << " (" << Str(H["instances"]) << " instance(s)), version "
      << Str(H.value("version", Json())) << ", " << H["buffers"].size() << " buffer(s)\n";
  for (const Json &B : H["buffers"]) {
    Out << "  handle " << Str(B["handle"]) << "  size " << Str(B["size"]) << "  lifetime " << Str(B["lifetime"])
        << "  " << Str(B.value("pool_type", Json("?"))) << "  data at " << Str(B["data"])
        << (B["signature_ok"].get<bool>() ? "" : "  (bad signature)") << "\n";
  }
  // The error comes after the buffers, so what the walk recorded before it stopped is still
  // listed.
  if (H.contains("error")) Out << "  list walk stopped: " << Str(H["error"]) << "\n";
}

// Prints one block per driver load. A load whose table is not available shows its note instead,
// and its count and entries are not read.
void WindowTable(std::ostringstream &Out, const Json &Tables) {
  Heading(Out, "Window table");
  if (Tables.empty()) Out << "no driver image was loaded\n";
  for (const Json &T : Tables) {
    Out << "driver load " << Str(T["load"]) << ": ";
    if (!T["available"].get<bool>()) {
      Out << Str(T["note"]) << "\n";
      continue;
    }
    Out << "live entries " << Str(T["count"]) << "\n";
    size_t Index = 0;
    for (const Json &E : T["entries"]) {
      // Index 0 is window A and anything later is called B, which fits the two-entry arrays that
      // WindowTableFields takes. A third entry would need a letter of its own.
      Out << "  entry " << Index << " (window " << (Index == 0 ? "A" : "B") << "): base " << Str(E["base"])
          << "  length " << Str(E["length"]) << "  GCD type " << Str(E["gcd_type"]) << "  attributes "
          << Str(E["attributes"]) << "\n";
      Index++;
    }
  }
}

// Shared by the before and after lists of a window. Ranges read as base +length, not as base and
// end; an empty list leaves just the label line.
void Descriptors(std::ostringstream &Out, const char *When, const Json &List) {
  Out << "    " << When << ":\n";
  for (const Json &D : List) {
    Out << "      " << Str(D["base"]) << " +" << Str(D["length"]) << "  " << Str(D["type"]) << "  attributes "
        << Str(D["attributes_text"]) << "  capabilities " << Str(D["capabilities"]) << "  owner " << Str(D["owner"])
        << "\n";
  }
}

void Gcd(std::ostringstream &Out, const Json &Windows) {
  Heading(Out, "GCD memory space around the windows");
  if (Windows.empty()) Out << "the driver added no memory space\n";
  // Each window prints its surrounding map twice, before and after the boot, so a change of type
  // or owner can be compared by eye.
  for (const Json &W : Windows) {
    Out << "  window " << Str(W["base"]) << " +" << Str(W["length"]) << "\n";
    Descriptors(Out, "before", W["before"]);
    Descriptors(Out, "after", W["after"]);
  }
}

// A name that was not found needs no other key. A found name whose value is missing prints "?" but
// must still carry its encoding and offset.
std::string NameText(const Json &State) {
  if (!State["found"].get<bool>()) return "not found";
  return Str(State.value("value", Json("?"))) + " (" + Str(State["encoding"]) + " at " + Str(State["offset"]) + ")";
}

// The live firmware's table the names were appended to on the ovmf engine.
void FirmwareDsdt(std::ostringstream &Out, const Json &F) {
  Out << "  from OVMF's DSDT at " << Str(F["address"]) << ", length " << Str(F["length"])
      << (F["installed_is_it_with_the_names"].get<bool>() ? "" : " (the installed table differs from it with the names!)")
      << "; the scenario's copy (the host and image engines' DSDT) "
      << (F["scenario_copy_matches"].get<bool>() ? "matches it" : "differs from it") << "\n";
}

void Dsdt(std::ostringstream &Out, const Json &D) {
  Heading(Out, "DSDT");
  // A platform without a DSDT ends the section here, so the address, length and name keys need not
  // exist.
  if (!D["present"].get<bool>()) {
    Out << "the platform has no DSDT\n";
    return;
  }
  Out << Str(D["source"]) << " at " << Str(D["address"]) << ", length " << Str(D["length"]) << ", "
      << Str(D["bytes_changed"]) << " byte(s) changed; checksum " << (D["checksum_ok_before"].get<bool>() ? "valid" : "not valid")
      << " before, " << (D["checksum_ok_after"].get<bool>() ? "valid" : "not valid") << " after\n";
  // Present only for some engines, hence the test; it sits between the table's summary and the
  // list of names.
  if (D.contains("firmware_dsdt")) FirmwareDsdt(Out, D["firmware_dsdt"]);
  for (const Json &N : D["names"]) {
    Out << "  " << Str(N["name"]) << "  before " << NameText(N["before"]) << "  ->  after " << NameText(N["after"])
        << (N["changed"].get<bool>() ? "" : "  (unchanged)") << "\n";
  }
  // Both warning lists print with the same prefix. The first must exist, even if empty, while the
  // published one is optional.
  for (const Json &W : D["warnings"]) Out << "  warning: " << Str(W) << "\n";
  if (D.contains("published_warnings")) {
    for (const Json &W : D["published_warnings"]) Out << "  warning: " << Str(W) << "\n";
  }
}

void S3(std::ostringstream &Out, const Json &S) {
  Heading(Out, "S3 save table");
  // An ordered_json object keeps insertion order, so the PCD lines come out in the order the
  // report was filled, not alphabetically.
  for (const auto &[Name, Value] : S["pcds"].items()) Out << "  " << Name << " = " << Str(Value) << "\n";
  // The record and the table are judged separately: either may be null, and the key itself must be
  // there because it is read without a check.
  if (S["record"].is_null()) {
    Out << "  no shared private record\n";
  } else {
    const Json &R = S["record"];
    Out << "  record at " << Str(R["address"]) << " (" << Str(R["memory"]) << "): Locked " << Str(R["locked"])
        << ", Closed " << Str(R["closed"]) << ", Table " << Str(R["table"]) << "\n";
  }
  if (S["table"].is_null()) {
    Out << "  no table\n";
  } else {
    const Json &T = S["table"];
    Out << "  table at " << Str(T["address"]) << " (" << Str(T["memory"]) << ")";
    // A table without a signature key shows only where it lies. When the key is present the header
    // fields are required, but each of the two markers may be missing and then prints as a dash.
    if (T.contains("signature")) {
      Out << ": Signature " << Str(T["signature"]) << ", Version " << Str(T["version"]) << ", TableSize "
          << Str(T["table_size"]) << ", NextOffset " << Str(T["next_offset"]) << ", boundary marker "
          << Str(T.value("boundary_marker", Json())) << ", end marker " << Str(T.value("end_marker", Json()));
    }
    Out << "\n";
  }
  for (const Json &M : S["smm_messages"]) {
    Out << "  SMM message: buffer " << Str(M["buffer"]) << ", size " << Str(M["size"]);
    // The header fields go together: the GUID's presence decides whether the length, command and
    // private data are read. The status after this block is printed for every message.
    if (M.contains("header_guid")) {
      Out << ", header " << Str(M["header_guid"]) << (M["header_guid_is_s3_handler"].get<bool>() ? " (S3 save handler)" : "")
          << ", MessageLength " << Str(M["message_length"]) << ", Command " << Str(M["command"]) << ", PrivateData "
          << Str(M["private_data"]);
    }
    Out << ", Communicate returned " << Str(M["status"]) << "\n";
  }
  for (const Json &R : S["smm_receipts"]) {
    // Both liveness flags default to true, so a receipt without them reads as live and only an
    // explicit false adds "(not live)".
    Out << "  SMM receiver found: record " << Str(R["private_data"]) << (R.value("private_data_live", true) ? "" : " (not live)")
        << " Locked " << Str(R["locked"]) << " Closed " << Str(R["closed"]) << ", table " << Str(R["table"])
        << (R.value("table_live", true) ? "" : " (not live)") << " Signature " << Str(R["signature"]) << " TableSize "
        << Str(R["table_size"]) << " NextOffset " << Str(R["next_offset"]) << " end marker " << Str(R["end_marker"])
        << " boundary marker " << Str(R["boundary_marker"]) << "\n";
  }
  if (S["smm_messages"].empty()) Out << "  no SMM message was sent\n";
}

void Events(std::ostringstream &Out, const Json &Events) {
  Heading(Out, "Events the images created");
  if (Events.empty()) Out << "none\n";
  for (const Json &E : Events) {
    Out << "  " << Str(E["notify"]) << " at TPL " << Str(E["tpl"]);
    // EventFields writes a null group for an event that has none, so the key is expected here and
    // tested for null rather than for presence.
    if (!E["group"].is_null()) Out << ", group " << Str(E["group"]);
    Out << (E["closed"].get<bool>() ? ", closed" : ", open") << "\n";
  }
}

void Messages(std::ostringstream &Out, const Json &Messages) {
  Heading(Out, "Debug messages");
  if (Messages.empty()) Out << "none\n";
  for (const Json &M : Messages) {
    std::string Text = Str(M["text"]);
    // This line adds its own newline, so one at the end of the message is dropped to avoid a blank
    // line. Just one goes: a text ending in two keeps the first, and newlines inside the text
    // stay.
    if (!Text.empty() && Text.back() == '\n') Text.pop_back();
    Out << "  [" << Str(M["during"]) << "] " << Text << "\n";
  }
}

void PostCodes(std::ostringstream &Out, const Json &Codes) {
  Heading(Out, "POST-code ports 0x80 / 0xE0");
  if (Codes.empty()) Out << "no writes\n";
  for (const Json &C : Codes) {
    // The meaning is already worked out in the JSON, so nothing is decoded here.
    Out << "  port " << Str(C["port"]) << " <- " << Str(C["value"]) << "  " << Str(C["meaning"]) << "\n";
  }
}

void Faults(std::ostringstream &Out, const Json &Faults) {
  Heading(Out, "Faults recorded against the driver");
  if (Faults.empty()) Out << "none\n";
  for (const Json &F : Faults) Out << "  " << Str(F["service"]) << ": " << Str(F["message"]) << "\n";
}

void Instructions(std::ostringstream &Out, const Json &I) {
  Heading(Out, "Instructions executed by the image");
  // An engine that did not count leaves the section here, before the phases, total and images are
  // read.
  if (!I["counted"].get<bool>()) {
    Out << "not counted on the host engine (run with --engine image)\n";
    return;
  }
  // The count comes before the phase name, and the total below follows the same layout so that it
  // closes the list.
  for (const Json &Phase : I["phases"]) Out << "  " << Str(Phase["instructions"]) << "  " << Str(Phase["phase"]) << "\n";
  Out << "  " << Str(I["total"]) << "  in all\n";
  for (const Json &Image : I["images"]) Out << "  image " << Str(Image["path"]) << ": " << Str(Image["bytes"]) << " bytes\n";
}

void Trace(std::ostringstream &Out, const Json &Calls) {
  Heading(Out, "Platform calls");
  for (const Json &C : Calls) {
    // Nested calls are indented two spaces per level: depth 0 gets none, depth 2 gets four. The
    // sequence number stays at the left edge.
    Out << "  " << Str(C["seq"]) << " " << std::string(2 * C["depth"].get<unsigned>(), ' ') << Str(C["call"]) << "(";
    bool First = true;
    for (const Json &A : C["args"]) {
      Out << (First ? "" : ", ") << Str(A);
      First = false;
    }
    // The marks depend on the keys being present, not on their values. TraceEntries writes them
    // only when true; a stored false would still print the mark.
    Out << ") = " << Str(C["result"]) << (C.contains("injected") ? " [injected]" : "")
        << (C.contains("unsupported") ? " [not modelled]" : "") << "\n";
  }
}

// The engine that ran on real firmware: what it took, what it could not.
void Engine(std::ostringstream &Out, const Json &E) {
  Heading(Out, "Real firmware");
  Out << "firmware " << Str(E["firmware"]) << ", " << Str(E["wall_seconds"]) << " s of QEMU, "
      << Str(E["processor_stops_served"]) << " processor instructions supplied through the gdb stub\n";
  // Unlike the headline, which names one reason for an unended boot, this section prints the
  // harness error and the timeout independently, so both can appear.
  if (E.contains("harness_error")) Out << "  the harness gave up: " << Str(E["harness_error"]) << "\n";
  if (E["timed_out"].get<bool>()) Out << "  the boot TIMED OUT and QEMU was ended\n";
  for (const Json &F : E["firmware_facts"]) Out << "  " << Str(F) << "\n";
  // The lists from here on, like the facts above, must exist even when empty; an empty one adds no
  // line.
  for (const Json &N : E["not_filled"]) Out << "  not shown by real firmware: " << Str(N["section"]) << " (" << Str(N["reason"]) << ")\n";
  for (const Json &N : E["not_taken"]) Out << "  scenario part not taken: " << Str(N["part"]) << " (" << Str(N["reason"]) << ")\n";
  for (const Json &P : E["problems"]) Out << "  problem: " << Str(P) << "\n";
}

// Calls the renderer if the report has the key, and otherwise prints the heading with a line
// saying that this engine does not fill it. Title serves only the second case, because each
// renderer writes its own heading, so the two texts must be kept the same.
template <typename F>
void Section(std::ostringstream &Out, const Json &R, const char *Name, const char *Title, F Render) {
  if (R.contains(Name)) {
    Render(Out, R[Name]);
  } else {
    Heading(Out, Title);
    Out << "not filled on the " << Str(R["scenario"]["engine"]) << " engine\n";
  }
}

}  // namespace

// Builds the whole text in a fixed order. Sections called directly need their key in every report,
// since a const lookup does not check for it; those passed through Section may be absent and say
// so.
std::string RenderReportText(const Json &R) {
  std::ostringstream Out;
  Outcome(Out, R);
  Section(Out, R, "path", "Path", Path);
  Timeline(Out, R["timeline"]);
  Heap(Out, R["heap_buffer_list"]);
  WindowTable(Out, R["window_table"]);
  Gcd(Out, R["gcd_windows"]);
  Section(Out, R, "dsdt", "DSDT", Dsdt);
  S3(Out, R["s3"]);
  Section(Out, R, "events", "Events the images created", Events);
  Messages(Out, R["debug_messages"]);
  PostCodes(Out, R["post_codes"]);
  Faults(Out, R["faults"]);
  Section(Out, R, "instructions", "Instructions executed by the image", Instructions);
  // These last three parts are extras: when the key is missing they are left out without a heading
  // or a line.
  if (R.contains("engine")) Engine(Out, R["engine"]);
  if (R.contains("operating_system")) Out << RenderOsSection(R["operating_system"]);
  if (R.contains("trace")) Trace(Out, R["trace"]);
  return Out.str();
}

}  // namespace dxesim
