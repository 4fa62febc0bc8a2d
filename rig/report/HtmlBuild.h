// The pieces the page's sections are built of: tables whose every cell is
// text (escaped here), paragraphs, and the frame of an SVG drawing with the
// title and description a screen reader announces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace report::html {

struct Cell {
  std::string Text;
  bool Number = false;  // right-aligned, monospace
};
using Row = std::vector<Cell>;

struct TableSpec {
  std::string Caption;
  std::vector<std::string> Head;
  std::vector<Row> Rows;
  std::vector<bool> Marked;  // rows drawn with a heavier rule (a window, a stop), by index
  std::string Class;
};
std::string Table(const TableSpec &Spec);

std::string Para(std::string_view Text, std::string_view Class = "");
// A section the engine does not fill, and why.
std::string NotShown(std::string_view What, std::string_view Why);

// A drawing: an <svg> of the given size in user units (it scales to the
// page's width), its <title> and <desc>, the body (SVG markup), a caption.
struct Drawing {
  double Width = 1000, Height = 100;
  std::string Id, Title, Description, Body, Caption;
};
std::string Figure(const Drawing &D);

// A coordinate for SVG: two decimals at most.
std::string Num(double Value);
// <text> at a point; Text is escaped here.
std::string SvgText(double X, double Y, std::string_view Text, std::string_view Extra = "");

}  // namespace report::html
