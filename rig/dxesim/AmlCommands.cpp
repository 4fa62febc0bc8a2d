// dxesim aml check / patch: a platform's own DSDT seen through the driver's
// patcher, before a boot.
#include <ostream>

#include <nlohmann/json.hpp>

#include "AmlFile.h"
#include "AmlInspect.h"
#include "Commands.h"
#include "Errors.h"
#include "HtmlOutput.h"
#include "Numbers.h"
#include "report/HtmlAmlCheck.h"
#include "support/Files.h"
#include "Library/AmlPatchLib.h"
#include "binding/Status.h"

namespace dxesim {

namespace {

using Json = nlohmann::ordered_json;

// A table header's OEM ID or OEM table ID field as text: blanks for what does not print, the
// padding trimmed.
std::string IdText(const std::vector<uint8_t> &Bytes, size_t Offset, size_t Size) {
  // Offset + Size must lie within Bytes, since nothing here checks it. The callers pass fields
  // that end by offset 24, inside the 36-byte header every loaded table has. Only trailing blanks
  // go: the bytes 'A', 0, 'B', 0, 0, 0 become "A B".
  std::string Text;
  for (size_t Index = Offset; Index < Offset + Size; Index++) {
    const char C = static_cast<char>(Bytes[Index]);
    // A byte of 0x80 or more fails this test whether char is signed (negative, below 0x20) or
    // unsigned (above 0x7E), so it becomes a blank and the reports get plain ASCII only.
    Text += (C >= 0x20 && C < 0x7F) ? C : ' ';
  }
  while (!Text.empty() && Text.back() == ' ') Text.pop_back();
  return Text;
}

// Length and file_size are separate entries because a file may carry bytes behind the table.
// Offsets 10 and 16 are the 6-byte OEM ID and the 8-byte OEM table ID of the ACPI header. The
// ordered JSON type prints the keys in the order written here.
Json TableJson(const AcpiTableImage &Table) {
  return Json{{"file", Table.Source},
              {"signature", Table.Signature},
              {"length", Hex(Table.Length)},
              {"file_size", Hex(Table.Bytes.size())},
              {"oem_id", IdText(Table.Bytes, 10, 6)},
              {"oem_table_id", IdText(Table.Bytes, 16, 8)},
              {"warnings", Table.Warnings}};
}

Json NameJson(const NameInspection &N) {
  Json J{{"name", N.Name}, {"found", N.Found}};
  // The keys in this block exist only for a found name, so a reader of the report has to test
  // "found" first. Within the block a missing value or maximum is written as null instead of being
  // dropped.
  if (N.Found) {
    J["data_object_offset"] = Hex(N.DataObjectOffset);
    J["encoding"] = N.Encoding;
    J["value"] = N.Value ? Json(Hex(*N.Value)) : Json(nullptr);
    // MaxValue counts only while Integer is set: InspectName clears Integer for a value cut off by
    // the table's end but leaves MaxValue filled in.
    J["max_value"] = N.Integer ? Json(Hex(N.MaxValue)) : Json(nullptr);
    J["window_value_status"] = StatusName(N.ProbeStatus);
    Json Later = Json::array();
    for (uint64_t Offset : N.LaterDeclarations) Later.push_back(Hex(Offset));
    J["later_declarations"] = Later;
  }
  J["rejected_occurrences"] = N.RejectedOccurrences;
  J["warnings"] = N.Warnings;
  return J;
}

void PrintTable(std::ostream &Out, const AcpiTableImage &Table) {
  Out << Table.Source << ": " << Table.Signature << " \"" << IdText(Table.Bytes, 10, 6) << "\" \""
      << IdText(Table.Bytes, 16, 8) << "\", Length " << Hex(Table.Length) << " (" << Table.Length << " bytes)\n";
  for (const std::string &W : Table.Warnings) Out << "  warning: " << W << "\n";
}

std::string ValidText(bool Valid) { return Valid ? "valid" : "not valid"; }

// What a boot's publication does to the checksum: on a copy, the four names
// patched with 32-bit window values by the driver's own routines.
bool ChecksumOkAfterPublication(const AcpiTableImage &Table) {
  std::vector<uint8_t> Copy = Table.Bytes;
  CHAR8 Names[4][AML_NAME_TEXT_SIZE] = {};
  // The array starts zeroed and at most AML_NAME_TEXT_SIZE - 1 characters are copied, so each name
  // stays null-terminated; std::string's copy adds no terminator itself.
  for (size_t Index = 0; Index < 4; Index++) kWindowNames[Index].copy(Names[Index], AML_NAME_TEXT_SIZE - 1);
  const UINT32 Values[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  // The checksum is recomputed only when the patch routine reports a change. Otherwise the copy
  // keeps the byte it came with, so a table whose checksum was wrong and which gets no patch still
  // counts as wrong afterwards.
  if (PatchDsdtNameIntegers(Copy.data(), Names, Values, 4)) UpdateTableChecksum(Copy.data());
  return AcpiChecksumValid(Copy, Table.Length);
}

// Throwing here ends the command before its report, so RunAmlPatch cannot print "wrote" for a file
// that failed.
void WriteFile(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  if (!support::WriteFileBytes(Path, Bytes)) throw OutputError(Path + ": cannot write the output file");
}

}  // namespace

// Inspects each name on its own against the unmodified table, then renders the same results as
// HTML, JSON or text. Without names on the command line the four names of kWindowNames are used.
int RunAmlCheck(const AmlCheckOptions &Options, std::ostream &Out) {
  const AcpiTableImage Table = LoadAcpiTable(Options.File);
  const std::vector<std::string> &Names = Options.Names.empty() ? kWindowNames : Options.Names;
  std::vector<NameInspection> Results;
  // Table warnings and name warnings share one count, which decides the exit code: one checksum
  // warning and two names with a warning each give 3 and kExitAmlWarnings.
  size_t Warnings = Table.Warnings.size();
  for (const std::string &Name : Names) {
    Results.push_back(InspectName(Table.Bytes, Table.Length, Name));
    Warnings += Results.back().Warnings.size();
  }
  const bool ChecksumBefore = AcpiChecksumValid(Table.Bytes, Table.Length);
  const bool ChecksumAfter = ChecksumOkAfterPublication(Table);
  // The HTML page comes in addition to the report on Out, not in place of it, and is written
  // first.
  if (Options.Html) {
    WriteHtmlPage(*Options.Html, report::RenderAmlCheckHtml({Table.Source, Table.Signature, IdText(Table.Bytes, 10, 6),
                                                             IdText(Table.Bytes, 16, 8), Table.Length, Table.Bytes,
                                                             Table.Warnings, Results, ChecksumBefore, ChecksumAfter}));
  }
  if (Options.Json) {
    Json Report{{"table", TableJson(Table)},
                {"checksum_ok_before", ChecksumBefore},
                {"checksum_ok_after", ChecksumAfter},
                {"names", Json::array()},
                {"warning_count", Warnings}};
    for (const NameInspection &N : Results) Report["names"].push_back(NameJson(N));
    Out << Report.dump(2) << "\n";
  } else {
    PrintTable(Out, Table);
    for (const NameInspection &N : Results) {
      Out << "  " << N.Name << ": ";
      if (!N.Found) {
        Out << "not found\n";
      } else {
        Out << "declaration accepted, data object at " << Hex(N.DataObjectOffset) << ", " << N.Encoding;
        // Value and Integer are tested separately because a string, a buffer or a cut-off integer
        // has neither a current value nor a maximum to show.
        if (N.Value) Out << ", holds " << Hex(*N.Value);
        if (N.Integer) Out << ", largest value " << Hex(N.MaxValue);
        Out << "; a 32-bit window value: " << WindowValueOutcome(N) << "\n";
      }
      for (const std::string &W : N.Warnings) Out << "    warning: " << W << "\n";
    }
    Out << "  checksum " << ValidText(ChecksumBefore) << " before, " << ValidText(ChecksumAfter)
        << " after a boot's patches with 32-bit window values\n";
    Out << (Warnings == 0 ? "no warnings" : std::to_string(Warnings) + " warning(s)") << "\n";
  }
  return Warnings == 0 ? kExitCompleted : kExitAmlWarnings;
}

// Patches are applied in the order given to the one table in memory, so a name listed twice shows
// the first patch's result as the second one's "before". The output file is written even if every
// patch was refused; it then equals the input.
int RunAmlPatch(const AmlPatchOptions &Options, std::ostream &Out) {
  AcpiTableImage Table = LoadAcpiTable(Options.File);
  const bool ChecksumBefore = AcpiChecksumValid(Table.Bytes, Table.Length);
  Json Results = Json::array();
  // Stays true only if each patch was accepted and did not read back as a different value. Patched
  // is independent of it: one success among several refusals still requires a new checksum.
  bool AllAsAsked = true;
  bool Patched = false;
  for (const auto &[Name, Value] : Options.Patches) {
    const std::optional<uint64_t> Before = ReadNameValue(Table.Bytes, Table.Length, Name);
    // Body and BodySize leave out the header and the bytes behind Length, so the search can
    // neither match nor change those.
    const EFI_STATUS Status = PatchAmlNameInteger(Table.Body(), Table.BodySize(), Name.c_str(), Value);
    Patched = Patched || Status == status::kSuccess;
    // The value is read back because a success status does not show that the whole number fitted.
    const std::optional<uint64_t> After = ReadNameValue(Table.Bytes, Table.Length, Name);
    Json R{{"name", Name}, {"value", Hex(Value)}, {"status", StatusName(Status)}};
    R["before"] = Before ? Json(Hex(*Before)) : Json(nullptr);
    R["after"] = After ? Json(Hex(*After)) : Json(nullptr);
    std::string Note;
    if (Status != status::kSuccess) {
      Note = Status == status::kNotFound ? "no Name declaration of " + Name + " the patcher accepts; nothing written"
                                         : "the declaration's encoding cannot take this value; nothing written";
      AllAsAsked = false;
    } else if (After && *After != Value) {
      // For example, 0x12345678 patched into a WordPrefix value succeeds but reads back as 0x5678.
      // The bytes stay written, yet the command ends with kExitAmlWarnings.
      Note = "the encoding is narrower than the value: it now holds " + Hex(*After);
      AllAsAsked = false;
    }
    if (!Note.empty()) R["warning"] = Note;
    Results.push_back(R);
  }
  // As a boot does: the checksum byte is set once anything was written.
  if (Patched) UpdateTableChecksum(Table.Bytes.data());
  const bool ChecksumAfter = AcpiChecksumValid(Table.Bytes, Table.Length);
  WriteFile(Options.Output, Table.Bytes);
  if (Options.Json) {
    Out << Json{{"table", TableJson(Table)},
                {"output", Options.Output},
                {"patches", Results},
                {"checksum_ok_before", ChecksumBefore},
                {"checksum_ok_after", ChecksumAfter}}
               .dump(2)
        << "\n";
  } else {
    PrintTable(Out, Table);
    for (const Json &R : Results) {
      Out << "  " << R["name"].get<std::string>() << " = " << R["value"].get<std::string>() << ": "
          << R["status"].get<std::string>();
      // A name that was not found, or whose object is not a readable integer, has a null "before"
      // and gets no arrow. The text report reads from the JSON entries, so both forms show the
      // same results.
      if (!R["before"].is_null()) {
        Out << " (" << R["before"].get<std::string>() << " -> " << (R["after"].is_null() ? "?" : R["after"].get<std::string>()) << ")";
      }
      Out << "\n";
      if (R.contains("warning")) Out << "    warning: " << R["warning"].get<std::string>() << "\n";
    }
    Out << "checksum " << ValidText(ChecksumBefore) << " before, " << ValidText(ChecksumAfter) << " after\n";
    Out << "wrote " << Options.Output << " (" << Table.Bytes.size() << " bytes; only the value bytes of the patched names"
        << (Patched ? " and the checksum byte" : "") << " differ)\n";
  }
  return AllAsAsked ? kExitCompleted : kExitAmlWarnings;
}

}  // namespace dxesim
