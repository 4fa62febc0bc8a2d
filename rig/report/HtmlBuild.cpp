/*
 * Turns small structs of text and numbers into HTML and SVG strings. Text is escaped here, once,
 * so callers pass it raw; a Drawing's Body and SvgText's Extra are the exceptions, inserted as
 * finished markup.
 */
#include "HtmlBuild.h"

#include <cmath>
#include <cstdio>

#include "HtmlText.h"

namespace report::html {

namespace {

std::string RowHtml(const Row &R, bool Marked) {
  std::string Out = Marked ? "<tr class=\"mark\">" : "<tr>";
  for (const Cell &C : R) Out += std::string(C.Number ? "<td class=\"num\">" : "<td>") + Escape(C.Text) + "</td>";
  return Out + "</tr>\n";
}

}  // namespace

std::string Table(const TableSpec &Spec) {
  std::string Out = "<div class=\"wrap\"><table" + (Spec.Class.empty() ? "" : " class=\"" + Escape(Spec.Class) + "\"") + ">";
  if (!Spec.Caption.empty()) Out += "<caption>" + Escape(Spec.Caption) + "</caption>";
  Out += "<thead><tr>";
  for (const std::string &H : Spec.Head) Out += "<th scope=\"col\">" + Escape(H) + "</th>";
  Out += "</tr></thead>\n<tbody>\n";
  // Marked may be shorter than Rows, or empty as for a table without marks; rows past its end are
  // drawn plain.
  for (size_t I = 0; I < Spec.Rows.size(); I++) Out += RowHtml(Spec.Rows[I], I < Spec.Marked.size() && Spec.Marked[I]);
  return Out + "</tbody></table></div>\n";
}

std::string Para(std::string_view Text, std::string_view Class) {
  return (Class.empty() ? std::string("<p>") : "<p class=\"" + Escape(Class) + "\">") + Escape(Text) + "</p>\n";
}

// Both parts go in unescaped because Para escapes the joined text; escaping here as well would
// show entities to the reader.
std::string NotShown(std::string_view What, std::string_view Why) {
  return Para(std::string(What) + ": not shown on this engine (" + std::string(Why) + ")", "note");
}

// The title and desc ids derive from Id, so two drawings on one page need different Ids, or
// aria-labelledby would point to the wrong text.
std::string Figure(const Drawing &D) {
  const std::string Id = Escape(D.Id);
  std::string Out = "<figure id=\"" + Id + "\"><svg class=\"drawing\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                    Num(D.Width) + " " + Num(D.Height) + "\" role=\"img\" aria-labelledby=\"" + Id + "-t " + Id + "-d\">";
  Out += "<title id=\"" + Id + "-t\">" + Escape(D.Title) + "</title><desc id=\"" + Id + "-d\">" + Escape(D.Description) +
         "</desc>\n" + D.Body + "</svg>\n";
  if (!D.Caption.empty()) Out += "<figcaption>" + Escape(D.Caption) + "</figcaption>";
  return Out + "</figure>\n";
}

std::string Num(double Value) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof Buffer, "%.2f", std::round(Value * 100) / 100);
  std::string S = Buffer;
  while (S.back() == '0') S.pop_back();
  // The point stops the loop above, so zeros before it survive: 100.00 becomes "100." and then
  // "100", while 12.50 becomes "12.5".
  if (S.back() == '.') S.pop_back();
  // A tiny negative such as -0.001 rounds to "-0.00" and is stripped to "-0", which is written as
  // plain 0.
  return S == "-0" ? "0" : S;
}

std::string SvgText(double X, double Y, std::string_view Text, std::string_view Extra) {
  return "<text x=\"" + Num(X) + "\" y=\"" + Num(Y) + "\"" + (Extra.empty() ? "" : " " + std::string(Extra)) + ">" +
         Escape(Text) + "</text>";
}

}  // namespace report::html
