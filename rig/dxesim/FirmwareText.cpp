// The text form of a firmware tree: one line per node, indented by depth,
// with its offset in the input file (or "+offset" in the decoded data it lies
// in), and its problems marked "!" below it.
#include <ostream>

#include "FirmwareReport.h"
#include "firmware/KnownGuids.h"
#include "Numbers.h"
#include "firmware/Pi.h"

namespace dxesim {

namespace {

std::string Place(const fw::Node &N) {
  std::string Text = N.FlashOffset ? Hex(*N.FlashOffset, 8) : "+" + Hex(N.Offset);
  // Pads the offset to 11 columns, the width PrintNode leaves blank before a problem. The max
  // keeps a longer offset whole, since resize would otherwise cut it.
  Text.resize(std::max<size_t>(Text.size(), 11), ' ');
  return Text;
}

std::string VolumeLine(const fw::Node &N) {
  const fw::VolumeInfo &V = N.Volume;
  std::string Line = "volume " + (V.Name ? V.Name->Text() : std::string("(no name)")) + "  " + FileSystemText(V) + "  size " +
                     Hex(N.Size);
  // Left out for an unknown file system, where the JSON form gives null.
  if (V.KnownFileSystem) Line += "  free " + Hex(V.FreeSpace);
  return Line + "  attributes " + Hex(V.Attributes, 8) + " (" + VolumeAttributesText(V.Attributes) + ")";
}

std::string FileLine(const fw::Node &N) {
  const fw::FileInfo &F = N.File;
  // A name of all 0xFF bytes is what erased flash holds, so it is shown as no name.
  std::string Line = "file " + (F.Name.IsAll(0xFF) ? std::string("(no name)") : F.Name.Text()) + "  " +
                     fw::pi::FileTypeName(F.Type);
  if (!F.UiName.empty()) Line += "  \"" + F.UiName + "\"";
  // The known name of the GUID is only a fallback: a file with a UI name shows that alone.
  if (const std::optional<std::string> Known = fw::NameOfGuid(F.Name); F.UiName.empty() && Known) Line += "  (" + *Known + ")";
  Line += "  size " + Hex(N.Size);
  // Only an unusual state is worth the space. It shows the stored byte beside the name decoded
  // from State.
  if (FileStateText(F.State) != "valid") Line += "  state " + Hex(F.StoredState) + " (" + FileStateText(F.State) + ")";
  return Line;
}

std::string NodeLine(const fw::Node &N) {
  switch (N.Kind) {
    case fw::NodeKind::Volume: return VolumeLine(N);
    case fw::NodeKind::File: return FileLine(N);
    case fw::NodeKind::Section: {
      const std::string Detail = SectionDetailText(N);
      return fw::pi::SectionTypeName(N.Section.Type) + "  size " + Hex(N.Size) + (Detail.empty() ? "" : "  " + Detail);
    }
    case fw::NodeKind::FreeSpace: return "free space  size " + Hex(N.Size);
    case fw::NodeKind::Gap: return "data between volumes  size " + Hex(N.Size);
    // The image kind shares the return after the switch, which also gives every path a result.
    case fw::NodeKind::Image: break;
  }
  return "image  size " + Hex(N.Size);
}

void PrintNode(const fw::Node &N, size_t Depth, std::ostream &Out) {
  const std::string Indent(2 * Depth, ' ');
  // The indent follows the offset column, so offsets line up at every depth. At depth 2 the node
  // text starts after 11 + 4 columns, and its problems are marked two columns further in.
  Out << Place(N) << Indent << NodeLine(N) << "\n";
  for (const std::string &Problem : N.Problems) Out << std::string(11, ' ') << Indent << "  ! " << Problem << "\n";
  for (const fw::Node &Child : N.Children) PrintNode(Child, Depth + 1, Out);
}

}  // namespace

void PrintFirmwareTree(const fw::Tree &T, std::ostream &Out) {
  size_t Volumes = 0;
  // Each comparison adds 0 or 1. Only direct children of the root count, so a volume nested inside
  // a file or section is not in the total.
  for (const fw::Node &N : T.Root.Children) Volumes += N.Kind == fw::NodeKind::Volume;
  Out << T.Source << ": " << InputKindText(T.Kind) << ", " << Hex(T.Root.Size) << " bytes";
  if (T.Kind == fw::InputKind::FlashImage) Out << ", " << Volumes << " volume(s)";
  Out << "\n";
  // An image root gets no line of its own, since the heading has its size, and its children start
  // at depth 0. An input that is a lone volume or file is itself the root and is printed as a
  // node.
  if (T.Root.Kind == fw::NodeKind::Image) {
    for (const fw::Node &Child : T.Root.Children) PrintNode(Child, 0, Out);
  } else {
    PrintNode(T.Root, 0, Out);
  }
  // Counted over the whole tree, nested nodes included.
  const size_t Problems = fw::AllProblems(T).size();
  Out << (Problems == 0 ? "no problems" : std::to_string(Problems) + " problem(s), marked !") << "\n";
}

}  // namespace dxesim
