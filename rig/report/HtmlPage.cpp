/*
 * Assembles a complete HTML document that carries its own style sheet and fill patterns and loads
 * nothing from outside. Page writes the head, the shared patterns, the header with title, summary
 * and contents, and then the sections in the order given. The patterns are defined once for the
 * whole document, and drawings in the section bodies refer to them by id, as the I/O figure does
 * with fill-mmio. Titles, ids and the summary are escaped here, but a body is inserted as finished
 * markup, so whoever builds a section must escape the text inside it.
 */
#include "HtmlPage.h"

#include "HtmlText.h"

namespace report::html {

namespace {

// System fonts only (the page loads none); greys with one accent, every
// distinction also a pattern, an outline or a label; narrow windows scroll
// tables sideways and scale the drawings.
constexpr char kStyle[] = R"css(
:root { --ink: #111; --muted: #555; --rule: #bbb; --accent: #0b5394; --bad: #a61c00; }
* { box-sizing: border-box; }
body { font: 15px/1.45 system-ui, sans-serif; color: var(--ink); background: #fff; margin: 0 auto;
       padding: 1rem; max-width: 78rem; overflow-wrap: anywhere; }
h1 { font-size: 1.5rem; margin: 0 0 .3rem; }
h2 { font-size: 1.2rem; border-bottom: 2px solid var(--ink); margin-top: 2rem; }
h3 { font-size: 1.05rem; margin: 1.2rem 0 .4rem; }
code, .mono, td.num, pre { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: .9em; }
.summary { font-size: 1.1rem; padding: .5rem .8rem; border: 2px solid var(--ink); margin: .5rem 0 1rem; }
.summary.bad { border-style: double; border-width: 4px; }
.bad-text { color: var(--bad); font-weight: 600; }
nav ol { columns: 14rem; margin: 0; padding-left: 1.5rem; }
.wrap { overflow-x: auto; max-width: 100%; }
table { border-collapse: collapse; margin: .4rem 0 1rem; overflow-wrap: normal; }
th, td { border: 1px solid var(--rule); padding: .2rem .5rem; text-align: left; vertical-align: top; }
th { background: #eee; }
td.num { text-align: right; white-space: nowrap; }
tr.mark td { font-weight: 600; border-top: 2px solid var(--ink); border-bottom: 2px solid var(--ink); }
figure { margin: .5rem 0 1rem; overflow-x: auto; }
figcaption { color: var(--muted); font-size: .9rem; }
svg.drawing { width: 100%; min-width: 640px; height: auto; display: block; }
svg text { font: 12px system-ui, sans-serif; fill: var(--ink); }
svg text.mono { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: 11px; }
svg text.note { fill: var(--muted); }
svg .window { fill: none; stroke: var(--ink); stroke-width: 3; }
svg .range { stroke: var(--ink); stroke-width: .7; }
svg .stop { fill: var(--bad); }
pre { overflow-x: auto; max-width: 100%; }
pre.hex { line-height: 1.35; padding: .4rem; border: 1px solid var(--rule); }
pre.hex mark { background: #ddd; color: inherit; font-weight: 700; text-decoration: underline; }
pre.hex mark.checksum { outline: 2px solid var(--ink); text-decoration: none; }
.legend { display: flex; flex-wrap: wrap; gap: .3rem 1rem; font-size: .9rem; }
.legend svg { width: 2.2rem; height: 1rem; vertical-align: middle; border: 1px solid var(--ink); }
.note { color: var(--muted); }
details > summary { cursor: pointer; }
@media (max-width: 40rem) { body { padding: .4rem; font-size: 14px; } h1 { font-size: 1.2rem; } }
@media print { body { max-width: none; } svg.drawing { min-width: 0; } nav { display: none; } h2 { break-after: avoid; }
               figure, table { break-inside: avoid; } .wrap { overflow: visible; } }
)css";

// Hatched, dotted, crossed and plain fills: a type reads from its pattern.
constexpr char kPatterns[] = R"svg(<svg width="0" height="0" style="position:absolute" aria-hidden="true"><defs>
<pattern id="fill-nonexistent" width="8" height="8" patternUnits="userSpaceOnUse"><rect width="8" height="8" fill="#fff"/><path d="M0 0L8 8M8 0L0 8" stroke="#999" stroke-width=".6"/></pattern>
<pattern id="fill-reserved" width="6" height="6" patternUnits="userSpaceOnUse"><rect width="6" height="6" fill="#f2f2f2"/><path d="M0 6L6 0" stroke="#333" stroke-width="1"/></pattern>
<pattern id="fill-system" width="6" height="6" patternUnits="userSpaceOnUse"><rect width="6" height="6" fill="#d9d9d9"/></pattern>
<pattern id="fill-mmio" width="6" height="6" patternUnits="userSpaceOnUse"><rect width="6" height="6" fill="#fff"/><circle cx="3" cy="3" r="1.3" fill="#222"/></pattern>
<pattern id="fill-other" width="6" height="6" patternUnits="userSpaceOnUse"><rect width="6" height="6" fill="#fff"/><path d="M0 3H6" stroke="#333" stroke-width="1"/></pattern>
<pattern id="fill-changed" width="4" height="4" patternUnits="userSpaceOnUse"><rect width="4" height="4" fill="#bbb"/><path d="M0 0L4 4" stroke="#000" stroke-width=".8"/></pattern>
</defs></svg>
)svg";

// Appends to Out a numbered list of links in section order. With no sections it still writes an
// empty list.
void Contents(std::string &Out, const std::vector<PageSection> &Sections) {
  Out += "<nav aria-label=\"contents\"><ol>";
  // The link target is built from Id in the same way as the id attribute in Page; change one
  // without the other and the links stop working. Ids must be unique, or a link leads to the first
  // section that has it.
  for (const PageSection &S : Sections) Out += "<li><a href=\"#" + Escape(S.Id) + "\">" + Escape(S.Title) + "</a></li>";
  Out += "</ol></nav>\n";
}

}  // namespace

// Alarm changes nothing but the border of the summary through an extra class, so the wording of
// Summary has to say by itself that something is wrong.
std::string Page(std::string_view Title, std::string_view Summary, bool Alarm, const std::vector<PageSection> &Sections) {
  // The policy forbids scripts, images, fonts and outside style sheets; the exception for inline
  // styles is what lets the style element below and the style attribute on the pattern drawing
  // take effect. Anything new that a section wants to load would be blocked until this line allows
  // it. The character set stands first in the head because browsers look for it near the start of
  // the document.
  std::string Out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
                    "<title>" + Escape(Title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  // This drawing has zero size and is positioned absolutely, so it takes no room above the header.
  Out += kPatterns;
  // The paragraph takes the id summary, so no section may use that as its Id.
  Out += "<header><h1>" + Escape(Title) + "</h1>\n<p class=\"summary" + std::string(Alarm ? " bad" : "") + "\" id=\"summary\">" + Escape(Summary) + "</p>\n";
  Contents(Out, Sections);
  Out += "</header>\n<main>\n";
  for (const PageSection &S : Sections) {
    // Body goes in unchanged; escaping it here would show the tables and drawings as source text.
    Out += "<section id=\"" + Escape(S.Id) + "\">\n<h2>" + Escape(S.Title) + "</h2>\n" + S.Body + "</section>\n";
  }
  return Out + "</main>\n</body>\n</html>\n";
}

}  // namespace report::html
