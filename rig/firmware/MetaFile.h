// EDK II's INF, DEC and DSC files as text: sections ("[Sources.X64]",
// "[PcdsDynamic, PcdsDynamicEx]") with their entries, "#" comments (an
// entry's trailing comment, such as its usage "## CONSUMES", kept beside it),
// and the [Defines] section's NAME = VALUE pairs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct MetaEntry {
  std::string Text;     // trimmed, without its comment
  std::string Comment;  // the trailing comment, without its leading "#"s
  size_t Line = 0;
};

struct MetaSection {
  std::string Name;       // "Sources"
  std::string Qualifier;  // "X64", "common.Private", or empty
  std::vector<MetaEntry> Entries;
};

struct MetaFile {
  std::string Path;
  std::vector<MetaSection> Sections;

  // NAME's value in [Defines]; empty when it is not defined.
  std::optional<std::string> Define(std::string_view Name) const;
  // The entries of every section called Name whose qualifier is empty,
  // "common" or starts with Arch ("X64", "X64.DXE_DRIVER"), in file order.
  std::vector<MetaEntry> Entries(std::string_view Name, std::string_view Arch = "X64") const;
  // "Path:Line: What", for messages.
  std::string Where(size_t Line) const;
};

// Throws InputError naming the file and line of a malformed section header
// or an entry outside every section.
MetaFile ParseMetaFile(std::string Path, std::string_view Text);
MetaFile ReadMetaFile(const std::string &Path);

}  // namespace fw
