// The S3 save table as a layout drawing: the header's fields at their
// offsets, the record region, the boundary marker at TableSize and the end
// marker at NextOffset, on an axis that breaks where a 4-byte field sits
// beside 16 KiB of records; the private record's 16 bytes likewise; the PCDs,
// the SMM messages and what the receiver found, in tables.
#include "HtmlSections.h"
#include "HtmlText.h"
#include "MapAxis.h"
#include "support/Hex.h"

namespace report::html {

namespace {

using support::Hex;

// One labelled span of a layout, in bytes from the start of the table or record. An empty Value
// means there is nothing to print, and FieldBox also takes it as the sign to draw the span as
// empty space.
struct Field {
  uint64_t Offset = 0, Size = 0;
  std::string Name, Value;
};

// Keeps a marker that could not be read apart from one that was read as zero.
std::string Marker(const std::optional<uint64_t> &V, unsigned Digits) { return V ? Hex(*V, Digits) : "not read"; }

// The fixed header ends at 0x30, where the records begin; everything after it is placed by the
// header's own NextOffset and TableSize. With NextOffset 0x130 and TableSize 0x4000 this gives
// 0x100 bytes of records, the end marker at 0x130, 0x3ECE free bytes from 0x132 and the boundary
// marker at 0x4000. TablePart relies on Version being the second element.
std::vector<Field> TableFields(const S3TableHeaderFacts &H) {
  std::vector<Field> Out = {{0x00, 4, "Signature", Hex(H.Signature, 8)},
                            {0x04, 4, "Version", Hex(H.Version)},
                            {0x08, 0x18, "Reserved", ""},
                            {0x20, 8, "TableSize", Hex(H.TableSize)},
                            {0x28, 8, "NextOffset", Hex(H.NextOffset)}};
  // A NextOffset of 0x30 means no records yet, and the field is left out; so it is when NextOffset
  // does not lie below TableSize.
  if (H.NextOffset > 0x30 && H.NextOffset < H.TableSize) Out.push_back({0x30, H.NextOffset - 0x30, "records", ""});
  Out.push_back({H.NextOffset, 2, "end marker", Marker(H.EndMarker ? std::optional<uint64_t>(*H.EndMarker) : std::nullopt, 4)});
  // The sum is widened so that a NextOffset near the top of 64 bits cannot wrap and pass the test;
  // once it passes, the plain 64-bit arithmetic on the same line cannot wrap either.
  if (Wide(H.NextOffset) + 2 < H.TableSize) Out.push_back({H.NextOffset + 2, H.TableSize - H.NextOffset - 2, "free record region", ""});
  Out.push_back({H.TableSize, 4, "boundary marker", Marker(H.BoundaryMarker ? std::optional<uint64_t>(*H.BoundaryMarker) : std::nullopt, 8)});
  return Out;
}

// Labels cycle through three heights, baselines 54, 80 and 106, to keep the words of neighbouring
// narrow fields apart; the offset goes 12 below, at most at 118 in a drawing 124 high. A leader
// line joins each label to its field.
std::string FieldBox(const Field &F, const MapAxis &Axis, size_t Index) {
  const double X0 = Axis.X(F.Offset), X1 = Axis.X(Wide(F.Offset) + F.Size), Y = 54 + 26 * double(Index % 3);
  // Labels run right from their field, or left near the drawing's end.
  const std::string Anchor = X0 > 820 ? "text-anchor=\"end\" " : "";
  const double At = X0 > 820 ? std::min(X1, 990.0) : X0 + 1;
  const std::string Words = F.Name + " at " + Hex(F.Offset) + ", " + std::to_string(F.Size) + " bytes" + (F.Value.empty() ? "" : ": " + F.Value);
  // The name decides first: a field called a marker gets the changed pattern whatever its value,
  // then an empty value picks the nonexistent pattern.
  std::string Out = "<g class=\"s3-field\" data-offset=\"" + Hex(F.Offset) + "\"><rect x=\"" + Num(X0) + "\" y=\"20\" width=\"" +
                    Num(X1 - X0) + "\" height=\"20\" fill=\"url(#" + (F.Name.find("marker") != std::string::npos ? "fill-changed" : F.Value.empty() ? "fill-nonexistent" : "fill-system") +
                    ")\" stroke=\"#000\"><title>" + Escape(Words) + "</title></rect>";
  Out += "<line x1=\"" + Num(At) + "\" y1=\"40\" x2=\"" + Num(At) + "\" y2=\"" + Num(Y - 10) + "\" stroke=\"#000\" stroke-width=\".6\"/>";
  Out += SvgText(At, Y, F.Name + (F.Value.empty() ? "" : " " + F.Value), Anchor + "style=\"font-size:10px\"");
  return Out + SvgText(At, Y + 12, Hex(F.Offset), Anchor + "class=\"mono\" style=\"font-size:9px\"") + "</g>\n";
}

// Both ends of each field are given to the axis, since FieldBox asks it for both. Without a
// fitting axis the figure is empty; the callers put FieldTable after it, so the numbers still
// show.
std::string LayoutFigure(const std::string &Id, const std::string &Title, const std::vector<Field> &Fields) {
  std::vector<Wide> Bounds;
  for (const Field &F : Fields) {
    Bounds.push_back(F.Offset);
    Bounds.push_back(Wide(F.Offset) + F.Size);
  }
  const std::optional<MapAxis> Axis = MapAxis::Fit(Bounds, 10, 980);
  if (!Axis) return "";
  Drawing D{1000, 124, Id, Title, "", "", ""};
  for (size_t I = 0; I < Fields.size(); I++) {
    D.Body += FieldBox(Fields[I], *Axis, I);
    D.Description += Fields[I].Name + " at offset " + Hex(Fields[I].Offset) + (Fields[I].Value.empty() ? "" : " = " + Fields[I].Value) + ". ";
  }
  D.Body += SvgText(10, 13, Title, "font-weight=\"600\"");
  D.Caption = Axis->Kind() == AxisKind::Linear ? "Offsets to scale." : "Offsets on a broken axis: each part drawn linearly, its width growing with the logarithm of its size.";
  return Figure(D);
}

std::string FieldTable(const std::string &Caption, const std::vector<Field> &Fields) {
  TableSpec T{Caption, {"offset", "bytes", "field", "value"}, {}, {}, ""};
  for (const Field &F : Fields) T.Rows.push_back({{Hex(F.Offset), true}, {std::to_string(F.Size), true}, {F.Name}, {F.Value}});
  return Table(T);
}

std::string RecordPart(const S3Facts &S) {
  if (!S.Record) return Para("No shared private record.");
  const S3RecordFacts &R = *S.Record;
  // The four fields cover the 16 bytes without a gap: two flag bytes, six of alignment up to
  // offset 8, then the 8-byte table address.
  const std::vector<Field> Fields = {{0, 1, "Locked", R.Locked ? "1" : "0"}, {1, 1, "Closed", R.Closed ? "1" : "0"},
                                     {2, 6, "alignment", ""}, {8, 8, "Table", Hex(R.Table.Value)}};
  const std::string Title = "private record at " + Hex(R.At.Value) + " (" + MemoryText(R.Memory) + ")";
  return LayoutFigure("s3-record", Title, Fields) + FieldTable(Title, Fields);
}

// The header as the SMM receiver read it at the hand-off (the library frees
// the table after it): all but the version.
std::optional<S3TableHeaderFacts> HeaderAtHandOff(const S3Facts &S) {
  // Only the last receipt counts, and only when it found the table live. Version goes in as 0,
  // which TablePart must replace before it is shown.
  if (S.Receipts.empty() || !S.Receipts.back().Found.TableLive) return std::nullopt;
  const s3receiver::CloseReceipt &F = S.Receipts.back().Found;
  S3TableHeaderFacts H{F.Signature, 0, F.TableSize, F.NextOffset, std::nullopt, std::nullopt};
  if (F.BoundaryMarker.Present) H.BoundaryMarker = F.BoundaryMarker.Value;
  if (F.EndMarker.Present) H.EndMarker = F.EndMarker.Value;
  return H;
}

std::string TablePart(const S3Facts &S) {
  if (!S.Table) return Para("No table.");
  const S3TableFacts &T = *S.Table;
  std::string Title = "table at " + Hex(T.At.Value) + " (" + MemoryText(T.Memory) + ")";
  std::optional<S3TableHeaderFacts> Header = T.Header;
  if (!Header && (Header = HeaderAtHandOff(S))) Title += ", as the SMM receiver read it at the hand-off";
  if (!Header) return Para(Title + ": its header was not read.");
  std::vector<Field> Fields = TableFields(*Header);
  // Replaces the 0 that HeaderAtHandOff put in for the version; index 1 is its place in
  // TableFields.
  if (!T.Header) Fields[1].Value = "not read";
  return LayoutFigure("s3-table", Title, Fields) + FieldTable(Title, Fields);
}

std::string MessageTable(const S3Facts &S) {
  if (S.Messages.empty()) return Para("No SMM message was sent.");
  TableSpec T{"SMM messages", {"buffer", "size", "header", "MessageLength", "Command", "PrivateData", "Communicate returned"}, {}, {}, ""};
  for (const SmmMessageFacts &M : S.Messages) {
    const auto &B = M.Body;
    T.Rows.push_back({{Hex(M.Buffer.Value), true}, {M.Size ? Hex(*M.Size) : "NULL size pointer", true},
                      {B ? std::string(B->HeaderIsS3Handler ? "the S3 save handler" : "another GUID") : "not a whole message"},
                      {B ? Hex(B->MessageLength) : "", true}, {B ? Hex(B->Command) : "", true},
                      {B ? Hex(B->PrivateData.Value) : "", true}, {StatusText(M.Result)}});
  }
  return Table(T);
}

template <class T>
std::string MaybeHex(const record::Maybe<T> &V, int Digits) { return V.Present ? Hex(V.Value, Digits) : "outside the buffer"; }

std::string ReceiptTable(const S3Facts &S) {
  if (S.Receipts.empty()) return "";
  TableSpec T{"what the SMM receiver found", {"record", "Locked", "Closed", "table", "Signature", "TableSize", "NextOffset",
                                              "end marker", "boundary marker"}, {}, {}, ""};
  for (const SmmReceiptFacts &R : S.Receipts) {
    const s3receiver::CloseReceipt &F = R.Found;
    // Liveness counts only when the pool was checked: otherwise the suffix is empty and a false
    // flag adds nothing to the address.
    const std::string Unchecked = R.PoolChecked ? " (not live)" : "";
    T.Rows.push_back({{Hex(F.PrivateData) + (F.PrivateDataLive ? "" : Unchecked), true}, {std::to_string(F.Locked), true},
                      {std::to_string(F.Closed), true}, {Hex(F.Table) + (F.TableLive ? "" : Unchecked), true},
                      {Hex(F.Signature, 8), true}, {Hex(F.TableSize), true}, {Hex(F.NextOffset), true},
                      {MaybeHex(F.EndMarker, 4), true}, {MaybeHex(F.BoundaryMarker, 8), true}});
  }
  return Table(T);
}

}  // namespace

std::string S3Section(const BootRecord &R) {
  const S3Facts *S = R.S3.Get();
  // WhyNot is dereferenced without a test, so it must hold a reason whenever Get returns null.
  if (S == nullptr) return NotShown("the S3 save table", *R.S3.WhyNot());
  TableSpec Pcds{"the S3 PCDs", {"PCD", "value"}, {}, {}, ""};
  for (const PcdFacts &P : S->Pcds) Pcds.Rows.push_back({{P.Name}, {P.Value ? Hex(*P.Value) : "unknown token", true}});
  return Table(Pcds) + TablePart(*S) + RecordPart(*S) + MessageTable(*S) + ReceiptTable(*S);
}

}  // namespace report::html
