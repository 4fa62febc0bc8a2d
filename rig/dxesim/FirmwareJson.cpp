// The JSON form of a firmware tree: the nodes with their kind's members and
// their children, and every problem with its place.
#include "FirmwareReport.h"
#include "firmware/KnownGuids.h"
#include "Numbers.h"
#include "firmware/Pi.h"

namespace dxesim {

namespace {

using Json = nlohmann::ordered_json;

// An absent value becomes an explicit null, so the member is there in every case and a reader need
// not test for it.
Json NullOr(const std::optional<std::string> &Value) { return Value ? Json(*Value) : Json(nullptr); }

void VolumeMembers(const fw::Node &N, Json &J) {
  const fw::VolumeInfo &V = N.Volume;
  J["name"] = NullOr(V.Name ? std::optional(V.Name->Text()) : std::nullopt);
  J["file_system"] = FileSystemText(V);
  J["attributes"] = Hex(V.Attributes, 8);
  J["erase_polarity"] = V.ErasePolarity ? 1 : 0;
  J["header_length"] = Hex(V.HeaderLength);
  J["revision"] = V.Revision;
  // Free space is only reported for a file system the reader knows. A zero here would look like a
  // full volume, so the unknown case is null.
  J["free_space"] = V.KnownFileSystem ? Json(Hex(V.FreeSpace)) : Json(nullptr);
}

void FileMembers(const fw::Node &N, Json &J) {
  const fw::FileInfo &F = N.File;
  J["guid"] = F.Name.Text();
  J["type"] = Hex(F.Type, 2);
  J["type_name"] = fw::pi::FileTypeName(F.Type);
  J["ui_name"] = F.UiName;
  J["attributes"] = Hex(F.Attributes, 2);
  // The byte is shown as stored, while the name comes from the separate State field. Passing
  // StoredState to FileStateText could name a different state.
  J["state"] = Hex(F.StoredState, 2);
  J["state_name"] = FileStateText(F.State);
}

void SectionMembers(const fw::Node &N, Json &J) {
  const fw::SectionInfo &S = N.Section;
  J["type"] = Hex(S.Type, 2);
  J["type_name"] = fw::pi::SectionTypeName(S.Type);
  J["definition"] = NullOr(S.Definition ? std::optional(S.Definition->Text()) : std::nullopt);
  J["encoding"] = S.Encoding;
  J["opened"] = S.Opened;
  // From here on members appear only where they apply, unlike "definition", which is null when
  // absent. Text goes by section type, so an empty string is still written, while an empty depex
  // is left out.
  if (N.Decoded) J["decoded_size"] = Hex(S.DecodedSize);
  if (S.Type == fw::pi::kSectionUserInterface || S.Type == fw::pi::kSectionVersion) J["text"] = S.Text;
  if (S.Type == fw::pi::kSectionVersion) J["build_number"] = S.BuildNumber;
  if (!S.Depex.empty()) J["depex"] = fw::DepexText(S.Depex, fw::NameOfGuid);
}

Json NodeJson(const fw::Node &N) {
  // Indexed by the numeric value of fw::NodeKind, so the order must match that enum. A kind added
  // there without a name here would read past the end of the array.
  static const char *const kKinds[] = {"image", "volume", "file", "section", "free_space", "gap"};
  // Each inner list is a pair that starts with a string, which makes the library build an object
  // and not an array. The ordered type keeps members as inserted: these four, then the kind's own,
  // then problems and children.
  Json J{{"kind", kKinds[static_cast<int>(N.Kind)]},
         {"offset", Hex(N.Offset)},
         {"flash_offset", N.FlashOffset ? Json(Hex(*N.FlashOffset)) : Json(nullptr)},
         {"size", Hex(N.Size)}};
  if (N.Kind == fw::NodeKind::Volume) VolumeMembers(N, J);
  if (N.Kind == fw::NodeKind::File) FileMembers(N, J);
  if (N.Kind == fw::NodeKind::Section) SectionMembers(N, J);
  J["problems"] = N.Problems;
  Json Children = Json::array();
  // Recursion goes as deep as the tree is nested. A leaf still gets "children", as an empty array.
  for (const fw::Node &Child : N.Children) Children.push_back(NodeJson(Child));
  J["children"] = Children;
  return J;
}

}  // namespace

Json FirmwareTreeJson(const fw::Tree &T) {
  // The top-level "problems" gathers those of the whole tree, so a reader can check one array
  // instead of walking the nodes, which also carry their own.
  return Json{{"source", T.Source},
              {"kind", InputKindText(T.Kind)},
              {"size", Hex(T.Root.Size)},
              {"root", NodeJson(T.Root)},
              {"problems", fw::AllProblems(T)}};
}

}  // namespace dxesim
